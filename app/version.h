// The program's version and how this copy was built (source commit, build
// type, compiler), as --version and the record's header show them.
#pragma once

namespace zl {

const char* program_version();  // "1.0.0"
const char* program_build();    // "27aeb28, Release, GNU 12.2.0"

}  // namespace zl
