#include "sweeps/sweeps.h"

namespace zl {

void word_read_sweep() {}
void write_read_word_sweep() {}
void block_read_sweep() {}
void block23_sweep() {}

}  // namespace zl
