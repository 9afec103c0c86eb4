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

}  // namespace zl
