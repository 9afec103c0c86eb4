// The application shell: page pieces, the menu key read, the main menu
// loop and its dispatch.
#pragma once
#include <cstddef>

namespace zl {

// Separator lines the shell and the adapter screens print.
inline constexpr char kLine39[] = "---------------------------------------\n";
inline constexpr char kLine39x2[] = "---------------------------------------\n\n";
inline constexpr char kLine40x2[] = "----------------------------------------\n\n";
inline constexpr char kLine56x2[] = "--------------------------------------------------------\n\n";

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

// The menu key read's memory that a key has been read before; shared by
// the main menu and the SMBus clock menu (one instance, `menu_keys`).
// Also the character of standard input that the value input looked at but
// did not take, held for the next read.
struct MenuKeyState {
  int count = 0;
  bool holding = false;
  int held = 0;
};

extern MenuKeyState menu_keys;

void reset_menu_state();

// Standard input as the menus and the value input read it (EOF at its
// end); input_hold gives one character back for the next input_char.
int input_char();
void input_hold(int c);

// Reads one menu key: from the second prompt on, the rest of the current
// line is dropped first. End of input acts as item 0 (exit_program).
int menu_key_read();

// Main menu item 0: white, close the adapter, exit code 0.
[[noreturn]] void exit_program();

// Ends the program with exit code 0, nothing closed.
[[noreturn]] void end_program();

// The main menu page: header, items and the prompt.
void print_main_menu();

// Runs the item chosen by key; any other key does nothing.
void dispatch(int key);

// One pass of the menu loop; the loop runs passes until the program ends.
void menu_pass();
[[noreturn]] void menu_loop();

}  // namespace zl
