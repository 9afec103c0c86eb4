/*
 * Compiles the given pattern anew on each call; a malformed one throws std::regex_error.
 */
#include "tests/support/pattern.h"

#include <regex>

namespace zl::test {

bool full_match(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(pattern))) return false;
  if (groups) {
    groups->clear();
    // m[0] is the whole match, so groups start at 1; unmatched groups give empty strings.
    for (size_t i = 1; i < m.size(); ++i) groups->push_back(m[i].str());
  }
  return true;
}

bool contains_match(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

}  // namespace zl::test
