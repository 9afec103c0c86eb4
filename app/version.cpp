#include "app/version.h"

#include "zellora_build_info.h"  // generated at every build (cmake/build_info.cmake)

namespace zl {

const char* program_version() { return ZELLORA_VERSION; }
const char* program_build() { return ZELLORA_BUILD; }

}  // namespace zl
