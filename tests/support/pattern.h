// Regular expressions for the tests, compiled in one place (std::regex is
// the slowest header of the suite to build).
#pragma once
#include <string>
#include <vector>

namespace zl::test {

// Whether the whole of text matches the ECMAScript pattern; the groups'
// texts go to *groups (group 1 first) when it is given.
bool full_match(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);

// Whether some part of text matches the pattern.
bool contains_match(const std::string& text, const std::string& pattern);

}  // namespace zl::test
