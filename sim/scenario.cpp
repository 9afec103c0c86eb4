// Scenario parser: one directive a line, '#' comments, decimal or 0x
// numbers, two-digit hex byte lists or a quoted string for block answers.
#include "sim/scenario.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/security.h"

namespace zl {

namespace {

constexpr int kMaxTokens = kMaxBlockBytes + 8;  // directive, code(s), 255 bytes, a little slack

// The text points into the buffer being parsed and has no NUL after it, so it is used together
// with length and stays valid only while that buffer lives.
struct Token {
  const char* text;
  int length;
  bool quoted;  // a "string": text/length are its contents
};

// parse_text reuses one Line for all lines of a text, so entries at or past count may hold tokens
// of an earlier line.
struct Line {
  Token tokens[kMaxTokens];
  int count;
};

// Where we are, for messages.
struct Context {
  const char* name;
  int line;
  char* err;
  size_t err_size;
  int depth;
};

// Returns false in every case, so a parser can report and give up in one statement. The message
// goes after a "name:line: " prefix and is cut to fit the buffer; the attribute lets the compiler
// check the arguments against the format.
__attribute__((format(printf, 2, 3))) bool fail(const Context& c, const char* fmt, ...) {
  if (c.err == nullptr || c.err_size == 0) return false;
  int n = snprintf(c.err, c.err_size, "%s:%d: ", c.name, c.line);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it wrote. When the prefix alone fills the
  // buffer, the subtraction below would wrap to a huge size, so the message is left out.
  if (static_cast<size_t>(n) < c.err_size) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c.err + n, c.err_size - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
  }
  return false;
}

// Tokens are shown in messages cut to this many characters.
constexpr int kShown = 40;

int shown(const Token& t) { return t.length < kShown ? t.length : kShown; }

// '\n' is missing because parse_text has already cut the text there; '\r' is included so that
// files with CRLF line ends parse the same.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

// A quoted token matches no keyword: `sub 0x00 1 "nack"` answers the four letters as a block,
// while a bare nack refuses the read. Lengths are compared first, which keeps memcmp inside the
// token.
bool same(const Token& t, const char* word) {
  return !t.quoted && static_cast<size_t>(t.length) == strlen(word) && memcmp(t.text, word, strlen(word)) == 0;
}

// Splits [p, end) into tokens; a '#' outside a string ends the line.
bool tokenize(const Context& c, const char* p, const char* end, Line& line) {
  // Stays 0 for an empty line or one with just a comment, and parse_text skips those.
  line.count = 0;
  while (p < end) {
    if (is_space(*p)) {
      ++p;
      continue;
    }
    if (*p == '#') break;
    if (line.count == kMaxTokens) return fail(c, "too many items on one line (at most %d)", kMaxTokens);
    Token& t = line.tokens[line.count++];
    if (*p == '"') {
      // The search stops at the end of the line, so a string cannot span lines. There are no
      // escapes: the next quote closes it, and "" gives an empty token.
      const char* close = static_cast<const char*>(memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
      if (close == nullptr) return fail(c, "unterminated string");
      t.text = p + 1;
      t.length = static_cast<int>(close - p - 1);
      t.quoted = true;
      p = close + 1;
      // A comment may touch the closing quote, a further word may not: "ab"#note passes, "ab"cd is
      // refused.
      if (p < end && !is_space(*p) && *p != '#') return fail(c, "text right after the closing quote");
      continue;
    }
    // A quote inside a bare word is an ordinary character, so ab"c is one token. A '#' ends the
    // word at once: 12#x gives the token 12 and then the comment.
    const char* start = p;
    while (p < end && !is_space(*p) && *p != '#') ++p;
    t.text = start;
    t.length = static_cast<int>(p - start);
    t.quoted = false;
  }
  return true;
}

// Gives -1 for anything that is not a hex digit, so callers test for a negative value.
int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Decimal or 0x hex, optionally negative, within [lo, hi]; what names the
// quantity in messages.
bool number(const Context& c, const Token& t, long long lo, long long hi, const char* what, long long& out) {
  // Every range check on numbers in this parser goes through here. The result is written only on
  // success, so a refused number leaves out as it was.
  if (t.quoted) return fail(c, "%s expected, found a string", what);
  const char* p = t.text;
  const char* end = t.text + t.length;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  int base = 10;
  // At least one digit must follow the prefix. A bare 0x stays decimal and fails at the 'x'; -0x10
  // gives -16, since the sign is taken off first.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Catches a lone '-', which has no digits left after the sign.
  if (p == end) return fail(c, "bad number '%.*s'", shown(t), t.text);
  long long value = 0;
  bool too_big = false;
  // Growth stops once value is above 2^40. The last step that still runs gives at most 2^44 + 15,
  // so long long cannot overflow. The loop goes on to the end all the same, so a long run of
  // digits with a stray letter is reported as a bad number and not as out of range.
  for (; p < end; ++p) {
    int d = base == 16 ? hex_digit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (d < 0) return fail(c, "bad number '%.*s'", shown(t), t.text);
    if (value > (1LL << 40)) too_big = true;  // far outside every range; stop growing
    else value = value * base + d;
  }
  if (negative) value = -value;
  if (too_big || value < lo || value > hi)
    return fail(c, "%s out of range (%lld..%lld): %.*s", what, lo, hi, shown(t), t.text);
  out = value;
  return true;
}

bool command_code(const Context& c, const Token& t, uint8_t& out) {
  long long v = 0;
  if (!number(c, t, 0, 255, "command code", v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

// Takes signed and unsigned spellings of the same 16 bits: -1 and 65535 both store 0xFFFF, and
// -32768 stores 0x8000.
bool word_value(const Context& c, const Token& t, uint16_t& out) {
  long long v = 0;
  if (!number(c, t, -32768, 65535, "word value", v)) return false;
  out = static_cast<uint16_t>(v & 0xFFFF);
  return true;
}

bool count_value(const Context& c, const Token& t, const char* what, uint32_t& out) {
  long long v = 0;
  if (!number(c, t, 0, 0xFFFFFFFFLL, what, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Low byte first: 0x1234 is stored as 34 12. Bytes after the second are not touched, so length
// must be used when reading the answer.
void set_word(Answer& a, uint16_t value) {
  a.kind = AnswerKind::kWord;
  a.length = 2;
  a.bytes[0] = static_cast<uint8_t>(value & 0xFF);
  a.bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Block bytes from tokens [first, line.count): one quoted string, or
// two-digit hex bytes. At most max bytes.
bool block_bytes(const Context& c, const Line& line, int first, int max, Answer& a) {
  // Callers pass a local Answer and copy it over after success, because an error halfway through
  // leaves this one partly filled.
  if (first >= line.count) return fail(c, "missing block bytes (hex bytes or a quoted string)");
  a.kind = AnswerKind::kBlock;
  if (line.tokens[first].quoted) {
    const Token& t = line.tokens[first];
    if (line.count > first + 1) return fail(c, "text after the string");
    if (t.length > max) return fail(c, "block longer than %d bytes", max);
    memcpy(a.bytes, t.text, static_cast<size_t>(t.length));
    // The cast holds because max is at most kMaxBlockBytes. An empty string is accepted and gives
    // a block of length 0.
    a.length = static_cast<uint8_t>(t.length);
    return true;
  }
  int n = line.count - first;
  if (n > max) return fail(c, "block longer than %d bytes", max);
  for (int i = 0; i < n; ++i) {
    const Token& t = line.tokens[first + i];
    if (t.quoted) return fail(c, "a string cannot follow hex bytes");
    int value = 0;
    for (int k = 0; k < t.length; ++k) {
      int d = hex_digit(t.text[k]);
      if (d < 0) return fail(c, "bad byte '%.*s' (two hex digits expected)", shown(t), t.text);
      // Stops growing past 0xFFF, so the value stays at or below 0xFFFF however long the token is.
      // It is then still above 0xFF and fails the range check below.
      if (value <= 0xFFF) value = value * 16 + d;
    }
    // The range is tested before the width to give the more fitting message: 1FF is out of range,
    // while 7 and 001 have a fitting value but the wrong number of digits.
    if (value > 0xFF) return fail(c, "byte out of range: %.*s", shown(t), t.text);
    if (t.length != 2) return fail(c, "bad byte '%.*s' (two hex digits expected)", shown(t), t.text);
    a.bytes[i] = static_cast<uint8_t>(value);
  }
  a.length = static_cast<uint8_t>(n);
  return true;
}

// The bounds count the words after the directive, not the directive itself. A negative max means
// no upper limit.
bool arguments(const Context& c, const Line& line, int min, int max, const char* usage) {
  if (line.count - 1 < min) return fail(c, "missing argument: %s", usage);
  if (max >= 0 && line.count - 1 > max) return fail(c, "too many arguments: %s", usage);
  return true;
}

// Declared ahead because do_gauge and parse_text call each other.
bool parse_text(Context& c, const char* text, Scenario& s);

// Runs the built-in model's text into the same Scenario without a reset, as if its lines stood
// here. Lines after `gauge` can therefore replace the model's answers, and the model can replace
// those given before it.
bool do_gauge(Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "gauge MODEL")) return false;
  const Token& t = line.tokens[1];
  char model[32];
  // A name of 31 characters is the longest that leaves room for the NUL that model_text needs.
  if (t.quoted || t.length >= static_cast<int>(sizeof model)) {
    return fail(c, "unknown model '%.*s' (built-in: %s)", shown(t), t.text, model_names());
  }
  memcpy(model, t.text, static_cast<size_t>(t.length));
  model[t.length] = '\0';
  const char* body = model_text(model);
  if (body == nullptr) return fail(c, "unknown model '%s' (built-in: %s)", model, model_names());
  // Stops a model that names itself, directly or through another, from recursing until the stack
  // runs out.
  if (c.depth >= kMaxModelDepth) return fail(c, "models nested too deeply at '%s'", model);
  // The model's own name stands in messages about its lines.
  Context inner = c;
  // Points at the local array, which outlives the nested parse; fail has formatted any message by
  // the time it returns.
  inner.name = model;
  // parse_text counts up before it handles a line, so the model's first line is reported as 1. The
  // outer line number is untouched, since inner is a copy.
  inner.line = 0;
  inner.depth = c.depth + 1;
  if (!parse_text(inner, body, s)) return false;
  s.has_gauge = true;
  return true;
}

bool do_word(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 2, 2, "word CODE VALUE")) return false;
  uint8_t code = 0;
  uint16_t value = 0;
  if (!command_code(c, line.tokens[1], code) || !word_value(c, line.tokens[2], value)) return false;
  // Replaces an earlier answer for the command, including a block or a nack. Sub answers of the
  // same command stay in the table.
  set_word(s.plain[code], value);
  s.has_gauge = true;
  return true;
}

bool do_block(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 2, -1, "block CODE BYTES or block CODE \"TEXT\"")) return false;
  uint8_t code = 0;
  if (!command_code(c, line.tokens[1], code)) return false;
  // Built aside, so a bad line does not disturb the answer already stored.
  Answer a{};
  if (!block_bytes(c, line, 2, kMaxBlockBytes, a)) return false;
  s.plain[code] = a;
  s.has_gauge = true;
  return true;
}

// Puts the command back to the refusal that scenario_reset starts with. Unlike `word` and `block`
// it does not set has_gauge.
bool do_nack(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "nack CODE")) return false;
  uint8_t code = 0;
  if (!command_code(c, line.tokens[1], code)) return false;
  s.plain[code].kind = AnswerKind::kNack;
  s.plain[code].length = 0;
  // Earlier sub answers of the command go too: reads of it are refused.
  int kept = 0;
  // Compacts the table in place and keeps its order. kept cannot pass i, so no entry is
  // overwritten before it has been looked at. A later `sub` line may add answers for the command
  // again.
  for (int i = 0; i < s.sub_count; ++i) {
    if (s.subs[i].command != code) s.subs[kept++] = s.subs[i];
  }
  s.sub_count = kept;
  return true;
}

bool do_sub(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "sub CODE SUBCOMMAND word VALUE, sub CODE SUBCOMMAND BYTES, or sub CODE SUBCOMMAND nack";
  if (!arguments(c, line, 3, -1, usage)) return false;
  uint8_t code = 0;
  if (!command_code(c, line.tokens[1], code)) return false;
  // Zero is a valid selector, so the test is for a negative result.
  if (sub_selector(code) < 0) {
    return fail(c, "sub: command 0x%02X has no sub-command selector (0x00, 0x23, 0x2F, 0x44, 0x78)", code);
  }
  long long sub = 0;
  if (!number(c, line.tokens[2], 0, 0xFFFF, "sub-command", sub)) return false;
  Answer a{};
  if (same(line.tokens[3], "word")) {
    if (code == 0x44) return fail(c, "sub 0x44 answers a block (bytes after the echo), not a word");
    if (!arguments(c, line, 4, 4, usage)) return false;
    uint16_t value = 0;
    if (!word_value(c, line.tokens[4], value)) return false;
    set_word(a, value);
  } else if (same(line.tokens[3], "nack")) {
    if (!arguments(c, line, 3, 3, usage)) return false;
    a.kind = AnswerKind::kNack;  // reads after this sub-command are not acknowledged
  } else {
    // 0x44 answers the two echoed sub-command bytes first.
    int max = code == 0x44 ? kMaxBlockBytes - 2 : kMaxBlockBytes;
    if (!block_bytes(c, line, 3, max, a)) return false;
  }
  // Starts at the free place after the last entry; a matching command and sub-command pair moves
  // it back to the old entry. With the table full, replacing an answer still works and just adding
  // one fails.
  int slot = s.sub_count;
  for (int i = 0; i < s.sub_count; ++i) {
    if (s.subs[i].command == code && s.subs[i].sub == sub) slot = i;
  }
  if (slot == kMaxSubAnswers) return fail(c, "too many sub answers (at most %d)", kMaxSubAnswers);
  s.subs[slot].command = code;
  s.subs[slot].sub = static_cast<uint16_t>(sub);
  s.subs[slot].answer = a;
  // The count grows only when the entry was appended, not when one was replaced.
  if (slot == s.sub_count) ++s.sub_count;
  s.has_gauge = true;
  return true;
}

// Sets the whole list of bridges, replacing the default from scenario_reset or an earlier `bridge`
// line; nothing is added up.
bool do_bridge(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "bridge absent, or bridge parts PART...";
  if (!arguments(c, line, 1, -1, usage)) return false;
  if (same(line.tokens[1], "absent")) {
    if (!arguments(c, line, 1, 1, usage)) return false;
    s.bridge_count = 0;
    return true;
  }
  if (!same(line.tokens[1], "parts")) return fail(c, "unknown bridge form '%.*s' (%s)", shown(line.tokens[1]), line.tokens[1].text, usage);
  if (!arguments(c, line, 2, -1, usage)) return false;
  int n = line.count - 2;
  if (n > kMaxBridges) return fail(c, "too many bridges (at most %d)", kMaxBridges);
  // Parsed into a local array first, so a bad part number leaves the scenario's list whole. The
  // zero fill also clears entries past n when the array is copied.
  uint8_t parts[kMaxBridges] = {};
  for (int i = 0; i < n; ++i) {
    long long v = 0;
    if (!number(c, line.tokens[2 + i], 0, 255, "part number", v)) return false;
    parts[i] = static_cast<uint8_t>(v);
  }
  memcpy(s.bridge_parts, parts, sizeof parts);
  s.bridge_count = n;
  return true;
}

bool do_absent_for(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "absent-for N")) return false;
  return count_value(c, line.tokens[1], "attempt count", s.absent_for);
}

bool do_unplug_after(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "unplug-after N")) return false;
  if (!count_value(c, line.tokens[1], "transaction count", s.unplug_after)) return false;
  // A count of 0 is accepted, so the flag and not the count tells that the line was given.
  s.unplug = true;
  return true;
}

// A real signal in the middle of the run, for tests of the safe stops.
bool do_signal_after(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "signal-after N INT|TERM|HUP";
  if (!arguments(c, line, 2, 2, usage)) return false;
  // Parsed before the platform split, so a bad count gives the same message everywhere.
  if (!count_value(c, line.tokens[1], "transaction count", s.signal_after)) return false;
#ifdef _WIN32
  return fail(c, "signal-after is not for Windows (%s)", usage);
#else
  struct Name {
    const char* name;
    int number;
  };
  // The table sits in this branch because SIGHUP is not defined on Windows.
  static constexpr Name kNames[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const Name& n : kNames) {
    if (same(line.tokens[2], n.name)) {
      s.signal_number = n.number;
      return true;
    }
  }
  return fail(c, "unknown signal '%.*s' (%s)", shown(line.tokens[2]), line.tokens[2].text, usage);
#endif
}

bool do_s0error(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "s0error CODE")) return false;
  uint8_t code = 0;
  if (!command_code(c, line.tokens[1], code)) return false;
  s.s0error[code] = true;
  return true;
}

bool do_fail(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "fail NAME STATUS [after N] [times M]";
  if (!arguments(c, line, 2, 6, usage)) return false;
  const Token& name = line.tokens[1];
  char call_name[48];
  // Stays -1 for a quoted or overlong name as well as for one the lookup does not know, so all
  // three end in the same message.
  int call = -1;
  if (!name.quoted && name.length < static_cast<int>(sizeof call_name)) {
    memcpy(call_name, name.text, static_cast<size_t>(name.length));
    call_name[name.length] = '\0';
    call = hidsmbus_call_by_name(call_name);
  }
  if (call < 0) return fail(c, "unknown bridge call '%.*s'", shown(name), name.text);
  long long status = 0;
  if (!number(c, line.tokens[2], 1, 0xFF, "status", status)) return false;  // 0 would be success
  // after and times stay 0 unless the options below set them.
  FaultRule rule{static_cast<HidSmbusCall>(call), static_cast<int>(status), 0, 0};
  bool seen_after = false;
  bool seen_times = false;
  // Steps over pairs of option and count, in either order: `after 3 times 2` and `times 2 after 3`
  // give the same rule.
  for (int i = 3; i < line.count; i += 2) {
    const Token& key = line.tokens[i];
    bool is_after = same(key, "after");
    if (!is_after && !same(key, "times")) return fail(c, "unknown fail option '%.*s' (%s)", shown(key), key.text, usage);
    bool& seen = is_after ? seen_after : seen_times;
    if (seen) return fail(c, "'%.*s' given twice", shown(key), key.text);
    seen = true;
    // An option at the end of the line has no count; without this test the next read would take a
    // stale token.
    if (i + 1 >= line.count) return fail(c, "missing argument: %s", usage);
    if (!count_value(c, line.tokens[i + 1], is_after ? "after count" : "times count",
                     is_after ? rule.after : rule.times)) {
      return false;
    }
  }
  // Rules add up: several lines for one call fail it at several points.
  if (s.fault_count == kMaxFaultRules) return fail(c, "too many fail lines (at most %d)", kMaxFaultRules);
  s.faults[s.fault_count++] = rule;
  return true;
}

// `pack` and `profile` lines: their words go to the pack model's parser.
bool profile_words(const Context& c, const Line& line, Scenario& s, bool pack) {
  // A line holds at most kMaxTokens tokens and the directive is dropped, so the words fit.
  Word words[kMaxTokens];
  for (int i = 1; i < line.count; ++i) {
    // Word has no mark for quotes, so a string would pass as a bare word from here on.
    if (line.tokens[i].quoted) return fail(c, "a string where a word was expected");
    words[i - 1] = Word{line.tokens[i].text, line.tokens[i].length};
  }
  char why[200] = {};
  const bool ok = pack ? profile_pack_line(s.profile, words, line.count - 1, why, sizeof why)
                       : profile_step_line(s.profile, words, line.count - 1, why, sizeof why);
  // The profile parser's message carries no position, so fail adds file and line. It goes through
  // "%s" because a percent sign in it must not be read as a format.
  if (!ok) return fail(c, "%s", why);
  s.has_gauge = true;
  return true;
}

bool do_pack(const Context& c, const Line& line, Scenario& s) { return profile_words(c, line, s, true); }
bool do_profile(const Context& c, const Line& line, Scenario& s) { return profile_words(c, line, s, false); }

bool do_replug_after(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "replug-after DURATION")) return false;
  const Token& t = line.tokens[1];
  // The length is passed along because the token has no NUL after it.
  if (t.quoted || !parse_duration_ms(t.text, static_cast<size_t>(t.length), s.replug_after_ms))
    return fail(c, "bad duration '%.*s' (90s, 20m, 3h)", shown(t), t.text);
  s.replug = true;
  return true;
}

// ---- the pack's security side (sim/security.cpp runs it) ----

bool key_words(const Context& c, const Line& line, int first, uint16_t (&key)[2]) {
  // The caller must have checked that both tokens exist; do_key does so before each call. The
  // array reference fixes the size at two words.
  for (int i = 0; i < 2; ++i) {
    long long v = 0;
    if (!number(c, line.tokens[first + i], 0, 0xFFFF, "key word", v)) return false;
    key[i] = static_cast<uint16_t>(v);
  }
  return true;
}

bool do_key(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "key unseal|full-access|pf WORD1 WORD2, or key sha1 HEX32";
  // Admits both forms; the exact count is checked again once the kind of key is known.
  if (!arguments(c, line, 2, 3, usage)) return false;
  SecurityScenario& sec = s.security;
  const Token& kind = line.tokens[1];
  if (same(kind, "sha1")) {
    if (!arguments(c, line, 2, 2, usage)) return false;
    const Token& t = line.tokens[2];
    if (t.quoted || t.length != 32) return fail(c, "key sha1: 32 hex digits expected");
    // Two digits make a byte, high digit first: 1F gives 1 * 16 + 15 = 31. The digits stand in one
    // token without spaces or a 0x.
    for (int i = 0; i < 16; ++i) {
      const int hi = hex_digit(t.text[2 * i]);
      const int lo = hex_digit(t.text[2 * i + 1]);
      if (hi < 0 || lo < 0) return fail(c, "key sha1: 32 hex digits expected");
      sec.sha1_key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
  }
  if (!arguments(c, line, 3, 3, usage)) return false;
  if (same(kind, "unseal")) return key_words(c, line, 2, sec.unseal_key);
  if (same(kind, "full-access")) return key_words(c, line, 2, sec.full_access_key);
  if (same(kind, "pf")) return key_words(c, line, 2, sec.pf_key);
  return fail(c, "unknown key '%.*s' (%s)", shown(kind), kind.text, usage);
}

bool do_seal(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "seal sealed|unsealed|full-access";
  if (!arguments(c, line, 1, 1, usage)) return false;
  // The index is what gets stored: 0 sealed, 1 unsealed, 2 full-access. Reordering the names would
  // change the meaning of security.seal.
  constexpr const char* kStates[] = {"sealed", "unsealed", "full-access"};
  for (int i = 0; i < 3; ++i) {
    if (same(line.tokens[1], kStates[i])) {
      s.security.seal = i;
      return true;
    }
  }
  return fail(c, "unknown seal state '%.*s' (%s)", shown(line.tokens[1]), line.tokens[1].text, usage);
}

bool do_pf_cause(const Context& c, const Line& line, Scenario& s) {
  const char* usage = "pf-cause present|gone";
  if (!arguments(c, line, 1, 1, usage)) return false;
  if (same(line.tokens[1], "present") || same(line.tokens[1], "gone")) {
    s.security.pf_cause = same(line.tokens[1], "present");
    return true;
  }
  return fail(c, "unknown pf-cause '%.*s' (%s)", shown(line.tokens[1]), line.tokens[1].text, usage);
}

// The callers differ in the last address they accept, so it is a parameter. The result is the full
// address, not an offset from kDataFlashStart.
bool df_address(const Context& c, const Token& t, long long last, long long& out) {
  return number(c, t, kDataFlashStart, last, "data-flash address", out);
}

bool do_df(const Context& c, const Line& line, Scenario& s) {
  // 33 is the address and 32 single bytes. A quoted string is one argument, and its length is
  // limited by block_bytes below.
  if (!arguments(c, line, 2, 33, "df ADDRESS BYTES (at most 32)")) return false;
  long long at = 0;
  if (!df_address(c, line.tokens[1], kDataFlashStart + kDataFlashSize - 1, at)) return false;
  Answer a{};
  if (!block_bytes(c, line, 2, 32, a)) return false;
  // The address check covers just the first byte. At the last address a block of one byte fits and
  // one of two does not; without this test the copy would run past the array.
  if (at + a.length > kDataFlashStart + kDataFlashSize) return fail(c, "df: the bytes run past 0x5FFF");
  memcpy(s.security.df + (at - kDataFlashStart), a.bytes, a.length);
  return true;
}

bool do_df_read_only(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "df-read-only ADDRESS")) return false;
  long long at = 0;
  // Accepts one address more than do_df, the one just past the last byte, so the boundary can also
  // be put behind the whole area.
  if (!df_address(c, line.tokens[1], kDataFlashStart + kDataFlashSize, at)) return false;
  s.security.df_read_only_from = static_cast<uint32_t>(at);
  return true;
}

bool do_df_update_voltage(const Context& c, const Line& line, Scenario& s) {
  if (!arguments(c, line, 1, 1, "df-update-voltage MV")) return false;
  long long mv = 0;
  if (!number(c, line.tokens[1], 0, 65535, "voltage", mv)) return false;
  s.security.df_update_mv = static_cast<uint32_t>(mv);
  return true;
}

// do_gauge takes a non-const Context and so does not fit this pointer type; run_line calls it by
// name.
struct Directive {
  const char* name;
  bool (*run)(const Context&, const Line&, Scenario&);
};

// Names are compared whole, length included, so `df` cannot catch `df-read-only` and the order of
// the entries does not matter.
constexpr Directive kDirectives[] = {
    {"word", do_word},
    {"block", do_block},
    {"nack", do_nack},
    {"sub", do_sub},
    {"bridge", do_bridge},
    {"absent-for", do_absent_for},
    {"unplug-after", do_unplug_after},
    {"s0error", do_s0error},
    {"fail", do_fail},
    {"pack", do_pack},
    {"profile", do_profile},
    {"replug-after", do_replug_after},
    {"signal-after", do_signal_after},
    {"key", do_key},
    {"seal", do_seal},
    {"pf-cause", do_pf_cause},
    {"df", do_df},
    {"df-read-only", do_df_read_only},
    {"df-update-voltage", do_df_update_voltage},
};

// Needs at least one token, which parse_text checks. A quoted first word matches no directive and
// falls through to its own message.
bool run_line(Context& c, const Line& line, Scenario& s) {
  const Token& head = line.tokens[0];
  if (same(head, "gauge")) return do_gauge(c, line, s);
  for (const Directive& d : kDirectives) {
    if (same(head, d.name)) return d.run(c, line, s);
  }
  if (head.quoted) return fail(c, "a line cannot start with a string");
  return fail(c, "unknown directive '%.*s'", shown(head), head.text);
}

// Stops at the first error. What earlier lines put into the scenario stays there, so after a
// failure the scenario is only partly filled.
bool parse_text(Context& c, const char* text, Scenario& s) {
  Line line;  // about 4 KB; one per nesting level of `gauge`
  const char* p = text;
  while (*p != '\0') {
    const char* eol = strchr(p, '\n');
    // The last line may lack a newline; it then ends at the NUL, and the loop is left after it.
    const char* end = eol != nullptr ? eol : p + strlen(p);
    ++c.line;
    if (!tokenize(c, p, end, line)) return false;
    if (line.count > 0 && !run_line(c, line, s)) return false;
    if (eol == nullptr) break;
    p = eol + 1;
  }
  return true;
}

}  // namespace

// Returns int so that -1 can stand for no selector, as 0x00 is a real one. Command 0x78 is the
// case whose selector, 0x77, is a different command outside the 0x00 group.
int sub_selector(uint8_t command) {
  switch (command) {
    case 0x00:
    case 0x23:
    case 0x2F:
      return 0x00;
    case 0x44:
      return 0x44;
    case 0x78:
      return 0x77;
    default:
      return -1;
  }
}

// Must run before parse_scenario_text, which adds to what it finds. The memset comes first, since
// it would wipe the defaults set after it, and it requires Scenario to stay a plain type without
// constructors or owned memory.
void scenario_reset(Scenario& s) {
  memset(&s, 0, sizeof s);
  // Every command refuses until a directive gives it an answer.
  for (Answer& a : s.plain) a.kind = AnswerKind::kNack;
  s.bridge_count = 1;
  s.bridge_parts[0] = 0x0C;
  profile_reset(s.profile);
  security_scenario_defaults(s.security);
}

bool parse_scenario_text(const char* name, const char* text, Scenario& s, char* err, size_t err_size) {
  if (err != nullptr && err_size > 0) err[0] = '\0';
  Context c{name, 0, err, err_size, 0};
  if (!parse_text(c, text, s)) return false;
  // Runs after the last line, when all directives have had their say, and is skipped when the text
  // has an error.
  security_scenario_finish(s);
  return true;
}

// Resets the scenario before opening the file, so even a failed open discards its former contents.
bool parse_scenario_file(const char* path, Scenario& s, char* err, size_t err_size) {
  scenario_reset(s);
  if (err != nullptr && err_size > 0) err[0] = '\0';
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    if (err != nullptr) snprintf(err, err_size, "%s: cannot open: %s", path, strerror(errno));
    return false;
  }
  // Read once at start-up; scenario files are small.
  std::string text;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  // Taken before fclose, after which the stream may not be used. fread returns 0 both at the end
  // and on an error, so this is what tells them apart.
  bool read_error = ferror(f) != 0;
  fclose(f);
  if (read_error) {
    if (err != nullptr) snprintf(err, err_size, "%s: cannot read", path);
    return false;
  }
  // The parser takes a NUL as the end of the text and would silently drop the rest of the file, so
  // such a file is refused.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    int line = 1;
    for (size_t i = 0; i < nul; ++i) line += text[i] == '\n';
    if (err != nullptr) snprintf(err, err_size, "%s:%d: NUL byte in the file", path, line);
    return false;
  }
  // The tokens point into text, which lives until this call has returned.
  return parse_scenario_text(path, text.c_str(), s, err, err_size);
}

}  // namespace zl
