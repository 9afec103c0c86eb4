// What a service action did, collected where every action passes (the
// write path, the state reads, the kit's pack line, refusals, stops,
// warnings and files) so that the actions' bodies need not tell it twice:
// the --json document of the action, and the lines the --log record keeps
// beside the page (refusals, the answer typed). Fixed storage: a
// restore's 256 row writes fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/gauge_state.h"
#include "service/service.h"

namespace zl {

constexpr size_t kMaxActionWrites = 320;
constexpr size_t kMaxActionFiles = 8;
constexpr size_t kMaxActionNotes = 4;
constexpr size_t kPageTailLines = 24;

struct ActionWrite {
  uint8_t command = 0;
  bool word = false;
  uint8_t bytes[40] = {};  // after the command code, low byte first
  uint8_t count = 0;
  char what[48] = {};
  bool secret = false;
  enum Outcome : uint8_t { kSent, kFailed, kShown } outcome = kSent;
};

struct ActionFile {
  const char* role = "";  // "backup", "as_it_was", "readout"
  char path[600] = {};
};

struct ActionRecord {
  // The pack, as the action's pack line shows it.
  bool serial_read = false;
  char serial_number[16] = {};
  // The state as read before the first write went out, and after it:
  // the parts read (StatePart bits) merged in each.
  GaugeStatus before;
  GaugeStatus after;
  unsigned before_parts = 0;
  unsigned after_parts = 0;
  int sent = 0;  // writes that went out to the gauge
  ActionWrite writes[kMaxActionWrites];
  size_t write_count = 0;
  size_t writes_left_out = 0;
  ActionFile files[kMaxActionFiles];
  size_t file_count = 0;
  char refusals[kMaxActionNotes][512] = {};
  size_t refusal_count = 0;
  char warnings[kMaxActionNotes][512] = {};
  size_t warning_count = 0;
  bool stopped = false;
  char stop[1400] = {};  // the stop's account, as printed
  // The page's last lines (the verdict is read from them) and the line
  // being written.
  char tail[kPageTailLines][256] = {};
  size_t tail_count = 0;  // lines kept, the last at (tail_count - 1) % kPageTailLines
  char open[256] = {};
  size_t open_len = 0;
};

// Back to nothing collected.
void action_record_clear(ActionRecord& record);

// The collecting points; each does nothing without a record (nullptr).
void note_write(ActionRecord* r, uint8_t command, bool word, const uint8_t* data, size_t n, const char* what,
                bool secret, ActionWrite::Outcome outcome);
void note_state(ActionRecord* r, unsigned parts, const GaugeStatus& st);
void note_serial(ActionRecord* r, const char* serial);  // nullptr: it did not answer
void note_refusal(ActionRecord* r, const char* reason);
void note_warning(ActionRecord* r, const char* text);
void note_stop(ActionRecord* r, const char* account);
void note_file(ActionRecord* r, const char* role, const char* path);

// The page as the console writes it (a ConsoleSink; ctx: the ActionRecord):
// its last lines are kept for the verdict.
void action_record_page(const char* bytes, size_t n, void* ctx);

// How the action ended, as the document states it.
struct ActionVerdict {
  const char* result;   // "done", "not_done", "refused", "stopped"
  int exit_code;
  const char* meaning;  // what the exit code means
};

// The action's JSON document, on one line.
std::string action_document(const ActionRecord& record, const GaugeIdentity& id, const ServiceRequest& request,
                            const ServiceContext& context, const ActionVerdict& verdict);

// The verdict's result word for how the action ended.
const char* verdict_result(const ActionRecord& record, ServiceResult result);

}  // namespace zl
