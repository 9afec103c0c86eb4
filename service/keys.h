// Security keys for the service actions: parsed from what the technician
// gives, or the family's default. The published defaults are data in one
// table; a keys file (ZELLORA_KEYS, else the user's configuration folder)
// may set other defaults, family by family, the same way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "reports/families.h"

namespace zl {

enum class KeyKind : uint8_t { kUnseal, kFullAccess, kPf };

struct Key {
  bool sha1 = false;     // a 128-bit key (bq30z55) instead of two words
  uint16_t words[2] = {};
  uint8_t bytes[16] = {};
};

// Where the key came from, for the output.
enum class KeySource : uint8_t { kGiven, kStandardInput, kKeysFile, kPublished };

struct KeyChoice {
  Key key;
  KeySource source = KeySource::kGiven;
  char file[512] = {};  // kKeysFile: its path
};

// "0414:3672" (two words of four hex digits, first word first) or, when
// sha1, 32 hex digits. False on anything else.
bool parse_key(const char* text, bool sha1, Key& out);

// The path of the keys file: ZELLORA_KEYS, else zellora/keys in the user's
// configuration folder ($XDG_CONFIG_HOME or ~/.config; %APPDATA% on
// Windows). Empty when none can be named.
void keys_file_path(char* dst, size_t size);

// The key an action uses: `given` ("-": one line read from standard input,
// so that it stays out of the process list), else the keys file's entry for
// the family, else the published default. False with a reason in err when
// a given key or the file's entry is malformed, or no key is known.
bool choose_key(const char* given, const FamilyDescriptor& family, KeyKind kind, KeyChoice& out, char* err,
                size_t err_size);

// "unseal", "full-access", "pf": as the keys file and the output name them.
const char* key_kind_name(KeyKind kind);

// What a key word is to the family when the gauge takes it as a
// sub-command: one its table names (the seal, the resets, a challenge,
// the never-send list, those the reports read with and the facts name),
// or, below 0x0100 where the sub-commands are, possibly one it does not
// name. A key word of the first kind is refused; of the second, sent only
// on its own answer at a terminal.
struct KeyWord {
  const char* name = nullptr;  // the sub-command it is, or nullptr
  bool never_send = false;     // on the family's never-send list
  bool low = false;            // unnamed, but below 0x0100
};
constexpr unsigned kSubCommandsBelow = 0x0100;
KeyWord key_word_meaning(const ServiceTable& table, uint16_t word);

}  // namespace zl
