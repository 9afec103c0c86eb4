#include "screen/keys.h"

#include "platform/console.h"

namespace zl {

int input_char(KeyInput& keys) {
  if (keys.holding) {
    keys.holding = false;
    return keys.held;
  }
  return read_char();
}

void input_hold(KeyInput& keys, int c) {
  keys.holding = true;
  keys.held = c;
}

int menu_key_read(KeyInput& keys) {
  if (keys.count > 0) {
    // Drop the rest of the line behind the previous key or value; stop at
    // the end of input instead of waiting for a newline that never comes.
    int c = 0;
    do {
      c = input_char(keys);
    } while (c != EOF && c != '\n');
    keys.count = 0;
  }
  ++keys.count;
  return input_char(keys);
}

}  // namespace zl
