// The front-end's files as the build embedded them (see cmake/frontend.cmake).

#include "shell/assets.h"

#include "embedded_assets.inc"

namespace kestrav::shell {

constinit const FrontendFileSet EMBEDDED_ASSETS{
    generated::kFiles,
    generated::kGlobalScriptHashes,
    generated::kPageScriptHashes,
};

}  // namespace kestrav::shell
