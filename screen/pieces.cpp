#include "screen/pieces.h"

namespace zl {

void piece(int colour, const char* text) {
  if (colour != kEngine) set_colour(colour);
  print("%s", text);
}

void print_pieces(const Piece* pieces, size_t n, const unsigned* values) {
  for (size_t i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    set_colour(p.colour);
    if (!p.text) continue;
    if (p.value < 0 || !values) {
      print("%s", p.text);
    } else {
      print(p.text, values[p.value]);
    }
  }
}

void red_pause() {
  set_colour(Red);
  pause_prompt();
}

void force_read_line(unsigned force_read) {
  set_colour(Cyan);
  print(kForceReadLine, force_read);
}

}  // namespace zl
