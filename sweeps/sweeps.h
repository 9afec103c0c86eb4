// The four register sweeps over command codes start..0xFF.
#pragma once

namespace zl {

void word_read_sweep();        // item Z
void write_read_word_sweep();  // item Y
void block_read_sweep();       // item X
void block23_sweep();          // item B

}  // namespace zl
