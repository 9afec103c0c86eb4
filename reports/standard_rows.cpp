#include "reports/standard_rows.h"

#include "reports/families.h"

#include <iterator>

namespace zl {
namespace {

// How a family shows one row.
struct FamilyLook {
  int label_colour;
  int value_colour;  // kEngine: the value follows the label without a colour change
  unsigned sleep;    // the report's own pause after the access
  int pre_colour = kEngine;
};

// One standard row: the same command, label and value format in every
// family; two looks, as the bq20zXX report shows it and as the later
// reports (bq30z55, bq40z50, bq9000) do.
struct StandardRow {
  const char* key;  // the Smart Battery function's name
  uint8_t command;
  Kind kind;
  const char* label;
  const char* format;
  FamilyLook bq20z;
  FamilyLook later;
};

constexpr StandardRow kStandardRows[] = {
    // key, command, kind         label                             format        bq20zXX                    later families
    {"design_capacity", 0x18, Kind::Capacity,    " Design Capacity:            ", nullptr,        {Yellow, White, 1},          {Yellow, White, 0}},
    {"full_charge_capacity", 0x10, Kind::Capacity,    " Full Charge Capacity:...... ", nullptr,        {Cyan, Yellow, 1},           {Cyan, Yellow, 0}},
    {"cycle_count", 0x17, Kind::Word,        " Cycle Count:                ", "%u\n",         {Red, White, 1},             {Magenta, Green, 0}},
    {"manufacture_date", 0x1B, Kind::Date,        " Manufacture Date:..... ",      nullptr,        {Cyan, Yellow, 0},           {Cyan, Yellow, 0}},
    {"design_voltage", 0x19, Kind::Word,        " Design Voltage:             ", "%u mV\n",      {Yellow, White, 1},          {Yellow, White, 0}},
    {"manufacturer_name", 0x20, Kind::String,      " Manufacturer Name:......... ", nullptr,        {Red, Red, 2},               {Red, Red, 3}},
    {"device_name", 0x21, Kind::String,      " Device Name:                ", nullptr,        {kEngine, kEngine, 2, Green}, {Green, Green, 3}},
    {"serial_number", 0x1C, Kind::Word,        " Serial Number:............. ", "%04X Hex\n",   {Magenta, Magenta, 1},       {Magenta, kEngine, 0}},
    {"charging_voltage", 0x15, Kind::Word,        " Charging Voltage:           ", "%u mV\n",      {Yellow, Yellow, 1},         {Yellow, Yellow, 0}},
    {"charging_current", 0x14, Kind::Word,        " Charging Current:.......... ", "%u mA\n",      {White, White, 1},           {White, White, 0}},
    {"device_chemistry", 0x22, Kind::String,      " Device Chemistry:           ", nullptr,        {kEngine, Red, 2, Cyan},     {Cyan, Red, 3}},
    {"temperature", 0x08, Kind::Temperature, " Temperature:............... ", "%02.02f C\n",  {Magenta, White, 1},         {Green, kEngine, 0}},
    {"voltage", 0x09, Kind::Word,        " Voltage:                    ", "%u mV\n",      {Yellow, Yellow, 1},         {Yellow, Yellow, 0}},
    {"current", 0x0A, Kind::Signed16,    " Current:................... ", "%d mA\n",      {White, White, 1},           {White, White, 0}},
    {"relative_state_of_charge", 0x0D, Kind::Word,        " RelativeSOC                 ", "%u %%\n",      {Cyan, kEngine, 1},          {Cyan, kEngine, 0}},
    {"absolute_state_of_charge", 0x0E, Kind::Word,        " AbsoluteSOC................ ", "%u %%\n",      {Magenta, kEngine, 1},       {Green, kEngine, 0}},
    {"remaining_capacity", 0x0F, Kind::Capacity,    " Remaining Capacity:         ", nullptr,        {Yellow, White, 1},          {Yellow, Magenta, 0}},
};

// The rows each family places in its own spot on the page, one per family
// (by Family); a row without a label is not on that family's page.
// BatteryStatus prints its label before the read, with yellow set before
// the read, so the value shows in the colour the read leaves.
constexpr Row kSpecificationInfo[] = {
    {0x1A, Kind::Word, nullptr, kEngine, nullptr, kEngine, 0},
    {0x1A, Kind::Word, " Specification Info:........ ", Yellow, "%04x Hex\n", Green, 0},
    {0x1A, Kind::Word, " Specification Info:........ ", Yellow, "%04x Hex\n", Green, 0},
    {0x1A, Kind::Word, " Specification Info:........ ", Yellow, "%04x Hex\n", kEngine, 0, White, Order::LabelFirst},
};

constexpr Row kMaxError[] = {
    {0x0C, Kind::Word, " Max Error:                  ", White, "%u %%\n", White, 1},
    {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 0},
    {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 1},
    {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 1},
};

constexpr Row kBatteryStatusRows[] = {
    {0x16, Kind::Word, " Battery Status (0x16):..... ", White, "%04X Hex\n", kEngine, 1, Yellow, Order::LabelFirst},
    {0x16, Kind::Word, " Battery Status (0x16):...... ", Cyan, "%04X Hex\n", kEngine, 0, Yellow, Order::LabelFirst},
    {0x16, Kind::Word, " BatteryStatus (0x16):...... ", Cyan, "%04X Hex\n", kEngine, 0, Yellow, Order::LabelFirst},
    {0x16, Kind::Word, " BatteryStatus (0x16):...... ", Cyan, "%04X Hex\n", kEngine, 1, Yellow, Order::LabelFirst},
};

constexpr Row kBatteryModeRows[] = {
    {0x03, Kind::Word, " BatteryMode (0x03):........ ", Cyan, "%04X Hex\n", Yellow, 1},
    {0x03, Kind::Word, nullptr, kEngine, nullptr, kEngine, 0},
    {0x03, Kind::Word, " BatteryMode (0x03):........ ", Cyan, "%04X Hex\n", Yellow, 0},
    {0x03, Kind::Word, " BatteryMode (0x03):........ ", Cyan, "%04X Hex\n", Yellow, 1},
};

// A family missing from a column stops the build.
static_assert(std::size(kSpecificationInfo) == kFamilyCount && std::size(kMaxError) == kFamilyCount &&
              std::size(kBatteryStatusRows) == kFamilyCount && std::size(kBatteryModeRows) == kFamilyCount);

// BatteryStatus bits, high to low.
constexpr WordFlag kBatteryStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"}, {0x1000, " OTA"}, {0x0800, " TDA"},
    {0x0200, " RCA"}, {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"},
    {0x0020, " FC"},  {0x0010, " FD"},  {0x0008, " EC3"}, {0x0004, " EC2"},
    {0x0002, " EC1"}, {0x0001, " EC0"},
};
constexpr size_t kErrorCodeBits = 4;  // EC3..EC0, the last entries

// BatteryMode bits, high to low.
constexpr WordFlag kBatteryModeFlags[] = {
    {0x8000, " CapM"}, {0x4000, " ChgM"}, {0x2000, " AM"},  {0x0200, " PB"},
    {0x0100, " CC"},   {0x0080, " CF"},   {0x0002, " PBS"}, {0x0001, " ICC"},
};

void print_family_row(Gauge& g, const Row (&rows)[kFamilyCount], Family family,
                      std::span<const WordFlag> flags = {}) {
  if (rows[family].label) print_row(g, rows[family], nullptr, flags);
}

}  // namespace

void print_standard_rows(Gauge& g, Family family) {
  record_section(g, "standard");
  for (const StandardRow& s : kStandardRows) {
    const bool bq20z_look = kFamilies[family].look == StandardLook::Bq20z;
    const FamilyLook& look = bq20z_look ? s.bq20z : s.later;
    // The bq20zXX report reads the name strings into the block buffer; the
    // later ones read them apart and leave the block buffer as it was.
    const Kind kind = s.kind == Kind::String && !bq20z_look ? Kind::StringApart : s.kind;
    const Row row = {s.command, kind, s.label, look.label_colour, s.format, look.value_colour, look.sleep,
                     look.pre_colour};
    print_row(g, row, s.key);
  }
}

void print_specification_info(Gauge& g, Family family) {
  record_section(g, "standard");
  print_family_row(g, kSpecificationInfo, family);
}

void print_max_error(Gauge& g, Family family) {
  record_section(g, "standard");
  print_family_row(g, kMaxError, family);
}

std::span<const WordFlag> battery_status_flags(Family family) {
  std::span<const WordFlag> names = kBatteryStatusFlags;
  if (family == kBq9000) names = names.first(std::size(kBatteryStatusFlags) - kErrorCodeBits);
  return names;
}

void print_battery_status(Gauge& g, Family family) {
  const std::span<const WordFlag> names = battery_status_flags(family);
  record_section(g, "status");
  print_family_row(g, kBatteryStatusRows, family, names);
  word_flags(g, g.state.value, names);
  page_text(g, kEngine, "\n");
}

void print_battery_mode(Gauge& g, Family family) {
  if (!kBatteryModeRows[family].label) return;
  record_section(g, "status");
  print_row(g, kBatteryModeRows[family], nullptr, kBatteryModeFlags);
  word_flags(g, g.state.value, kBatteryModeFlags);
  page_text(g, kEngine, "\n");
}

}  // namespace zl
