#include "service/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/text.h"

namespace zl {
namespace {

// The published defaults (TI documents and TI staff answers).
struct PublishedKey {
  const char* family;
  KeyKind kind;
  const char* key;
};
constexpr PublishedKey kPublishedKeys[] = {
    {"bq20z", KeyKind::kUnseal, "0414:3672"},
    {"bq20z", KeyKind::kFullAccess, "FFFF:FFFF"},
    {"bq20z", KeyKind::kPf, "2673:1712"},
    {"bq40z50", KeyKind::kUnseal, "0414:3672"},
    {"bq40z50", KeyKind::kFullAccess, "FFFF:FFFF"},
    {"bq30z55", KeyKind::kUnseal, "0123456789ABCDEFFEDCBA9876543210"},
    {"bq30z55", KeyKind::kFullAccess, "0123456789ABCDEFFEDCBA9876543210"},
};

constexpr const char* kKindNames[] = {"unseal", "full-access", "pf"};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_run(const char* p, size_t n, unsigned& value) {
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = hex(p[i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

bool is_sha1_family(const FamilyDescriptor& f) { return f.service && f.service->keys == KeyForm::kSha1Challenge; }

// The keys file's entry "FAMILY KIND KEY" for the family and kind, if any.
// Returns 1 found, 0 none, -1 a malformed entry (err tells).
int keys_file_entry(const char* path, const FamilyDescriptor& family, KeyKind kind, Key& out, char* err,
                    size_t err_size) {
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char line[256];
  int number = 0;
  int found = 0;
  while (found == 0 && std::fgets(line, sizeof line, f)) {
    ++number;
    char* hash = std::strchr(line, '#');
    if (hash) *hash = '\0';
    char name[32], what[32], key[64], extra[8];
    const int n = std::sscanf(line, "%31s %31s %63s %7s", name, what, key, extra);
    if (n <= 0) continue;
    if (n != 3) {
      format_to(err, err_size, "%s:%d: expected FAMILY unseal|full-access|pf KEY", path, number);
      found = -1;
      break;
    }
    if (!same_text_any_case(name, family.name) || std::strcmp(what, kKindNames[static_cast<int>(kind)]) != 0)
      continue;
    if (!parse_key(key, is_sha1_family(family), out)) {
      format_to(err, err_size, "%s:%d: not a key for %s (%s)", path, number, family.name,
                is_sha1_family(family) ? "32 hex digits" : "two words, as 0414:3672");
      found = -1;
      break;
    }
    found = 1;
  }
  std::fclose(f);
  return found;
}

}  // namespace

const char* key_kind_name(KeyKind kind) { return kKindNames[static_cast<int>(kind)]; }

KeyWord key_word_meaning(const ServiceTable& t, uint16_t word) {
  KeyWord out;
  for (const NamedCode& code : t.never_send) {
    if (code.holds(word)) {
      out.name = code.name;
      out.never_send = true;
      return out;
    }
  }
  // The codes of the table itself.
  const struct {
    int code;
    const char* name;
  } own[] = {
      {t.seal.code, "Seal"},
      {t.reset.code, "the device reset"},
      {t.lifetime_reset.code, "the lifetime data reset"},
      {t.pf_data_reset.code, "the permanent-failure data reset"},
      {t.keys == KeyForm::kSha1Challenge ? t.unseal_challenge : -1, "the unseal challenge"},
      {t.keys == KeyForm::kSha1Challenge ? t.full_access_challenge : -1, "the full-access challenge"},
  };
  for (const auto& o : own) {
    if (o.code == word) {
      out.name = o.name;
      return out;
    }
  }
  for (const NamedCode& code : t.named) {
    if (code.holds(word)) {
      out.name = code.name;
      return out;
    }
  }
  out.low = word < kSubCommandsBelow;
  return out;
}

bool parse_key(const char* text, bool sha1, Key& out) {
  out = Key{};
  out.sha1 = sha1;
  if (!text) return false;
  const size_t n = std::strlen(text);
  if (sha1) {
    if (n != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
      unsigned b = 0;
      if (!hex_run(text + 2 * i, 2, b)) return false;
      out.bytes[i] = static_cast<uint8_t>(b);
    }
    return true;
  }
  unsigned first = 0;
  unsigned second = 0;
  if (n != 9 || text[4] != ':' || !hex_run(text, 4, first) || !hex_run(text + 5, 4, second)) return false;
  out.words[0] = static_cast<uint16_t>(first);
  out.words[1] = static_cast<uint16_t>(second);
  return true;
}

void keys_file_path(char* dst, size_t size) {
  dst[0] = '\0';
  const char* set = std::getenv("ZELLORA_KEYS");
  if (set && *set) {
    format_to(dst, size, "%s", set);
    return;
  }
#ifdef _WIN32
  const char* appdata = std::getenv("APPDATA");
  if (appdata && *appdata) format_to(dst, size, "%s\\zellora\\keys", appdata);
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && *config) {
    format_to(dst, size, "%s/zellora/keys", config);
  } else if (home && *home) {
    format_to(dst, size, "%s/.config/zellora/keys", home);
  }
#endif
}

bool choose_key(const char* given, const FamilyDescriptor& family, KeyKind kind, KeyChoice& out, char* err,
                size_t err_size) {
  out = KeyChoice{};
  const bool sha1 = is_sha1_family(family);
  const char* form = sha1 ? "32 hex digits" : "two words of four hex digits, first word first, as 0414:3672";
  if (given) {
    char line[128] = {};
    const char* text = given;
    if (std::strcmp(given, "-") == 0) {
      if (!std::fgets(line, sizeof line, stdin)) {
        format_to(err, err_size, "no key on standard input");
        return false;
      }
      line[std::strcspn(line, "\r\n")] = '\0';
      text = line;
      out.source = KeySource::kStandardInput;
    }
    if (!parse_key(text, sha1, out.key)) {
      format_to(err, err_size, "the %s key must be %s", key_kind_name(kind), form);
      return false;
    }
    return true;
  }
  keys_file_path(out.file, sizeof out.file);
  if (out.file[0]) {
    const int found = keys_file_entry(out.file, family, kind, out.key, err, err_size);
    if (found < 0) return false;
    if (found > 0) {
      out.source = KeySource::kKeysFile;
      return true;
    }
  }
  for (const PublishedKey& p : kPublishedKeys) {
    if (std::strcmp(p.family, family.name) == 0 && p.kind == kind) {
      out.source = KeySource::kPublished;
      return parse_key(p.key, sha1, out.key);
    }
  }
  format_to(err, err_size, "no published %s key for %s: give one", key_kind_name(kind), family.name);
  return false;
}

}  // namespace zl
