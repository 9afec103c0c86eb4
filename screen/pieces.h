// What every screen prints with: pieces of text in a colour, the separator
// lines, and the red pause that ends a report or sweep.
#pragma once
#include <cstddef>

#include "platform/console.h"

namespace zl {

// The separator lines: runs of dashes ending in one or two newlines.
inline constexpr char kDash37[] = "-------------------------------------\n";
inline constexpr char kDash38[] = "--------------------------------------\n";
inline constexpr char kDash39[] = "---------------------------------------\n";
inline constexpr char kDash39x2[] = "---------------------------------------\n\n";
inline constexpr char kDash40[] = "----------------------------------------\n";
inline constexpr char kDash40x2[] = "----------------------------------------\n\n";
inline constexpr char kDash49[] = "-------------------------------------------------\n";
inline constexpr char kDash49x2[] = "-------------------------------------------------\n\n";
inline constexpr char kDash51[] = "---------------------------------------------------\n";
inline constexpr char kDash51x2[] = "---------------------------------------------------\n\n";
inline constexpr char kDash56x2[] = "--------------------------------------------------------\n\n";

// A piece with this colour is printed without a colour change, so it shows
// in the colour the last transaction left (the engine colour).
constexpr int kEngine = 0;

// Sets the colour (unless kEngine) and prints a literal.
void piece(int colour, const char* text);

// One piece of a page: the colour set before it, then a literal, or a
// format that takes values[value]. A piece without text only sets the colour.
struct Piece {
  int colour;
  const char* text;
  int value = -1;
};

void print_pieces(const Piece* pieces, size_t n, const unsigned* values = nullptr);

template <size_t N>
void print_pieces(const Piece (&pieces)[N], const unsigned* values = nullptr) {
  print_pieces(pieces, N, values);
}

// The end of a report or sweep: the pause prompt in red.
void red_pause();

// The first line of the main menu, the reports and the sweeps, in cyan.
// The Force Read line heading a page, in cyan.
inline constexpr char kForceReadLine[] = " Force Read = %u\n";
void force_read_line(unsigned force_read);

}  // namespace zl
