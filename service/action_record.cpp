#include "service/action_record.h"

#include <cstring>

#include "formats/json_report.h"
#include "platform/console.h"
#include "platform/text.h"

namespace zl {
namespace {

// The lines that open a verdict on the page: the verdict is read from the
// last of them to the page's end (a stop or a refusal is noted apart).
constexpr const char* kVerdictOpeners[] = {
    "Done",
    "Not done",
    "Not confirmed",
    "Not taken",
    "Dry run: nothing",
    "Nothing was written",
    "The pack is already",
    "The pack's data flash already",
    "PFStatus shows no",
    "Backup written",
    "The backup",
    "The readout could not",
    "BatteryStatus did not show",
};

const char* opening(const char* line) {
  while (*line == ' ') ++line;
  return line;
}

bool opens_verdict(const char* line) {
  const char* text = opening(line);
  for (const char* opener : kVerdictOpeners)
    if (std::strncmp(text, opener, std::strlen(opener)) == 0) return true;
  return false;
}

// The page line kept `back` lines before the last (0: the last).
const char* tail_line(const ActionRecord& r, size_t back) {
  return r.tail[(r.tail_count - 1 - back) % kPageTailLines];
}

// The verdict as the page printed it: from the last line that opens one to
// the end, one text with its line ends, without the page's margin.
std::string page_verdict(const ActionRecord& r) {
  const size_t kept = r.tail_count < kPageTailLines ? r.tail_count : kPageTailLines;
  size_t from = kept;
  for (size_t back = 0; back < kept; ++back) {
    if (opens_verdict(tail_line(r, back))) {
      from = back;
      break;
    }
  }
  std::string text;
  if (from == kept) return text;
  for (size_t back = from + 1; back-- > 0;) {
    if (!text.empty()) text += '\n';
    text += opening(tail_line(r, back));
  }
  return text;
}

GaugeStatus& state_slot(ActionRecord& r, unsigned*& parts) {
  parts = r.sent ? &r.after_parts : &r.before_parts;
  return r.sent ? r.after : r.before;
}

void keep(char* dst, size_t size, const char* text) { format_to(dst, size, "%s", text ? text : ""); }

void hex_text(const uint8_t* bytes, size_t n, std::string& out) {
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    format_to(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
}

}  // namespace

void action_record_clear(ActionRecord& r) {
  r.serial_read = false;
  r.serial_number[0] = '\0';
  r.before = GaugeStatus{};
  r.after = GaugeStatus{};
  r.before_parts = r.after_parts = 0;
  r.sent = 0;
  r.write_count = r.writes_left_out = 0;
  r.file_count = r.refusal_count = r.warning_count = 0;
  r.stopped = false;
  r.stop[0] = '\0';
  r.tail_count = 0;
  r.open_len = 0;
}

void note_write(ActionRecord* r, uint8_t command, bool word, const uint8_t* data, size_t n, const char* what,
                bool secret, ActionWrite::Outcome outcome) {
  if (!r) return;
  if (outcome != ActionWrite::kShown) ++r->sent;
  if (r->write_count >= kMaxActionWrites) {
    ++r->writes_left_out;
    return;
  }
  ActionWrite& w = r->writes[r->write_count++];
  w.command = command;
  w.word = word;
  w.count = static_cast<uint8_t>(n < sizeof w.bytes ? n : sizeof w.bytes);
  std::memcpy(w.bytes, data, w.count);
  keep(w.what, sizeof w.what, what);
  w.secret = secret;
  w.outcome = outcome;
}

void note_state(ActionRecord* r, unsigned parts, const GaugeStatus& st) {
  if (!r) return;
  unsigned* mask = nullptr;
  GaugeStatus& to = state_slot(*r, mask);
  if (parts & kPartSeal) {
    to.seal = st.seal;
    to.operation_status = st.operation_status;
    to.seal_failure = st.seal_failure;
  }
  if (parts & kPartPf) {
    to.pf_known = st.pf_known;
    to.pf_failure = st.pf_failure;
    std::memcpy(to.pf, st.pf, sizeof to.pf);
  }
  if (parts & kPartSafety) {
    to.safety_known = st.safety_known;
    to.safety_failure = st.safety_failure;
    std::memcpy(to.safety, st.safety, sizeof to.safety);
  }
  if (parts & kPartBattery) {
    to.battery_known = st.battery_known;
    to.battery_failure = st.battery_failure;
    to.battery_status = st.battery_status;
  }
  if (parts & kPartVoltage) {
    to.voltage_known = st.voltage_known;
    to.voltage_failure = st.voltage_failure;
    to.voltage = st.voltage;
  }
  *mask |= parts;
}

void note_serial(ActionRecord* r, const char* serial) {
  if (!r) return;
  r->serial_read = serial != nullptr;
  keep(r->serial_number, sizeof r->serial_number, serial);
}

void note_refusal(ActionRecord* r, const char* reason) {
  if (!r || r->refusal_count >= kMaxActionNotes) return;
  keep(r->refusals[r->refusal_count++], sizeof r->refusals[0], reason);
}

void note_warning(ActionRecord* r, const char* text) {
  if (!r || r->warning_count >= kMaxActionNotes) return;
  keep(r->warnings[r->warning_count++], sizeof r->warnings[0], text);
}

void note_stop(ActionRecord* r, const char* account) {
  if (!r) return;
  r->stopped = true;
  keep(r->stop, sizeof r->stop, account);
}

void note_file(ActionRecord* r, const char* role, const char* path) {
  if (!r || r->file_count >= kMaxActionFiles) return;
  ActionFile& f = r->files[r->file_count++];
  f.role = role;
  keep(f.path, sizeof f.path, path);
}

void action_record_page(const char* bytes, size_t n, void* ctx) {
  ActionRecord& r = *static_cast<ActionRecord*>(ctx);
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      r.open_len = 0;  // a line drawn again in place
    } else if (c == '\n') {
      char* line = r.tail[r.tail_count % kPageTailLines];
      std::memcpy(line, r.open, r.open_len);
      line[r.open_len] = '\0';
      ++r.tail_count;
      r.open_len = 0;
    } else if (r.open_len + 1 < sizeof r.open) {
      r.open[r.open_len++] = c;
    }
  }
}

const char* verdict_result(const ActionRecord& record, ServiceResult result) {
  switch (result) {
    case ServiceResult::kDone: return "done";
    case ServiceResult::kRefused:
    case ServiceResult::kUnknownGauge: return "refused";
    case ServiceResult::kNotConfirmed: return record.stopped ? "stopped" : "not_done";
    case ServiceResult::kInterrupted: return "interrupted";
    case ServiceResult::kLost:
    case ServiceResult::kNoAnswer: break;
  }
  return "stopped";
}

std::string action_document(const ActionRecord& r, const GaugeIdentity& id, const ServiceRequest& request,
                            const ServiceContext& context, const ActionVerdict& verdict) {
  const char* option = service_option(request.action);
  JsonReportPtr report =
      json_report_begin(JsonRun{context.version, context.build, request.show_keys}, option + 2);
  const FamilyDescriptor* f = id.family;
  json_report_set(*report, "family", f ? f->name : nullptr);
  if (context.bridge_serial[0]) json_report_set(*report, "bridge_serial", context.bridge_serial);
  if (context.i2c_bus) {
    json_report_set(*report, "i2c_bus", context.i2c_bus);
    json_report_set(*report, "i2c_name", context.i2c_name ? context.i2c_name : "");
  }
  const RecordSink& sink = *json_report_sink(*report);
  if (f && request.action == ServiceAction::kState) {
    if (r.before_parts) record_gauge_status(*f, r.before, sink, "state", kAllParts);
  } else if (f) {
    if (r.before_parts) record_gauge_status(*f, r.before, sink, "before", r.before_parts);
    if (r.after_parts) record_gauge_status(*f, r.after, sink, "after", r.after_parts);
  }
  json_report_flag(*report, "dry_run", request.dry_run);

  // The name by the rule of every name string in the documents.
  char device_name[sizeof id.name_bytes[kDeviceName] + 1] = {};
  for (int k = 0; k < id.name_count[kDeviceName]; ++k)
    device_name[k] = printable_char(id.name_bytes[kDeviceName][k], '.');
  const JsonField pack[] = {
      json_text("family", f ? f->name : nullptr),
      json_text("part", id.part),
      json_text("device_name", id.name_answered[kDeviceName] ? device_name : nullptr),
      json_text("serial_number", r.serial_read ? r.serial_number : nullptr),
      json_text("bridge", context.bridge),
  };
  json_report_object(*report, "pack", pack, sizeof pack / sizeof pack[0]);

  json_report_list(*report, "writes");
  for (size_t i = 0; i < r.write_count; ++i) {
    const ActionWrite& w = r.writes[i];
    static constexpr const char* kOutcomes[] = {"sent", "failed", "shown"};
    char command[8];
    format_to(command, sizeof command, "0x%02X", w.command);
    std::string bytes;
    if (w.secret && !request.show_keys) bytes = "(hidden)";
    else hex_text(w.bytes, w.count, bytes);
    const JsonField fields[] = {
        json_text("command", command),
        json_text("kind", w.word ? "word" : "block"),
        json_text("bytes", bytes.c_str()),
        json_text("what", w.what),
        json_text("outcome", kOutcomes[w.outcome]),
    };
    json_report_append(*report, "writes", fields, sizeof fields / sizeof fields[0]);
  }
  if (r.writes_left_out) json_report_set(*report, "writes_left_out", static_cast<long long>(r.writes_left_out));

  json_report_list(*report, "refusals");
  for (size_t i = 0; i < r.refusal_count; ++i) json_report_append(*report, "refusals", r.refusals[i]);
  json_report_list(*report, "warnings");
  for (size_t i = 0; i < r.warning_count; ++i) json_report_append(*report, "warnings", r.warnings[i]);
  json_report_list(*report, "files");
  for (size_t i = 0; i < r.file_count; ++i) {
    const JsonField fields[] = {json_text("role", r.files[i].role), json_text("path", r.files[i].path)};
    json_report_append(*report, "files", fields, sizeof fields / sizeof fields[0]);
  }

  std::string text;
  if (r.stopped) text = r.stop;
  else if (std::strcmp(verdict.result, "refused") == 0 && r.refusal_count) text = r.refusals[r.refusal_count - 1];
  else text = page_verdict(r);
  const JsonField fields[] = {
      json_text("result", verdict.result),
      json_text("text", text.empty() ? nullptr : text.c_str()),
      json_number("exit_code", verdict.exit_code),
      json_text("meaning", verdict.meaning),
  };
  json_report_object(*report, "verdict", fields, sizeof fields / sizeof fields[0]);
  return json_report_text(*report);
}

}  // namespace zl
