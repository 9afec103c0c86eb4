// The JSON renderer of the records: one document per menu item run, with
// the run's identity (program version, UTC time, bridge serial, family,
// seal state) and the item's records grouped by section. Security keys are
// left out unless asked for. The schema is in docs/json.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "reports/records.h"

namespace zl {

struct JsonReport;
struct JsonReportFree {
  void operator()(JsonReport* report) const;
};
using JsonReportPtr = std::unique_ptr<JsonReport, JsonReportFree>;

struct JsonRun {
  const char* version = "";
  const char* build = "";
  bool show_keys = false;  // the gauge's security keys in the clear
};

// A document for one item; its sink collects the item's records.
JsonReportPtr json_report_begin(const JsonRun& run, const char* item);
const RecordSink* json_report_sink(JsonReport& report);

// The run's facts, set when known.
void json_report_set(JsonReport& report, const char* field, const char* text);
void json_report_set(JsonReport& report, const char* field, long long number);
void json_report_flag(JsonReport& report, const char* field, bool flag);

// A field of an object the document holds beside its sections (a service
// action's pack, writes, verdict): a text (nullptr: null), a number or a flag.
// A number may have a fraction (kReal).
struct JsonField {
  enum Kind : uint8_t { kText, kNumber, kFlag, kReal };
  const char* name;
  Kind kind = kText;
  const char* text = nullptr;
  long long number = 0;
  bool flag = false;
  double real = 0;
};
constexpr JsonField json_text(const char* name, const char* text) { return {name, JsonField::kText, text, 0, false, 0}; }
constexpr JsonField json_number(const char* name, long long n) { return {name, JsonField::kNumber, nullptr, n, false, 0}; }
constexpr JsonField json_flag(const char* name, bool flag) { return {name, JsonField::kFlag, nullptr, 0, flag, 0}; }
constexpr JsonField json_real(const char* name, double v) { return {name, JsonField::kReal, nullptr, 0, false, v}; }

// The object of these fields at `field`; an empty array at `field` (kept
// when it holds entries already), then an object or a text appended to it.
void json_report_object(JsonReport& report, const char* field, const JsonField* fields, size_t count);
void json_report_list(JsonReport& report, const char* field);
void json_report_append(JsonReport& report, const char* field, const JsonField* fields, size_t count);
void json_report_append(JsonReport& report, const char* field, const char* text);
// The whole document, on one line.
std::string json_report_text(const JsonReport& report);

// A record's key as the JSON names it: its own, or one made from the label
// (snake_case, without padding, dots and parenthesised codes).
std::string json_key(const Record& record);
// A label without the page's padding.
std::string json_label(const char* label);

}  // namespace zl
