// Small text helpers for names and for text that comes from outside (a
// device, a pack, the system): case-blind comparison of ASCII names, and
// printable ASCII only, so that nothing from outside can send terminal
// sequences.
#pragma once
#include <cstddef>

namespace zl {

// Whether a and b are the same text but for the case of ASCII letters.
bool same_text_any_case(const char* a, const char* b);

// Whether text begins with prefix, but for the case of ASCII letters.
bool begins_with_any_case(const char* text, const char* prefix);

// A character code as shown: itself when printable ASCII (0x20..0x7E),
// else `other`.
constexpr char printable_char(unsigned long code, char other) {
  return code >= 0x20 && code < 0x7F ? static_cast<char>(code) : other;
}

// Copies text into out as printable ASCII ('?' for any other character);
// always terminated, cut to size - 1 characters.
void printable_copy(const char* text, char* out, size_t size);
void printable_copy(const wchar_t* text, char* out, size_t size);  // the system's wide text

}  // namespace zl
