/*
 * Compares text with only A-Z folded, whatever the locale, and copies it with unprintable
 * characters replaced.
 */
#include "platform/text.h"

namespace zl {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_text_any_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  // At least one text has ended: "ab" against "abc" compares '\0' with 'c' and fails.
  return *a == *b;
}

bool begins_with_any_case(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    // A shorter text stops here: its terminator matches no prefix character, so nothing past it is
    // read.
    if (lower(*text) != lower(*prefix)) return false;
  }
  return true;
}

void printable_copy(const char* text, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  // Null text gives an empty string; size 4 keeps three characters.
  for (; text && text[n] != '\0' && n + 1 < size; ++n)
    out[n] = printable_char(static_cast<unsigned char>(text[n]), '?');
  out[n] = '\0';
}

void printable_copy(const wchar_t* text, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  for (; text && text[n] != L'\0' && n + 1 < size; ++n)
    out[n] = printable_char(static_cast<unsigned long>(text[n]), '?');
  out[n] = '\0';
}

}  // namespace zl
