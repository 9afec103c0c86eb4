// Standard input as the menus and the value input read it.
#pragma once
#include <cstdio>

namespace zl {

// The memory of the key read: whether a key has been read before (shared by
// the main menu and the SMBus clock menu), and the character the value
// input looked at but did not take, held for the next read.
struct KeyInput {
  int count = 0;
  bool holding = false;
  int held = 0;
};

// One character (EOF at the end of input); input_hold gives one back.
int input_char(KeyInput& keys);
void input_hold(KeyInput& keys, int c);

// Reads one menu key: from the second prompt on, the rest of the current
// line is dropped first. EOF when the input has ended.
int menu_key_read(KeyInput& keys);

}  // namespace zl
