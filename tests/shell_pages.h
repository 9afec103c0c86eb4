// Expected shell pages in the marked form of styled(): built piece by piece
// from the page tables (menu, clock menu, boxes), so that a colour marker
// appears exactly where the colour of the printed characters changes.
#pragma once
#include <cstdio>
#include <string>

namespace zl::test {

inline const char* const G = "{G}";
inline const char* const C = "{C}";
inline const char* const R = "{R}";
inline const char* const M = "{M}";
inline const char* const Y = "{Y}";
inline const char* const W = "{W}";

inline const std::string kDashes39 = std::string(39, '-') + "\n";
inline const std::string kDashes39x2 = std::string(39, '-') + "\n\n";
inline const std::string kDashes40x2 = std::string(40, '-') + "\n\n";
inline const std::string kDashes56x2 = std::string(56, '-') + "\n\n";
inline const std::string kPause = "Press any key to continue . . . \n";

// Accumulates expected text as styled() renders it.
class Page {
 public:
  // A piece printed in colour `mark`; the marker only when it changes.
  Page& operator()(const char* mark, const std::string& text) {
    if (text.empty()) return *this;
    if (shown_ != mark) {
      text_ += mark;
      shown_ = mark;
    }
    text_ += text;
    return *this;
  }
  Page& cls() {
    text_ += "{CLS}";
    return *this;
  }
  // The colour left in force at the very end.
  std::string end(const char* mark) const { return shown_ == mark ? text_ : text_ + mark; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string shown_;
};

inline std::string num(const char* fmt, unsigned value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// The main menu page from the Force Read line to the prompt (the colour
// is white afterwards, for the echo of the key).
inline void main_menu(Page& p, unsigned force_read, unsigned khz, unsigned vid = 0x10C4, unsigned pid = 0xEA90,
                      unsigned version = 2) {
  p(C, num(" Force Read = %u\n", force_read));
  p(M, kDashes39);
  p(G, "         Zellora\n\n");
  p(Y, " VID ")(W, num("0x%04X", vid))(Y, " PID ")(W, num("0x%04X", pid));
  p(C, " SMB ")(W, num("%u kHz", khz))(C, " Ver ")(W, num("%u\n\n", version));
  p(M, kDashes39);
  p(Y, "            SELECT AN ACTION\n");
  p(M, kDashes39x2);
  p(Y, "   1. ")(G, "READ ")(Y, "bq20zXXX ")(C, "Info\n\n");
  p(W, "   2. ")(G, "READ ")(W, "bq30zXXX ")(C, "Info\n\n");
  p(Y, "   3. ")(G, "READ ")(Y, "bq40zXXX ")(C, "Info\n\n");
  p(W, "   4. ")(G, "READ ")(W, "bq9000/8050/8055/8030/\n\n");
  p(W, "      /m37512... ")(Y, "and other ")(C, "Info\n\n");
  p(M, kDashes39x2);
  p(Y, "   5. ")(W, "Force Read ")(G, "1 = ON\n\n");
  p(Y, "   6. ")(W, "Force Read ")(R, "0 = OFF\n\n");
  p(M, kDashes39x2);
  p(W, "   Z. ")(Y, "TEST ")(G, "Read WORD ")(C, "from 0x00 to 0xFF\n\n");
  p(Y, "   Y. ")(G, "Read WORD Reg[00] : \n\n");
  p(R, "   Write")(Y, "[00WW] => [00]:")(C, "WW = 0x00 to 0xFF\n\n");
  p(M, kDashes40x2);
  p(W, "   X. ")(Y, "TEST ")(W, "Read BLOCK ")(C, "from 0x00 to 0xFF\n\n");
  p(Y, "   B. ")(G, "Read Block Reg[23] : \n\n");
  p(R, "  Write")(Y, "[00WW] => [00]:")(C, "WW = 0x00 to 0xFF\n\n");
  p(M, kDashes40x2);
  p(W, "   F. ")(R, "Chenge ")(Y, "Freq ")(W, "SMB\n\n");
  p(W, "   0. ")(Y, "EXIT\n\n");
  p(M, kDashes40x2);
  p(Y, "        YOUR CHOICE: ");
}

// One menu pass with adapter and gauge present: discovery, presence check
// and the pass itself each clear the screen.
inline void menu_pass(Page& p, unsigned force_read, unsigned khz) {
  p.cls().cls().cls();
  main_menu(p, force_read, khz);
}

// The SMBus clock menu page (the colour is yellow afterwards).
inline void clock_menu(Page& p, unsigned khz) {
  p(M, kDashes39);
  p(G, "         Zellora\n\n");
  p(C, "        Frequency SMBus ")(W, num("%u kHz\n\n", khz));
  p(M, kDashes39);
  p(Y, "           SELECT AN ACTION\n");
  p(M, kDashes39x2);
  p(W, "   1. ")(R, "Change ")(Y, "Freq ")(W, "SMB ")(C, "+ 10 kHz\n\n");
  p(W, "   2. ")(R, "Change ")(Y, "Freq ")(W, "SMB ")(C, "- 10 kHz\n\n");
  p(M, kDashes39x2);
  p(W, "   0. ")(M, "EXIT TO THE MAIN MENU\n\n");
  p(M, kDashes39x2);
  p(W, "        YOUR CHOICE: ");
}

// The Force Read box of main menu items 5 and 6.
inline void force_read_box(Page& p, bool on) {
  p(M, kDashes40x2);
  p(C, "        SMB ")(Y, "Force-Read :");
  if (on) {
    p(G, "1 / ON ");
  } else {
    p(R, "0 / OFF ");
  }
  p(W, "DONE !!!\n\n");
  p(M, kDashes40x2);
}

// The adapter not-found box with the attempt number.
inline void not_found_box(Page& p, unsigned number) {
  p(M, kDashes56x2);
  p(C, "             Adapter ")(W, "CP2112 ")(R, "NOT in SYSTEM !!!\n\n");
  p(Y, "             Please Connect Adapter CP2112...\n\n");
  p(M, kDashes56x2);
  p(C, num("          NUMBER %u  ", number))(R, "Search Adapter CP2112...\n\n");
  p(M, kDashes56x2);
}

// The presence check's no-answer box; values as 32-bit patterns.
inline void no_answer_box(Page& p, unsigned first, unsigned second, unsigned number) {
  p(C, kDashes39);
  p(M, " ManufAccess:............. ")(M, num("%04X Hex\n\n", first));
  p(Y, " Read 0x0d:............... ")(W, num("%04X Hex\n", second));
  p(C, kDashes39);
  p(R, "       NO Read SMBus Device...\n\n");
  p(Y, "      Please Connect DEVICE !!!\n\n");
  p(C, "          Read Number ")(W, num("%u ...\n", number));
  p(C, kDashes39);
}

// Counts the occurrences of needle in text.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace zl::test
