// Fuzz target: arbitrary bytes as a scenario, read from memory and from a
// file. Either way a bad scenario gives a message "NAME:LINE: problem" and a
// good one leaves every table within its bounds; the two readings agree on
// text without NUL bytes. A message cut to a short buffer stays in it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/scenario.h"

namespace {

[[noreturn]] void defect(const char* what, const std::string& text, const char* err) {
  fprintf(stderr, "%s\nmessage: '%s'\ntext (%zu bytes): %s\n", what, err, text.size(), text.c_str());
  abort();
}

// The bounds the simulator relies on when it answers from a scenario.
void check_bounds(const zl::Scenario& s, const std::string& text) {
  if (s.sub_count < 0 || s.sub_count > zl::kMaxSubAnswers) defect("sub count out of bounds", text, "");
  if (s.fault_count < 0 || s.fault_count > zl::kMaxFaultRules) defect("fault count out of bounds", text, "");
  if (s.bridge_count < 0 || s.bridge_count > zl::kMaxBridges) defect("bridge count out of bounds", text, "");
  for (int i = 0; i < s.sub_count; ++i) {
    const zl::SubAnswer& a = s.subs[i];
    if (zl::sub_selector(a.command) < 0) defect("sub answer for a command without selector", text, "");
    // 0x44 answers the two echoed bytes before the block: the count byte must hold both.
    if (a.command == 0x44 && (a.answer.kind != zl::AnswerKind::kBlock || a.answer.length > zl::kMaxBlockBytes - 2))
      defect("0x44 sub answer leaves no room for the echo", text, "");
  }
  for (int i = 0; i < s.fault_count; ++i) {
    const zl::FaultRule& r = s.faults[i];
    if (r.call < 0 || r.call >= zl::kHidSmbusCallCount || r.status < 1 || r.status > 0xFF)
      defect("fault rule out of bounds", text, "");
  }
}

// "name:LINE: problem" with LINE a positive number and a problem after it.
// Errors inside a built-in model name the model instead of the file.
bool well_formed(const char* err) {
  const char* colon = strchr(err, ':');
  if (colon == nullptr || colon == err) return false;
  const char* p = colon + 1;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *digits == '0') return false;
  return p[0] == ':' && p[1] == ' ' && p[2] != '\0';
}

const std::string& file_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zellora-fuzz-scenario-" +
           std::to_string(getpid()) + ".scn";
  }();
  return path;
}

void remove_file() { unlink(file_path().c_str()); }

zl::Scenario from_text;
zl::Scenario from_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  atexit(remove_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = file_path();

  // From memory: the text up to a NUL byte, named like the file.
  const std::string text = bytes.substr(0, bytes.find('\0'));
  char text_err[512];
  zl::scenario_reset(from_text);
  const bool text_ok = zl::parse_scenario_text(path.c_str(), text.c_str(), from_text, text_err, sizeof text_err);
  if (text_ok) {
    if (text_err[0] != '\0') defect("message on success", text, text_err);
  } else if (!well_formed(text_err)) {
    defect("refused without a 'name:line: problem' message", text, text_err);
  }
  check_bounds(from_text, text);  // on error: the lines before the bad one

  // From a file: the same bytes, NUL bytes included.
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !written) abort();
  char file_err[512];
  const bool file_ok = zl::parse_scenario_file(path.c_str(), from_file, file_err, sizeof file_err);
  if (!file_ok && !well_formed(file_err))
    defect("file refused without a 'name:line: problem' message", bytes, file_err);
  if (file_ok) check_bounds(from_file, bytes);
  if (text.size() == bytes.size()) {
    if (file_ok != text_ok || strcmp(file_err, text_err) != 0)
      defect("file and memory readings differ", text, file_err);
  } else if (file_ok) {
    defect("file with a NUL byte taken", bytes, "");
  }

  // The message cut to a buffer of 1 byte up to a little more than it needs:
  // terminated, and a prefix of the full one.
  if (!text_ok && size > 0) {
    const size_t small = 1 + data[size - 1] % (strlen(text_err) + 8);
    char* cut = static_cast<char*>(malloc(small));  // exact size, so ASan sees any overrun
    if (cut == nullptr) abort();
    zl::scenario_reset(from_text);
    if (zl::parse_scenario_text(path.c_str(), text.c_str(), from_text, cut, small))
      defect("verdict changed", text, "");
    const size_t len = strnlen(cut, small);
    if (len == small) defect("cut message not terminated", text, "");
    if (strncmp(cut, text_err, len) != 0 || len != std::min(small - 1, strlen(text_err)))
      defect("message not cut cleanly", text, cut);
    free(cut);
  }
  return 0;
}
