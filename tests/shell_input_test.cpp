// The value input and the menu key read sharing one standard input: token
// rules, the prompt and its colours, and what is left for the next prompt.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "screen/keys.h"
#include "screen/value_input.h"
#include "tests/support/run.h"  // styled()

namespace zl {
namespace {

void capture(const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); }

// Scripted key input for one test; standard input comes back afterwards.
class StdinText {
 public:
  explicit StdinText(const std::string& text) { console_set_input(text.c_str()); }
  ~StdinText() { console_set_input(nullptr); }
};

class ShellInput : public ::testing::Test {
 protected:
  void SetUp() override { console_set_sink(capture, &out_, true); }
  void TearDown() override { console_reset_sink(); }
  std::string out_;
  KeyInput keys_;
};

struct TokenCase {
  const char* typed;
  int value;
};

class ValueInputToken : public ShellInput, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ValueInputToken, GivesTheByteOfTheFirstTwoCharacters) {
  StdinText in(GetParam().typed);
  EXPECT_EQ(value_input(keys_), GetParam().value) << '"' << GetParam().typed << '"';
}

INSTANTIATE_TEST_SUITE_P(Tokens, ValueInputToken,
                         ::testing::Values(TokenCase{"23\n", 0x23}, TokenCase{"ff\n", 0xFF}, TokenCase{"FF\n", 0xFF},
                                           TokenCase{"fF\n", 0xFF}, TokenCase{"1 2\n", 0x10},
                                           TokenCase{"5\n", 0x50}, TokenCase{"A\n", 0xA0},
                                           TokenCase{"0x23\n", 0x00}, TokenCase{"123\n", 0x12},
                                           TokenCase{"g7\n", 0x07}, TokenCase{"\n\n \t 3c\n", 0x3C},
                                           TokenCase{"", 0x00}, TokenCase{"\n\n", 0x00},
                                           TokenCase{"7e", 0x7E}),
                         // Named by what is typed: letters and digits as they are, each other
                         // character by its hex code, so every name is distinct and stable.
                         [](const ::testing::TestParamInfo<TokenCase>& param_info) {
                           std::string name = "Typed";
                           for (const char* c = param_info.param.typed; *c; ++c) {
                             const unsigned char u = static_cast<unsigned char>(*c);
                             if (std::isalnum(u)) {
                               name += *c;
                             } else {
                               char hex[8];
                               std::snprintf(hex, sizeof hex, "_%02X", u);
                               name += hex;
                             }
                           }
                           return name + "_" + std::to_string(param_info.index);
                         });

TEST_F(ShellInput, PromptIsGreenAndTheEchoWhite) {
  StdinText in("42\n");
  value_input(keys_);
  EXPECT_EQ(test::styled(out_), "{G}            Enter your value : {W}");
}

TEST_F(ShellInput, CharactersBehindTheMenuKeyAreTheToken) {
  StdinText in("x1F\n0\n");
  EXPECT_EQ(menu_key_read(keys_), 'x');
  EXPECT_EQ(value_input(keys_), 0x1F);
  EXPECT_EQ(menu_key_read(keys_), '0');  // only the newline behind the token is dropped
}

TEST_F(ShellInput, TokenOnTheNextLineLeavesItsNewlineToTheDropStep) {
  StdinText in("z\n23\n5\n");
  EXPECT_EQ(menu_key_read(keys_), 'z');
  EXPECT_EQ(value_input(keys_), 0x23);
  EXPECT_EQ(menu_key_read(keys_), '5');
}

TEST_F(ShellInput, LongTokenRestIsDroppedWithItsLine) {
  StdinText in("b\nabcdefgh\n6\n");
  EXPECT_EQ(menu_key_read(keys_), 'b');
  EXPECT_EQ(value_input(keys_), 0xAB);
  EXPECT_EQ(menu_key_read(keys_), '6');
}

TEST_F(ShellInput, FirstPromptTakesTheFirstCharacterLaterOnesDropTheLine) {
  StdinText in("12\n\n5\n34\n");
  EXPECT_EQ(menu_key_read(keys_), '1');
  EXPECT_EQ(menu_key_read(keys_), '\n');  // the 2 is dropped; the empty line's newline is the key
  EXPECT_EQ(menu_key_read(keys_), '3');   // the whole line "5" is dropped
}

}  // namespace
}  // namespace zl
