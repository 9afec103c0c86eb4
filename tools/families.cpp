// zellora_families: the gauge families as the build and the test stages
// name them outside the program, read from the family descriptors
// (reports/families.h); not installed.
//
//   zellora_families --page TEMPLATE OUT
//       the manual page TEMPLATE written to OUT with each @FAMILIES@ made
//       the families' built-in packs as a .RB list ("bq20z ", " bq30z55")
//   zellora_families --packs
//       a line per family: its built-in pack and the menu key of its report
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "reports/families.h"

namespace {

constexpr char kMark[] = "@FAMILIES@";

// Copies the template, the mark replaced; roff's minus signs escaped.
bool write_page(const char* from, const char* to) {
  char names[256];
  if (zl::join_family_names(names, sizeof names, " \", \" ") + 1 >= sizeof names) return false;
  std::string list;
  for (const char* c = names; *c; ++c) list += *c == '-' ? std::string("\\-") : std::string(1, *c);
  std::ifstream in(from, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return false;
  std::string page = text.str();
  size_t marks = 0;
  for (size_t at = page.find(kMark); at != std::string::npos; at = page.find(kMark, at + list.size())) {
    page.replace(at, std::strlen(kMark), list);
    ++marks;
  }
  if (marks == 0) {
    std::fprintf(stderr, "zellora_families: %s has no %s\n", from, kMark);
    return false;
  }
  std::ofstream out(to, std::ios::binary);
  out << page;
  out.close();
  return !out.fail();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--page") == 0) {
    if (write_page(argv[2], argv[3])) return 0;
    std::fprintf(stderr, "zellora_families: cannot make %s from %s\n", argv[3], argv[2]);
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--packs") == 0) {
    for (const zl::FamilyDescriptor& f : zl::kFamilies) std::printf("%s %c\n", f.name, f.menu_key);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: zellora_families --page TEMPLATE OUT | --packs\n");
  return 2;
}
