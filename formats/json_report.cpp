/*
 * Turns the records of one menu item into a single JSON document. json_report_begin lays down the
 * top-level fields and hooks three callbacks into a sink; records sent to that sink land in doc
 * under the section named last, so a section must be announced before its records. The setter,
 * list and append functions write top-level fields beside the sections, and json_report_text
 * serialises whatever has been gathered so far. The ordered JSON type keeps fields in the order
 * they were first inserted.
 */
#include "formats/json_report.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zl {

using Json = nlohmann::ordered_json;

// sink's context points back at this object, so it has to stay at one address for as long as the
// sink is in use; a copy's sink would still feed the original.
struct JsonReport {
  JsonRun run;
  Json doc;
  std::string section = "standard";
  RecordSink sink{};
};

namespace {

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

std::string trimmed_flag(const char* name) {
  while (*name == ' ') ++name;
  std::string out = name;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void on_section(void* ctx, const char* name) { static_cast<JsonReport*>(ctx)->section = name; }

void on_record(void* ctx, const Record& r) {
  JsonReport& report = *static_cast<JsonReport*>(ctx);
  Json& section = report.doc["sections"][report.section];
  std::string key = json_key(r);
  // A repeated key gets a number rather than overwriting the earlier row: voltage, voltage_2,
  // voltage_3.
  for (int n = 2; section.contains(key); ++n) key = json_key(r) + "_" + std::to_string(n);
  Json row = Json::object();
  if (r.label) row["label"] = json_label(r.label);
  if (r.fault && !r.error) {
    row["error"] = {{"answer", r.fault}};
    section[key] = row;
    return;
  }
  if (r.error) {
    // An error entry can hold a call that itself succeeded: status is then 0 and the s0 field, 3
    // as in HID_SMBUS_S0_ERROR, tells that the transfer failed.
    Json error = {{"call", call_site_name(r.error->site)}, {"status", r.error->ok() ? 0 : r.error->status}};
    if (r.error->ok() && r.error->s0_error) error["s0"] = 3;
    // An i2c adapter's call: the system's error number and its reason.
    if (!r.error->ok() && i2c_site(r.error->site)) {
      error["errno"] = r.error->error;
      error["reason"] = r.error->error ? std::strerror(r.error->error) : "short transfer";
    }
    row["error"] = error;
    section[key] = row;
    return;
  }
  // Tested after the errors, so a failed read of a key still reports its error. Returning here
  // also keeps value, unit and flags out, which could give the key away.
  if (r.secret && !report.run.show_keys) {
    row["raw"] = "(hidden)";
    section[key] = row;
    return;
  }
  if (r.has_word) row["raw"] = r.word;
  else if (r.bytes) row["raw"] = hex_bytes(r.bytes, r.byte_count);
  // A text read from the pack (it has its bytes) stays as read; the page's
  // own texts lose the spaces that place them on the page.
  if (r.text) row["value"] = r.bytes || r.text[0] != ' ' ? std::string(r.text) : trimmed_flag(r.text);
  else if (r.has_number) {
    // Whole numbers as integers; others (temperatures) as decimals.
    const auto whole = static_cast<long long>(r.number);
    // The round trip through long long finds fractions: 25.0 is stored as 25, while 25.5 truncates
    // to 25, differs and stays a decimal.
    if (static_cast<double>(whole) == r.number) row["value"] = whole;
    else row["value"] = r.number;
  }
  if (r.unit) row["unit"] = r.unit;
  if (r.flags) {
    Json flags = Json::array();
    for (size_t i = 0; i < r.flag_count; ++i) flags.push_back(trimmed_flag(r.flags[i]));
    row["flags"] = flags;
  }
  section[key] = row;
}

void on_seal_state(void* ctx, int state, const char* how) {
  static constexpr const char* kStates[] = {"sealed", "unsealed", "full_access"};
  JsonReport& report = *static_cast<JsonReport*>(ctx);
  if (state < 0 || state > 2) return;
  report.doc["seal_state"] = kStates[state];
  report.doc["sections"]["seal_state"] = {{"state", kStates[state]}, {"read", how}};
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  const std::tm* got = std::gmtime(&now);
  if (!got) return "";
  // gmtime returns shared static storage, so the result is copied out at once.
  utc = *got;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string json_label(const char* label) {
  std::string out;
  bool space = false;
  for (const char* c = label; *c; ++c) {
    if (*c == '.' && (c[1] == '.' || (c > label && c[-1] == '.'))) continue;  // padding dots
    if (*c == ' ') {
      // The blank is held back until another character follows, so runs shrink to one and none
      // leads. "Voltage ..... :" becomes "Voltage :" here and "Voltage" after the final trim.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += *c;
  }
  while (!out.empty() && (out.back() == ':' || out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string json_key(const Record& r) {
  if (r.key) return r.key;
  const std::string label = r.label ? json_label(r.label) : "value";
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '(') ++depth;
    if (c == ')') {
      --depth;
      continue;
    }
    // Text inside parentheses is dropped, nested ones included: "Voltage (0x09)" gives voltage_
    // and, once trimmed, voltage.
    if (depth > 0) continue;
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (!alnum) {
      if (!out.empty() && out.back() != '_') out += '_';
      continue;
    }
    // A word boundary inside CamelCase: aB, or the last capital of an
    // abbreviation before a lower-case letter (PFStatus: pf_status).
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper && i > 0 && !out.empty() && out.back() != '_') {
      const char before = label[i - 1];
      const char after = i + 1 < label.size() ? label[i + 1] : '\0';
      if (std::islower(static_cast<unsigned char>(before)) ||
          (std::isupper(static_cast<unsigned char>(before)) && std::islower(static_cast<unsigned char>(after))))
        out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out == "chemisry_id") out = "chemistry_id";  // the page's own spelling
  return out.empty() ? "value" : out;
}

// Defined here because the header only declares JsonReport, and delete needs the complete type to
// run its destructor.
void JsonReportFree::operator()(JsonReport* report) const { delete report; }

JsonReportPtr json_report_begin(const JsonRun& run, const char* item) {
  JsonReportPtr report(new JsonReport);
  report->run = run;
  report->doc["version"] = run.version;
  report->doc["build"] = run.build;
  report->doc["time"] = utc_now();
  report->doc["item"] = item;
  // The nulls reserve these places in the output order and keep the fields present when nothing
  // sets them.
  report->doc["bridge_serial"] = nullptr;
  report->doc["family"] = nullptr;
  report->doc["seal_state"] = nullptr;
  report->doc["sections"] = Json::object();
  // Moving the returned pointer does not move the report, so this context stays valid until the
  // report is freed.
  report->sink = RecordSink{on_section, on_record, on_seal_state, report.get()};
  return report;
}

const RecordSink* json_report_sink(JsonReport& report) { return &report.sink; }

void json_report_set(JsonReport& report, const char* field, const char* text) {
  if (text) report.doc[field] = text;
  else report.doc[field] = nullptr;
}

void json_report_set(JsonReport& report, const char* field, long long number) { report.doc[field] = number; }

void json_report_flag(JsonReport& report, const char* field, bool flag) { report.doc[field] = flag; }

namespace {

Json object_of(const JsonField* fields, size_t count) {
  Json out = Json::object();
  for (size_t i = 0; i < count; ++i) {
    const JsonField& f = fields[i];
    switch (f.kind) {
      case JsonField::kText: out[f.name] = f.text ? Json(f.text) : Json(nullptr); break;
      case JsonField::kNumber: out[f.name] = f.number; break;
      case JsonField::kFlag: out[f.name] = f.flag; break;
      case JsonField::kReal: out[f.name] = f.real; break;
    }
  }
  return out;
}

}  // namespace

void json_report_object(JsonReport& report, const char* field, const JsonField* fields, size_t count) {
  report.doc[field] = object_of(fields, count);
}

void json_report_list(JsonReport& report, const char* field) {
  // contains comes first because indexing would insert the field as null. A field holding anything
  // but an array, null included, is replaced by an empty one.
  if (!report.doc.contains(field) || !report.doc[field].is_array()) report.doc[field] = Json::array();
}

void json_report_append(JsonReport& report, const char* field, const JsonField* fields, size_t count) {
  json_report_list(report, field);
  report.doc[field].push_back(object_of(fields, count));
}

void json_report_append(JsonReport& report, const char* field, const char* text) {
  json_report_list(report, field);
  report.doc[field].push_back(text ? Json(text) : Json(nullptr));
}

std::string json_report_text(const JsonReport& report) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw; text
  // read from a pack need not be valid UTF-8.
  return report.doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zl
