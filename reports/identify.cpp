// Identifying the gauge family. The families differ in how they answer a
// ManufacturerAccess sub-command: the bq20zXX and the bq9000 group give a
// word back through 0x00, the bq30z55 a block through ManufacturerData
// (0x23), the bq40zXX a block through ManufacturerBlockAccess (0x44) that
// starts with the sub-command echoed. The DeviceType answer then names the
// part; a pack maker's DeviceName often names it too.
#include "reports/identify.h"

#include "adapter/adapter.h"
#include "platform/text.h"
#include "reports/status_registers.h"

namespace zl {
namespace {

constexpr uint8_t kFirstName = 0x20;  // ManufacturerName, DeviceName, DeviceChemistry
constexpr uint16_t kDeviceTypeSub = 0x0001;
constexpr uint16_t kFirmwareSub = 0x0002;

// How each route and name is shown.
constexpr const char* kRouteLabels[kIdRoutes] = {"DeviceType, word 0x00:", "DeviceType, block 0x23:",
                                                 "DeviceType, block 0x44:"};
constexpr const char* kRouteTold[kIdRoutes + 1] = {
    "the DeviceType read as a word from 0x00",
    "the DeviceType read as ManufacturerData (0x23)",
    "the DeviceType read through ManufacturerBlockAccess (0x44)",
    "the DeviceName",
};
constexpr const char* kNameLabels[kIdNames] = {"ManufacturerName:", "DeviceName:", "DeviceChemistry:"};


// ManufacturerBlockAccess: the count of the data after the echoed
// sub-command (in the block buffer from index 0), or -1 when the read
// failed or echoed something else.
int block_access(Gauge& g, uint16_t sub, const char** fault) {
  const int n = manufacturer_block_access_read(g, sub);
  const uint8_t* echo = g.state.block_access;
  *fault = "too short";
  if (n < 2) return -1;
  *fault = "no echo of the sub-command";
  if (echo[0] != (sub & 0xFF) || echo[1] != (sub >> 8)) return -1;
  return n - 2;
}

// No answer: the reads' bus failure, or else the answer's fault.
ReadFailure failure_of(const Gauge& g, bool answered, const char* fault) {
  ReadFailure f;
  if (answered) return f;
  if (g.bus.troubled) {
    f.bus = true;
    f.outcome = g.bus.trouble;
  } else {
    f.answer = fault;
  }
  return f;
}

void read_routes(Gauge& g, GaugeIdentity& id) {
  const uint8_t* data = g.state.block;

  IdAnswer& word = id.routes[kRouteWord];
  record_reads(g);
  int v = manufacturer_access_word(g, kDeviceTypeSub, 1);
  word.answered = v != -1;
  word.device_type = static_cast<uint16_t>(v);
  word.type_failure = failure_of(g, word.answered, "no answer");
  record_reads(g);
  v = manufacturer_access_word(g, kFirmwareSub, 1);
  word.firmware_answered = v != -1;
  word.firmware = static_cast<uint16_t>(v);
  word.firmware_failure = failure_of(g, word.firmware_answered, "no answer");

  // The reports show the DeviceType bytes 1, 0 and the version bytes 2, 3.
  IdAnswer& md = id.routes[kRouteManufacturerData];
  record_reads(g);
  int n = manufacturer_access_read(g, kDeviceTypeSub, kManufacturerData);
  md.answered = n >= 2;
  md.device_type = static_cast<uint16_t>(word_low_first(data, 0));
  md.type_failure = failure_of(g, md.answered, "too short");
  record_reads(g);
  n = manufacturer_access_read(g, kFirmwareSub, kManufacturerData);
  md.firmware_answered = n >= 4;
  md.firmware = static_cast<uint16_t>(word_high_first(data, 2));
  md.firmware_failure = failure_of(g, md.firmware_answered, "too short");

  IdAnswer& mba = id.routes[kRouteBlockAccess];
  const char* fault = nullptr;
  record_reads(g);
  n = block_access(g, kDeviceTypeSub, &fault);
  mba.answered = n >= 2;
  mba.device_type = static_cast<uint16_t>(word_low_first(data, 0));
  mba.type_failure = failure_of(g, mba.answered, n >= 0 ? "too short" : fault);
  record_reads(g);
  n = block_access(g, kFirmwareSub, &fault);
  mba.firmware_answered = n >= 4;
  mba.firmware = static_cast<uint16_t>(word_high_first(data, 2));
  mba.firmware_failure = failure_of(g, mba.firmware_answered, n >= 0 ? "too short" : fault);
}

void read_names(Gauge& g, GaugeIdentity& id) {
  uint8_t data[256];
  for (int i = 0; i < kIdNames; ++i) {
    record_reads(g);
    const int n = read_block(g.bus, static_cast<uint8_t>(kFirstName + i), data);
    sleep_ms(3);
    id.name_answered[i] = n >= 0;
    id.name_failure[i] = failure_of(g, n >= 0, "no answer");
    const int shown = n < 0 ? 0 : (n < 32 ? n : 32);
    id.name_count[i] = shown;
    for (int k = 0; k < shown; ++k) id.name_bytes[i][k] = data[k];
    for (int k = 0; k < shown; ++k) id.names[i][k] = printable_char(data[k], '?');
    id.names[i][shown] = '\0';
  }
}

// The family and part of a DeviceType answered on a route; false when no
// family's parts know it.
bool known_type(IdRoute route, uint16_t device_type, const FamilyDescriptor** family, const char** part) {
  for (const FamilyDescriptor& f : kFamilies) {
    if (f.route != route) continue;
    for (const KnownPart& k : f.parts) {
      if (k.device_type != device_type) continue;
      *family = &f;
      *part = k.part;
      return true;
    }
  }
  return false;
}

void print_line(const char* label, const char* text) { print(" %-29s%s\n", label, text); }

void print_answer(const char* label, const IdAnswer& a) {
  char text[64];
  if (!a.answered) {
    format_to(text, sizeof text, "no answer");
  } else if (a.firmware_answered) {
    format_to(text, sizeof text, "%04X Hex, firmware %04X Hex", a.device_type, a.firmware);
  } else {
    format_to(text, sizeof text, "%04X Hex, firmware: no answer", a.device_type);
  }
  print_line(label, text);
}

}  // namespace

bool gauge_present(Gauge& g, GaugeIdentity& id, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sleep_ms(kPresenceAttemptWaitMs);
    const int charge = presence_reads(g.bus, nullptr);
    if (charge != -1) {
      id.charge = charge;
      return true;
    }
  }
  return false;
}

void identify_gauge(Gauge& g, GaugeIdentity& id) {
  read_routes(g, id);
  read_names(g, id);
  tell_family(id);
}

void tell_family(GaugeIdentity& id) {
  id.family = nullptr;
  id.part = nullptr;
  id.told_by = -1;
  const IdAnswer& mba = id.routes[kRouteBlockAccess];
  if (mba.answered) {
    // Any echoed answer through ManufacturerBlockAccess is that route's
    // family; its parts only name the part.
    for (const FamilyDescriptor& f : kFamilies)
      if (f.route == kRouteBlockAccess && !id.family) id.family = &f;
    const FamilyDescriptor* family = nullptr;
    if (known_type(kRouteBlockAccess, mba.device_type, &family, &id.part)) id.family = family;
    id.told_by = kRouteBlockAccess;
    return;
  }
  for (IdRoute route : {kRouteManufacturerData, kRouteWord}) {
    const IdAnswer& a = id.routes[route];
    if (a.answered && known_type(route, a.device_type, &id.family, &id.part)) {
      id.told_by = route;
      return;
    }
  }
  if (!id.name_answered[kDeviceName]) return;
  for (const FamilyDescriptor& f : kFamilies) {
    for (const char* prefix : f.name_prefixes) {
      if (begins_with_any_case(id.names[kDeviceName], prefix)) {
        id.family = &f;
        id.told_by = kIdRoutes;
        return;
      }
    }
  }
}

void print_identity(const GaugeIdentity& id, const char* bridge) {
  print_line("Bridge:", bridge);
  char text[160];
  if (id.charge > 100) {
    format_to(text, sizeof text, "%d, above 100 %%: the gauge may be in boot ROM", id.charge);
  } else {
    format_to(text, sizeof text, "%d %%", id.charge);
  }
  print_line("RelativeStateOfCharge:", text);
  for (int r = 0; r < kIdRoutes; ++r) print_answer(kRouteLabels[r], id.routes[r]);
  for (int i = 0; i < kIdNames; ++i) print_line(kNameLabels[i], id.name_answered[i] ? id.names[i] : "no answer");

  if (!id.family) {
    print_line("Family:", "cannot tell: no DeviceType of a known family, and no family in the DeviceName");
    print_line("Report:", "none known to fit");
    return;
  }
  if (id.part) {
    format_to(text, sizeof text, "%s (%s), told by %s", id.family->told_name, id.part, kRouteTold[id.told_by]);
  } else {
    format_to(text, sizeof text, "%s, told by %s", id.family->told_name, kRouteTold[id.told_by]);
  }
  print_line("Family:", text);
  format_to(text, sizeof text, "menu item %c, %s (zellora --run %c)", id.family->menu_key, id.family->menu_label,
            id.family->menu_key);
  print_line("Report:", text);
}

void record_identity(const GaugeIdentity& id, const RecordSink& sink) {
  static constexpr const char* kRouteKeys[kIdRoutes] = {"word_0x00", "block_0x23", "block_0x44"};
  static constexpr const char* kNameKeys[kIdNames] = {"manufacturer_name", "device_name", "device_chemistry"};
  sink.section(sink.ctx, "identification");
  auto tell = [&](const Record& r) { sink.record(sink.ctx, r); };
  Record charge;
  charge.key = "relative_state_of_charge";
  charge.has_word = charge.has_number = true;
  charge.word = static_cast<unsigned>(id.charge) & 0xFFFF;
  charge.number = id.charge;
  charge.unit = "%";
  tell(charge);
  // A word as read, or why there is none.
  auto answer = [&](const char* key, bool answered, uint16_t word, const ReadFailure& failure) {
    Record r;
    r.key = key;
    r.has_word = answered;
    r.word = word;
    if (!answered) record_failure(r, failure);
    tell(r);
  };
  char keys[kIdRoutes][2][32];
  for (int r = 0; r < kIdRoutes; ++r) {
    const IdAnswer& a = id.routes[r];
    format_to(keys[r][0], sizeof keys[r][0], "device_type_%s", kRouteKeys[r]);
    format_to(keys[r][1], sizeof keys[r][1], "firmware_%s", kRouteKeys[r]);
    answer(keys[r][0], a.answered, a.device_type, a.type_failure);
    if (a.answered) answer(keys[r][1], a.firmware_answered, a.firmware, a.firmware_failure);
  }
  for (int i = 0; i < kIdNames; ++i) {
    // As the reports record a name: its bytes, and them as text.
    Record name;
    name.key = kNameKeys[i];
    char text[33];
    if (id.name_answered[i]) {
      const int count = id.name_count[i];
      for (int k = 0; k < count; ++k) text[k] = printable_char(id.name_bytes[i][k], '.');
      text[count] = '\0';
      name.bytes = id.name_bytes[i];
      name.byte_count = static_cast<size_t>(count);
      name.text = text;
    } else {
      record_failure(name, id.name_failure[i]);
    }
    tell(name);
  }
  Record family;
  family.key = "family";
  family.text = id.family ? id.family->told_name : "unknown";
  tell(family);
  if (id.part) {
    Record part;
    part.key = "part";
    part.text = id.part;
    tell(part);
  }
  if (id.family) {
    static constexpr const char* kToldBy[] = {"device_type_word_0x00", "device_type_block_0x23",
                                              "device_type_block_0x44", "device_name"};
    Record told;
    told.key = "told_by";
    told.text = id.told_by >= 0 && id.told_by <= kIdRoutes ? kToldBy[id.told_by] : "unknown";
    tell(told);
    char item[2] = {id.family->menu_key, '\0'};
    Record report;
    report.key = "report_item";
    report.text = item;
    tell(report);
  }
}

}  // namespace zl
