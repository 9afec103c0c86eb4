#include "screen/value_input.h"

#include <cstdio>

#include "screen/keys.h"
#include "platform/console.h"

namespace zl {
namespace {

constexpr size_t kTokenMax = 5;  // characters kept of one token

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads one white-space separated token of at most kTokenMax characters, as
// a "%5s" conversion does: characters behind the fifth stay unread, and the
// white space that ends a shorter token is held for the next read, so the next
// menu key read drops it with the rest of its line.
void read_token(KeyInput& keys, char (&token)[kTokenMax + 1]) {
  int c = input_char(keys);
  while (c != EOF && is_space(c)) c = input_char(keys);
  size_t n = 0;
  while (c != EOF && !is_space(c)) {
    token[n++] = static_cast<char>(c);
    if (n == kTokenMax) return;
    c = input_char(keys);
  }
  if (c != EOF) input_hold(keys, c);
}

}  // namespace

int value_input(KeyInput& keys) {
  set_colour(Green);
  print("            Enter your value : ");
  set_colour(White);
  char token[kTokenMax + 1] = {};
  read_token(keys, token);
  return nibble(token[0]) * 16 + nibble(token[1]);
}

}  // namespace zl
