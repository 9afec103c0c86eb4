// One descriptor per gauge family: its name, its main menu item, its
// report, how --identify tells it (the route its ManufacturerAccess answers
// on, its parts' DeviceType values, the DeviceName prefixes), its built-in
// simulated pack and the look of its standard rows. The menu, --identify,
// the JSON output, --help, the manual pages and the kernel stage's cases
// (through tools/families.cpp) read it. Adding a family
// is one descriptor here plus the family's own report and register tables;
// a table indexed by family that misses one stops the build.
#pragma once
#include <cstdint>
#include <span>

#include "reports/report.h"
#include "reports/standard_rows.h"

namespace zl {

// The three ways a gauge answers a ManufacturerAccess sub-command.
enum IdRoute : int {
  kRouteWord,              // write word 0x00, read word 0x00 (bq20zXX, bq9000 group)
  kRouteManufacturerData,  // write word 0x00, read block 0x23 (bq30z55)
  kRouteBlockAccess,       // write block 0x44, read block 0x44 after the echo (bq40zXX)
  kIdRoutes,
};

// A part of the family and the DeviceType it answers: its own number as
// hex digits (0x0450: bq20z45, 0x8030: bq8030); the bq40z50 answers 0x4500.
struct KnownPart {
  uint16_t device_type;
  const char* part;
};

// How the standard rows look: as the bq20zXX report shows them, or as the
// later reports (bq30z55, bq40z50, bq9000) do.
enum class StandardLook : uint8_t { Bq20z, Later };

// ---- the family's service side ---------------------------------------------
// What the service actions may send to a family, and only that: every code
// an action writes comes from here. How sure the public sources are of it:
enum class Confidence : uint8_t {
  kSources,      // two or more sources agree, one of them TI
  kOneSource,    // one source
  kUnconfirmed,  // inferred or disputed: said so, and checked by reading back
};

struct StatusRegister;

struct ServiceCode {
  int code;  // the sub-command written to ManufacturerAccess; -1: the family has none
  Confidence confidence;
};

// How a family is unsealed and given full access.
enum class KeyForm : uint8_t {
  kWordPair,       // two words to ManufacturerAccess, back to back
  kSha1Challenge,  // a challenge read from 0x2F, SHA-1(K || SHA-1(K || M)) written back
};

// How its data flash is backed up.
enum class BackupForm : uint8_t {
  kNone,
  kLinear,  // 0x4000..0x5FFF in 32-byte rows through ManufacturerBlockAccess
};

// A sub-command, or a run of them, and what it is. The never-send list is
// made of them, and so is the list of those the family's reports read with
// or the public facts name: a key word equal to either is refused, since
// the gauge may run it instead of taking it as a key word.
struct NamedCode {
  uint16_t first;
  uint16_t last;
  const char* name;  // "ROM mode", "DeviceType"
  constexpr bool holds(unsigned code) const { return code >= first && code <= last; }
};

// How sure the public sources are of each key.
struct KeyConfidence {
  Confidence unseal;
  Confidence full_access;
  Confidence pf;
};

struct ServiceTable {
  KeyForm keys;
  KeyConfidence key_confidence;
  // bq40z50: 4 s with no ManufacturerAccess traffic before the first key word.
  bool quiet_before_key;
  uint16_t unseal_challenge;       // kSha1Challenge: the sub-commands that ask for one
  uint16_t full_access_challenge;
  ServiceCode seal;
  ServiceCode reset;
  bool reset_needs_unsealed;
  ServiceCode lifetime_reset;
  ServiceCode pf_data_reset;
  bool pf_key;                     // permanent failure cleared by a key (bq20z)
  Confidence seal_state_confidence;  // how sure the seal-state bits are
  BackupForm backup;
  const char* no_backup;           // why, when there is no backup
  // Sub-commands never written to this family (a guard every service write passes).
  std::span<const NamedCode> never_send;
  // The sub-commands a key word is checked against besides those above and
  // the codes of this table: those its reports and the service actions
  // read with, and those the public facts name (empty where keys never go
  // out as words).
  std::span<const NamedCode> named;
  // SafetyStatus' PF bit, which the PF key clears along with PFStatus (a
  // word family's bit); 0: none.
  unsigned safety_pf_flag;
  // SafetyStatus and PFStatus bit names: words (bq20z) or register bytes.
  std::span<const WordFlag> safety_word_flags;
  std::span<const WordFlag> pf_word_flags;
  const StatusRegister* safety_register;
  const StatusRegister* pf_register;
};

struct FamilyDescriptor {
  Family family;           // its index in kFamilies
  const char* name;        // "bq40z50": the built-in pack, the JSON's family
  char menu_key;           // the main menu item whose report fits
  const char* menu_label;  // that item as the menu names it
  const char* told_name;   // as --identify names the family: "bq40zXXX"
  void (*report)(Gauge& g);
  IdRoute route;  // the route its DeviceType answers on
  std::span<const KnownPart> parts;
  std::span<const char* const> name_prefixes;  // a DeviceName that begins so (any case)
  StandardLook look;
  const ServiceTable* service;  // nullptr: no published command set to act on
};

extern const FamilyDescriptor kFamilies[kFamilyCount];

// The family whose report a main menu key runs, or whose name (any case)
// is given; nullptr for none.
const FamilyDescriptor* family_of_key(int key);
const FamilyDescriptor* family_named(const char* name);

// The families' names (their built-in packs) in the order of kFamilies,
// but `except`, joined by `separator` into out, cut to its size; returns
// the length written. --help and the manual pages list them so.
size_t join_family_names(char* out, size_t size, const char* separator, Family except = kFamilyCount);

}  // namespace zl
