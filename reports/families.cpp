#include "reports/families.h"

#include <iterator>

#include "platform/console.h"
#include "platform/text.h"
#include "reports/bq30z55_blocks.h"
#include "reports/bq40z50_blocks.h"
#include "reports/reports.h"

namespace zl {
namespace {

constexpr KnownPart kBq20zParts[] = {
    {0x0400, "bq20z40"}, {0x0450, "bq20z45"}, {0x0600, "bq20z60"}, {0x0650, "bq20z65"}, {0x0700, "bq20z70"},
    {0x0750, "bq20z75"}, {0x0800, "bq20z80"}, {0x0900, "bq20z90"}, {0x0950, "bq20z95"},
};
constexpr KnownPart kBq30z55Parts[] = {{0x0550, "bq30z55"}};
constexpr KnownPart kBq40z50Parts[] = {{0x4500, "bq40z50"}};
constexpr KnownPart kBq9000Parts[] = {
    {0x8030, "bq8030"}, {0x8050, "bq8050"}, {0x8055, "bq8055"}, {0x9000, "bq9000"},
};

// ---- service tables ----
// Never sent: ROM mode, shutdown and sleep, calibration, key changes; on
// bq20z the codes not documented there (0x0030) and those that write data
// flash (0x0004) or calibrate (0x0040); on the later families the FET,
// fuse, PF-enable, lifetime and gauging toggles, which persist, and 0x0020
// (a discharge-FET toggle there, though it is Seal on bq20z).
constexpr NamedCode kBq20zNeverSend[] = {
    {0x0004, 0x0004, "the data-flash checksum, which writes data flash there"},
    {0x0010, 0x0010, "shutdown"},
    {0x0011, 0x0011, "sleep"},
    {0x002D, 0x002D, "calibration"},
    {0x0030, 0x0030, "a code not documented there"},
    {0x0035, 0x0035, "a key change"},
    {0x0037, 0x0037, "a key change"},
    {0x0040, 0x0040, "calibration"},
    {0x0F00, 0x0F00, "ROM mode"},
    {0xF080, 0xF083, "calibration"},
};
constexpr NamedCode kLaterNeverSend[] = {
    {0x0010, 0x0010, "shutdown"},
    {0x0011, 0x0011, "sleep"},
    {0x001D, 0x001D, "the fuse toggle"},
    {0x001E, 0x001F, "a FET, PF-enable, lifetime or gauging toggle"},
    {0x0020, 0x0020, "the discharge-FET test toggle"},
    {0x0021, 0x0024, "a FET, PF-enable, lifetime or gauging toggle"},
    {0x002D, 0x002D, "calibration"},
    {0x0035, 0x0035, "a key change"},
    {0x0037, 0x0037, "a key change"},
    {0x0F00, 0x0F00, "ROM mode"},
    {0xF080, 0xF083, "calibration"},
};

// The sub-commands the reports, --identify and the service actions read
// with, and those the public facts name; the codes of the table itself
// (seal, reset, the resets, the challenges) are named by their fields. A
// bq30z55 takes its keys through a challenge, never as words: it needs no
// such list.
constexpr NamedCode kBq20zNamed[] = {
    {0x0001, 0x0001, "DeviceType"},
    {0x0002, 0x0002, "the firmware version"},
    {0x0003, 0x0003, "the hardware version"},
    {0x0006, 0x0006, "FET control"},
    {0x0008, 0x0008, "the chemistry ID"},
    {0x0051, 0x0051, "SafetyStatus"},
    {0x0053, 0x0053, "PFStatus"},
    {0x0054, 0x0054, "OperationStatus"},
    {0x0055, 0x0055, "ChargingStatus"},
};
constexpr NamedCode kBq40z50Named[] = {
    {0x0001, 0x0001, "DeviceType"},
    {0x0002, 0x0002, "the firmware version"},
    {0x0003, 0x0003, "the hardware version"},
    {0x0005, 0x0005, "the static data-flash signature"},
    {0x0006, 0x0006, "the chemistry ID"},
    {0x0008, 0x0008, "the static chemistry data-flash signature"},
    {0x0009, 0x0009, "the data-flash signature"},
    {0x002A, 0x002A, "the black-box recorder reset"},
    {0x0051, 0x0051, "SafetyStatus"},
    {0x0053, 0x0053, "PFStatus"},
    {0x0054, 0x0054, "OperationStatus"},
    {0x0055, 0x0055, "ChargingStatus"},
    {0x0056, 0x0056, "GaugingStatus"},
    {0x0057, 0x0057, "ManufacturingStatus"},
    {0x0060, 0x0064, "a lifetime data block"},
    {0x0108, 0x0111, "a data-flash row read of the R_a tables"},
    {0x0118, 0x0118, "the data-flash row read for Qmax"},
    {0x011A, 0x011A, "the data-flash row read for Qmax"},
};

constexpr unsigned kBq20zSafetyPf = 0x0020;  // SafetyStatus[PF]

constexpr ServiceTable kBq20zService = {
    KeyForm::kWordPair, {Confidence::kSources, Confidence::kOneSource, Confidence::kSources}, false, 0, 0,
    {0x0020, Confidence::kSources}, {0x0041, Confidence::kSources}, true,
    {-1, Confidence::kSources}, {-1, Confidence::kSources}, true,
    Confidence::kUnconfirmed, BackupForm::kNone,
    "its data flash is kept in subclasses whose full list is not public, and no subclass list is documented for "
    "this tool yet",
    kBq20zNeverSend, kBq20zNamed, kBq20zSafetyPf, bq20z::kSafetyStatusFlags, bq20z::kPfStatusFlags, nullptr, nullptr,
};
// Its challenge's byte order is said apart (not seen on a bq30z55 itself).
constexpr ServiceTable kBq30z55Service = {
    KeyForm::kSha1Challenge, {Confidence::kSources, Confidence::kSources, Confidence::kSources}, false, 0x0031, 0x0032,
    {0x0030, Confidence::kUnconfirmed}, {0x0041, Confidence::kUnconfirmed}, false,
    {0x0028, Confidence::kUnconfirmed}, {0x0029, Confidence::kUnconfirmed}, false,
    Confidence::kUnconfirmed, BackupForm::kNone,
    "its data-flash layout and access are not documented in public sources",
    kLaterNeverSend, {}, 0, {}, {}, &bq30z55::kSafetyStatus, &bq30z55::kPfStatus,
};
constexpr ServiceTable kBq40z50Service = {
    KeyForm::kWordPair, {Confidence::kSources, Confidence::kSources, Confidence::kSources}, true, 0, 0,
    {0x0030, Confidence::kSources}, {0x0041, Confidence::kSources}, false,
    {0x0028, Confidence::kSources}, {0x0029, Confidence::kUnconfirmed}, false,
    Confidence::kSources, BackupForm::kLinear, nullptr,
    kLaterNeverSend, kBq40z50Named, 0, {}, {}, &bq40z50::kSafetyStatus, &bq40z50::kPfStatus,
};

constexpr const char* kBq20zNames[] = {"bq20z"};
constexpr const char* kBq30z55Names[] = {"bq30z"};
constexpr const char* kBq40z50Names[] = {"bq40z"};
constexpr const char* kBq9000Names[] = {"bq9000", "bq8030", "bq8050", "bq8055", "m37512"};

}  // namespace

// By Family; a missing entry would be a zeroed one, which the check below refuses.
constexpr FamilyDescriptor kFamilies[kFamilyCount] = {
    {kBq20z, "bq20z", '1', "READ bq20zXXX Info", "bq20zXXX", bq20z_report, kRouteWord, kBq20zParts, kBq20zNames,
     StandardLook::Bq20z, &kBq20zService},
    {kBq30z55, "bq30z55", '2', "READ bq30zXXX Info", "bq30zXXX", bq30z55_report, kRouteManufacturerData,
     kBq30z55Parts, kBq30z55Names, StandardLook::Later, &kBq30z55Service},
    {kBq40z50, "bq40z50", '3', "READ bq40zXXX Info", "bq40zXXX", bq40z50_report, kRouteBlockAccess, kBq40z50Parts,
     kBq40z50Names, StandardLook::Later, &kBq40z50Service},
    {kBq9000, "bq9000", '4', "READ bq9000/8050/8055/8030/m37512... and other Info", "bq9000/8050/8055/8030/m37512",
     bq9000_report, kRouteWord, kBq9000Parts, kBq9000Names, StandardLook::Later, nullptr},
};

static_assert([] {
  for (size_t i = 0; i < std::size(kFamilies); ++i)
    if (kFamilies[i].family != static_cast<Family>(i) || kFamilies[i].name == nullptr) return false;
  return true;
}(), "one descriptor per family, indexed by Family");

const FamilyDescriptor* family_of_key(int key) {
  for (const FamilyDescriptor& f : kFamilies)
    if (f.menu_key == key) return &f;
  return nullptr;
}

const FamilyDescriptor* family_named(const char* name) {
  if (!name) return nullptr;
  for (const FamilyDescriptor& f : kFamilies)
    if (same_text_any_case(f.name, name)) return &f;
  return nullptr;
}

size_t join_family_names(char* out, size_t size, const char* separator, Family except) {
  size_t used = 0;
  if (size > 0) out[0] = '\0';
  for (const FamilyDescriptor& f : kFamilies) {
    if (f.family == except) continue;
    used += format_to(out + used, size - used, "%s%s", used ? separator : "", f.name);
  }
  return used;
}

}  // namespace zl
