// The main menu: one pass finds the adapter, checks the gauge, draws the
// menu and runs the chosen item; the loop runs passes until the program ends.
#pragma once

#include <cstdint>

#include "app/session.h"

namespace zl {

// The main menu page: header, items and the prompt.
void print_main_menu(const Session& s);

// Runs the item chosen by key (EOF acts as item 0); any other key does nothing.
void dispatch(Session& s, int key);

// What a main menu item reads after its key.
enum class ItemReads : uint8_t { Nothing, StartValue, ClockMenuKeys };

// True when key selects a main menu item, with what that item reads.
bool menu_item(int key, ItemReads* reads);

// The gauge family whose report a main menu item is; nullptr for the others.
const char* item_family(int key);

// One pass of the menu loop.
void menu_pass(Session& s);
[[noreturn]] void menu_loop(Session& s);

// The items of the key input run one after another without the menu: each
// pass finds the adapter, checks the gauge and applies Force Read as the
// menu's does, then runs the next item instead of drawing the page. The end
// of the input ends the program as item 0 does.
[[noreturn]] void run_items(Session& s);

}  // namespace zl
