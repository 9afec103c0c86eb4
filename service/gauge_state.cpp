#include "service/gauge_state.h"

#include <cstring>

#include "platform/console.h"
#include "reports/status_registers.h"
#include "service/action_record.h"

namespace zl {
namespace {

constexpr uint16_t kOperationStatusSub = 0x0054;
constexpr uint16_t kPfStatusSub = 0x0053;
constexpr uint16_t kSafetyStatusSub = 0x0051;
constexpr uint8_t kVoltage = 0x09;

constexpr const char* kErrorCodes[8] = {"OK",          "Busy",       "ReservedCommand", "UnsupportedCommand",
                                        "AccessDenied", "Overflow/Underflow", "BadSize",  "UnknownError"};

// Notes a failure of the reads since `record_reads`.
void note_trouble(ServiceBus& sb) {
  if (sb.g.bus.troubled && !sb.failed) {
    sb.failed = true;
    sb.failure = sb.g.bus.trouble;
  }
}

// A register behind a sub-command, its first four bytes low first; false
// when it could not be read.
bool read_sub(ServiceBus& sb, uint16_t sub, uint8_t (&out)[4], ReadFailure& why) {
  Gauge& g = sb.g;
  record_reads(g);
  why = ReadFailure{};
  std::memset(out, 0, sizeof out);
  switch (sb.family.route) {
    case kRouteWord: {
      const int v = manufacturer_access_word(g, sub, 1);
      out[0] = static_cast<uint8_t>(v & 0xFF);
      out[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      break;
    }
    case kRouteManufacturerData:
    case kRouteBlockAccess: {
      const Access access = sb.family.route == kRouteBlockAccess ? Access::BlockAccess : Access::ManufacturerData;
      const int n = read_register(g, access, sub);
      const int data = access == Access::BlockAccess ? n - 2 : n;
      if (n >= 0 && data < 2 && !g.bus.troubled) {
        why.answer = "too short";
        return false;  // too short to hold the register
      }
      std::memcpy(out, g.state.block, 4);
      break;
    }
    case kIdRoutes: return false;
  }
  const bool ok = !g.bus.troubled;
  if (!ok) {
    why.bus = true;
    why.outcome = g.bus.trouble;
  }
  note_trouble(sb);
  return ok;
}

// The set bits' names, as one text " OTD OTC" (or " none").
void flag_text(const FamilyDescriptor& f, bool pf, const uint8_t* reg, char* dst, size_t size) {
  size_t used = 0;
  dst[0] = '\0';
  const ServiceTable& t = *f.service;
  if (t.safety_register) {
    const StatusRegister& r = pf ? *t.pf_register : *t.safety_register;
    for (const ByteFlag& flag : r.flags)
      if (reg[flag.byte] & flag.mask) used += format_to(dst + used, size - used, "%s", flag.name);
  } else {
    const unsigned word = reg[0] | reg[1] << 8u;
    for (const WordFlag& flag : pf ? t.pf_word_flags : t.safety_word_flags)
      if (word & flag.mask) used += format_to(dst + used, size - used, "%s", flag.name);
  }
  if (used == 0) format_to(dst, size, " none");
}

// The register as the reports show it: highest byte first.
void register_hex(const FamilyDescriptor& f, const uint8_t* reg, char* dst, size_t size) {
  if (f.route == kRouteWord) {
    format_to(dst, size, "%02X%02X", reg[1], reg[0]);
  } else {
    format_to(dst, size, "%02X%02X%02X%02X", reg[3], reg[2], reg[1], reg[0]);
  }
}

// " Seal state (after):    ": the label, when it was read, padded.
void heading(const char* name, const char* when) {
  char label[64];
  if (when) format_to(label, sizeof label, "%s (%s):", name, when);
  else format_to(label, sizeof label, "%s:", name);
  print(" %-24s", label);
}

}  // namespace

const char* seal_state_name(int seal) {
  switch (seal) {
    case kSealed: return "sealed";
    case kUnsealed: return "unsealed";
    case kFullAccess: return "full access";
    default: return "unknown";
  }
}

const char* error_code_name(unsigned code) { return kErrorCodes[code & 7]; }

const char* seal_state_how(const FamilyDescriptor& family) {
  switch (family.route) {
    case kRouteWord:
      return "OperationStatus (sub-command 0x0054, word 0x00), SS bit 13 and FAS bit 14 (bit positions known only "
             "from user dumps: unconfirmed)";
    case kRouteManufacturerData:
      return "OperationStatus (sub-command 0x0054, block 0x23), SEC1 SEC0 bits 9..8 (as on bq40z50: unconfirmed "
             "on bq30z55)";
    default:
      return "OperationStatus (sub-command 0x0054, block 0x44), SEC1 SEC0 bits 9..8";
  }
}

namespace {

int seal_of(const ServiceBus& sb, unsigned word) {
  if (sb.family.route == kRouteWord) {
    switch (word & 0x6000) {
      case 0x6000: return kSealed;
      case 0x4000: return kUnsealed;
      case 0x0000: return kFullAccess;
      default: return kSealUnknown;
    }
  }
  switch ((word >> 8) & 0x03) {
    case 3: return kSealed;
    case 2: return kUnsealed;
    case 1: return kFullAccess;
    default: return kSealUnknown;
  }
}

}  // namespace

int read_seal_state(ServiceBus& sb, unsigned* answer, ReadFailure* why) {
  uint8_t reg[4];
  GaugeStatus read;
  if (read_sub(sb, kOperationStatusSub, reg, read.seal_failure)) {
    const unsigned word = reg[0] | reg[1] << 8u;
    read.operation_status = word | static_cast<unsigned>(reg[2]) << 16 | static_cast<unsigned>(reg[3]) << 24;
    if (answer) *answer = read.operation_status;
    read.seal = seal_of(sb, word);
  }
  if (why) *why = read.seal_failure;
  note_state(sb.record, kPartSeal, read);
  return read.seal;
}

void read_protection(ServiceBus& sb, GaugeStatus& st) {
  st.pf_known = read_sub(sb, kPfStatusSub, st.pf, st.pf_failure);
  st.safety_known = read_sub(sb, kSafetyStatusSub, st.safety, st.safety_failure);
  note_state(sb.record, kPartPf | kPartSafety, st);
}

void read_gauge_status(ServiceBus& sb, GaugeStatus& st) {
  st = GaugeStatus{};
  st.seal = read_seal_state(sb, &st.operation_status, &st.seal_failure);
  read_protection(sb, st);
  read_standard_status(sb, st);
}

void read_battery_status(ServiceBus& sb, GaugeStatus& st) {
  const int v = service_read_word(sb, kBatteryStatus);
  st.battery_known = v >= 0;
  st.battery_failure = ReadFailure{v < 0, sb.g.bus.last, nullptr};
  st.battery_status = v >= 0 ? static_cast<unsigned>(v) : 0;
}

bool safety_pf_set(const FamilyDescriptor& family, const GaugeStatus& st) {
  const unsigned flag = family.service ? family.service->safety_pf_flag : 0;
  return st.safety_known && (static_cast<unsigned>(st.safety[0] | st.safety[1] << 8u) & flag) != 0;
}

void read_standard_status(ServiceBus& sb, GaugeStatus& st) {
  read_battery_status(sb, st);
  const int v = service_read_word(sb, kVoltage);
  st.voltage_known = v >= 0;
  st.voltage_failure = ReadFailure{v < 0, sb.g.bus.last, nullptr};
  st.voltage = v >= 0 ? v : 0;
  note_state(sb.record, kPartBattery | kPartVoltage, st);
}

void print_seal_state(const GaugeStatus& st, const char* when) {
  heading("Seal state", when);
  print("%s\n", seal_state_name(st.seal));
}

namespace {

// A status register's line: its bytes as the reports show them and its set bits.
void print_register(const FamilyDescriptor& family, const char* name, bool pf, bool known, const uint8_t* reg,
                    const char* when) {
  heading(name, when);
  if (!known) {
    print("no answer\n");
    return;
  }
  char hex[16];
  char names[512];
  register_hex(family, reg, hex, sizeof hex);
  flag_text(family, pf, reg, names, sizeof names);
  print("%s Hex, set:%s\n", hex, names);
}

}  // namespace

void print_protection(const FamilyDescriptor& family, const GaugeStatus& st, const char* when) {
  print_register(family, "PFStatus", true, st.pf_known, st.pf, when);
  print_register(family, "SafetyStatus", false, st.safety_known, st.safety, when);
}

void print_battery_status(const GaugeStatus& st, const char* when) {
  heading("BatteryStatus", when);
  if (!st.battery_known) {
    print("no answer\n");
    return;
  }
  print("%04X Hex, error code %u (%s)\n", st.battery_status, st.battery_status & kErrorCodeMask,
        error_code_name(st.battery_status & kErrorCodeMask));
}

void print_voltage(const GaugeStatus& st) {
  heading("Voltage", nullptr);
  if (st.voltage_known) print("%d mV\n", st.voltage);
  else print("no answer\n");
}

void record_gauge_status(const FamilyDescriptor& family, const GaugeStatus& st, const RecordSink& sink,
                         const char* section, unsigned parts) {
  sink.section(sink.ctx, section);
  if (parts & kPartSeal) {
    if (st.seal != kSealUnknown) sink.seal_state(sink.ctx, st.seal, seal_state_how(family));
    // Spelled as the document's seal_state; "unknown": the answer's bits
    // name no state.
    static constexpr const char* kSealKeys[] = {"sealed", "unsealed", "full_access"};
    Record seal;
    seal.key = "seal_state";
    if (st.seal_failure.bus || st.seal_failure.answer) {
      record_failure(seal, st.seal_failure);
    } else {
      seal.text = st.seal >= kSealed && st.seal <= kFullAccess ? kSealKeys[st.seal - kSealed] : "unknown";
    }
    sink.record(sink.ctx, seal);
  }
  auto protection = [&](const char* key, bool pf, bool known, const uint8_t* reg, const ReadFailure& why) {
    Record r;
    r.key = key;
    const char* names[64];
    size_t n = 0;
    if (!family.service) {
      r.text = "not read: no published command set";
      sink.record(sink.ctx, r);
      return;
    }
    const ServiceTable& t = *family.service;
    if (!known) {
      record_failure(r, why);
      sink.record(sink.ctx, r);
      return;
    }
    if (t.safety_register) {
      for (const ByteFlag& flag : (pf ? *t.pf_register : *t.safety_register).flags)
        if ((reg[flag.byte] & flag.mask) && n < 64) names[n++] = flag.name;
      r.bytes = reg;
      r.byte_count = 4;
    } else {
      r.has_word = true;
      r.word = reg[0] | reg[1] << 8u;
      for (const WordFlag& flag : pf ? t.pf_word_flags : t.safety_word_flags)
        if ((r.word & flag.mask) && n < 64) names[n++] = flag.name;
    }
    r.flags = names;
    r.flag_count = n;
    sink.record(sink.ctx, r);
  };
  if (parts & kPartPf) protection("pf_status", true, st.pf_known, st.pf, st.pf_failure);
  if (parts & kPartSafety) protection("safety_status", false, st.safety_known, st.safety, st.safety_failure);
  if (parts & kPartBattery) {
    Record battery;
    battery.key = "battery_status";
    battery.has_word = st.battery_known;
    battery.word = st.battery_status;
    if (st.battery_known) battery.text = error_code_name(st.battery_status & kErrorCodeMask);
    else record_failure(battery, st.battery_failure);
    sink.record(sink.ctx, battery);
  }
  if (parts & kPartVoltage) {
    Record voltage;
    voltage.key = "voltage";
    voltage.has_word = st.voltage_known;
    voltage.word = static_cast<unsigned>(st.voltage);
    voltage.has_number = st.voltage_known;
    voltage.number = st.voltage;
    voltage.unit = "mV";
    if (!st.voltage_known) record_failure(voltage, st.voltage_failure);
    sink.record(sink.ctx, voltage);
  }
}

}  // namespace zl
