// The value input: one byte typed as two hexadecimal digits.
#pragma once

#include "screen/keys.h"

namespace zl {

// Prompts in green, echoes in white and reads one token from standard
// input; returns 0..255. Non-hex characters count 0, a single digit is the
// high nibble, end of input gives 0x00.
int value_input(KeyInput& keys);

}  // namespace zl
