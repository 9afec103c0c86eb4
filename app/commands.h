// The commands around the menu: listing the bridges, identifying the gauge,
// and the header line of the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/session.h"
#include "reports/identify.h"
#include "service/service.h"

namespace zl {

// --list: every CP2112 the bridge calls see (the --bridge selection
// applied) with its hidraw path, serial number and release, opened once to
// tell whether it can be and why not; with i2c_adapters, Linux's i2c
// adapters too (their nodes only opened). Returns the exit code: 0, or 3
// when none is found.
int list_bridges(const char* selection, bool i2c_adapters);
// --list --json: the same as one JSON document.
int list_json(const char* selection, bool i2c_adapters);

struct GaugeIdentity;

// The probes of --identify without a screen: one search for the bridge, a
// short presence check, the identification reads. False when no bridge or
// no gauge answered: told on standard error for `who` (the option), the
// bridge closed.
bool identify_probe(Session& s, GaugeIdentity& id, const char* who);

// --identify: one search for the bridge and a short presence check, both
// without a screen, then the identification reads and their findings.
// Returns 0 when the family is known, 3 when no bridge or gauge answers,
// 4 when the gauge answers but its family cannot be told.
int identify_command(Session& s);

// The same probes telling nothing: what answered, for a caller that looks
// again. A bridge found stays open (the caller closes it), so that a gauge
// that does not answer can be told with the bridge it was looked for on.
enum class ProbeFound : uint8_t { kNoBridge, kNoGauge, kPack };
ProbeFound identify_look(Session& s, GaugeIdentity& id);

// A service action (--state, --unseal, ...): the probes, then the action;
// returns the exit code.
int service_command(Session& s, const ServiceRequest& request);

// One line on standard error for a bridge or gauge that does not answer,
// with the hints of --list, or for a bridge lost during the run. `who`:
// the option the line is about ("--run"), or nullptr for the menu.
void tell_no_bridge(const Session& s, const char* who);
void tell_no_gauge(const Session& s, const char* who);
void tell_lost(const Session& s, const char* who);

// --run with --json: each item runs with its page kept off the output and
// its records collected, then written as one JSON document on a line of
// standard output. Call before run_items.
void json_items(Session& s, bool show_keys);

// With --json: the pages kept off the output, where the document goes; the
// --log record still takes them.
void pages_off_output();
// A document's bridge fields: the bridge's serial number, or the i2c
// adapter in use (while it is open).
struct JsonReport;
void json_bridge_serial(const Session& s, JsonReport& report);
// A JSON document on a line of its own on standard output.
void write_json_line(std::string text);

// --identify --json: the findings as one JSON document.
int identify_json(Session& s, bool show_keys);

// The bridge in use as a record names it: "PATH, serial S", with the
// simulated pack when the simulator stands in, or "none open".
size_t describe_bridge(const Session& s, char* dst, size_t size);

// The record's header line (a RecordHeader; ctx is the Session): date and
// time, the bridge, the program version and build.
size_t record_header(char* dst, size_t size, void* session);

}  // namespace zl
