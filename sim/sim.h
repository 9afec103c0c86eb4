// The virtual CP2112 with a simulated pack, selected by ZELLORA_SIM.
#pragma once
#include <cstddef>

namespace zl {

// spec is a built-in model name (bq20z, bq30z55, bq40z50, bq9000) or the
// path of a scenario file. On success the virtual CP2112 becomes the HID
// transport and the injected faults are set; on failure err holds
// "file:line: problem" and nothing is installed.
bool sim_install(const char* spec, char* err, size_t err_size);

}  // namespace zl
