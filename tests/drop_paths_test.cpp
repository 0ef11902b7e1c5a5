// Dropped files: the URI list the window receives becomes the page's "drag-drop" paths.

#include <gtest/gtest.h>

#include "shell/drop_paths.h"

using kestrav::shell::drag_drop_payload;
using kestrav::shell::paths_from_uri_list;

TEST(DropPaths, FileUrisBecomeLocalPaths) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  for (const auto& c : std::vector<Case>{
           {"file:///home/u/a.txt\r\nfile:///home/u/b%20c.txt\r\n", {"/home/u/a.txt", "/home/u/b c.txt"}},
           {"file:///tmp/%E6%96%87%E4%BB%B6\n", {"/tmp/文件"}},
           {"# a comment\r\nfile://localhost/etc/hosts", {"/etc/hosts"}},
           {"https://example.com/x\r\nfile://other-host/share/x\r\nfile:///ok", {"/ok"}},
           {"file:///bad%2\r\nfile:///nul%00x\r\nfile:///fine%2Fslash", {"/fine/slash"}},
           {"  file:///dir/  \r\n\r\n", {"/dir/"}},
           {"", {}},
       }) {
    // The streamed list tells which row failed, since all rows share this one assertion.
    EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
  }
}

TEST(DropPaths, PayloadCarriesThePathsList) {
  EXPECT_EQ(drag_drop_payload({"/a", "/b"}).dump(), R"({"paths":["/a","/b"]})");
  // With no paths the key stays and holds an empty array, not null.
  EXPECT_EQ(drag_drop_payload({}).dump(), R"({"paths":[]})");
}
