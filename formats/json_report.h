// The JSON renderer of the records: one document per menu item run, with
// the run's identity (program version, UTC time, bridge serial, family,
// seal state) and the item's records grouped by section. Security keys are
// left out unless asked for. The schema is in docs/json.md.
#pragma once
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
// The whole document, on one line.
std::string json_report_text(const JsonReport& report);

// A record's key as the JSON names it: its own, or one made from the label
// (snake_case, without padding, dots and parenthesised codes).
std::string json_key(const Record& record);
// A label without the page's padding.
std::string json_label(const char* label);

}  // namespace zl
