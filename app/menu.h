// The main menu: one pass finds the adapter, checks the gauge, draws the
// menu and runs the chosen item; the loop runs passes until the program ends.
#pragma once

#include "app/session.h"

namespace zl {

// The main menu page: header, items and the prompt.
void print_main_menu(const Session& s);

// Runs the item chosen by key (EOF acts as item 0); any other key does nothing.
void dispatch(Session& s, int key);

// One pass of the menu loop.
void menu_pass(Session& s);
[[noreturn]] void menu_loop(Session& s);

}  // namespace zl
