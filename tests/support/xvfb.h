#pragma once
// An Xvfb server of the test process's own, started on first use, for the tests of X11 key
// grabs and of the program under a display.

#include <sys/types.h>

#include <string>

namespace kestrav::testing {

class Xvfb {
 public:
  static Xvfb& get();
  bool running() const { return pid_ > 0 && !name_.empty(); }
  // The display name (":153").
  const std::string& name() const { return name_; }
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

 private:
  Xvfb();
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kestrav::testing
