// Data-flash backup and restore (bq40z50): 0x4000..0x5FFF in 256 rows of
// 32 bytes through ManufacturerBlockAccess. The backup is plain text: a
// header of "name: value" lines, one line per row ("4000: 0A 1B ..."), and
// the SHA-256 of every line above it, each ending in a line feed, so that
// an edited header fails as an edited row does. Files written before that
// hold the SHA-256 of the 8192 bytes in address order: they still read,
// their header unchecked.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/console.h"
#include "platform/digest.h"
#include "platform/safe_stop.h"
#include "reports/status_registers.h"
#include "service/action_kit.h"
#include "service/action_record.h"

namespace zl {
namespace {

constexpr unsigned kFirst = 0x4000;
constexpr unsigned kRows = 256;
constexpr unsigned kRowBytes = 32;
constexpr unsigned kImageBytes = kRows * kRowBytes;
constexpr uint8_t kRowAnswer = 2 + kRowBytes;  // the address echoed, then the row
constexpr unsigned kRowWriteMs = 20;           // a row's flash write before it is read back
constexpr char kTitle[] = "# Zellora data-flash backup";

struct Signature {
  const char* name;
  uint16_t sub;
};
constexpr Signature kSignatures[] = {
    {"signature_static", 0x0005},
    {"signature_static_chemistry", 0x0008},
    {"signature_all", 0x0009},
};

// What a backup file holds besides the rows.
struct Header {
  char family[32] = {};
  char device_type[8] = {};
  char firmware[8] = {};
  char serial_number[8] = {};
  bool header_checked = true;  // false: an older file, whose checksum covers the rows alone
};

struct Image {
  uint8_t bytes[kImageBytes];
};

unsigned row_address(unsigned row) { return kFirst + row * kRowBytes; }

void hex_of(const uint8_t* b, size_t n, char* dst) {
  for (size_t i = 0; i < n; ++i) std::snprintf(dst + 2 * i, 3, "%02x", b[i]);
}

bool bytes_sha256(const void* bytes, size_t n, char (&hex)[65]) {
  uint8_t digest[kSha256Size];
  const DigestPart part{static_cast<const uint8_t*>(bytes), n};
  if (!sha256(&part, 1, digest)) return false;
  hex_of(digest, kSha256Size, hex);
  return true;
}

// The older files' checksum: the image alone.
bool image_sha256(const Image& image, char (&hex)[65]) { return bytes_sha256(image.bytes, kImageBytes, hex); }

void progress(unsigned done) {
  if (!console_output_is_terminal() || console_quiet()) return;
  char bar[80];
  const unsigned filled = done * 32 / kRows;
  size_t n = 0;
  n += format_to(bar + n, sizeof bar - n, "\r [");
  for (unsigned i = 0; i < 32; ++i) bar[n++] = i < filled ? '#' : '.';
  n += format_to(bar + n, sizeof bar - n, "] %3u/%u rows%s", done, kRows, done == kRows ? "\n" : "");
  output_write(bar, n);
}

// One row: its address selected, then read in one transaction.
bool read_row(ServiceBus& sb, unsigned at, uint8_t* row) {
  uint8_t answer[kRowAnswer];
  if (!service_select_block(sb, static_cast<uint16_t>(at))) return false;
  sleep_ms(5);
  if (service_read_block(sb, kManufacturerBlockAccess, answer, kRowAnswer) < 0) return false;
  if (answer[0] != (at & 0xFF) || answer[1] != (at >> 8)) {
    sb.failed = true;  // another address echoed: the answer is not this row
    sb.failure = Outcome{};
    return false;
  }
  std::memcpy(row, answer + 2, kRowBytes);
  return true;
}

bool read_image(ServiceBus& sb, Image& image) {
  static char step[48];  // named by the account of a stop after the loop
  for (unsigned r = 0; r < kRows; ++r) {
    format_to(step, sizeof step, "reading data-flash row %04X", row_address(r));
    service_step(sb, step);
    // Reads only: a stop asked for ends them at any row.
    if (stop_requested() != StopCause::kNone) sb.interrupted = true;
    if (sb.interrupted || !read_row(sb, row_address(r), image.bytes + r * kRowBytes)) {
      if (console_output_is_terminal() && !console_quiet()) output_write("\n", 1);
      return false;
    }
    progress(r + 1);
  }
  service_step(sb, "");
  return true;
}

void pack_header(const ActionRun& run, Header& h) {
  const IdAnswer& a = run.id.routes[run.id.family->route];
  format_to(h.family, sizeof h.family, "%s", run.id.family->name);
  format_to(h.device_type, sizeof h.device_type, "%04X", a.device_type);
  if (a.firmware_answered) format_to(h.firmware, sizeof h.firmware, "%04X", a.firmware);
  else format_to(h.firmware, sizeof h.firmware, "none");
  const int serial = read_word(run.sb.g.bus, kSerialNumber);
  if (serial >= 0) format_to(h.serial_number, sizeof h.serial_number, "%04X", static_cast<unsigned>(serial));
  else format_to(h.serial_number, sizeof h.serial_number, "none");
}

// The time now in UTC as strftime's format gives it.
void utc_now(const char* format, char (&dst)[32]) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  const std::tm* got = std::gmtime(&now);
  if (got) utc = *got;
  std::strftime(dst, sizeof dst, format, &utc);
}

// The file's text.
// A "name: value" line of a file's header.
void header_field(std::string& out, const char* name, const char* value) {
  char line[256];
  format_to(line, sizeof line, "%s: %s\n", name, value);
  out += line;
}

// The header lines every file of the pack begins with: the tool, the time,
// the bridge and the pack.
void pack_fields(const ActionRun& run, const Header& h, std::string& out) {
  char when[32];
  utc_now("%Y-%m-%dT%H:%M:%SZ", when);
  char tool[128];
  format_to(tool, sizeof tool, "zellora %s (%s)", run.context.version, run.context.build);
  header_field(out, "tool", tool);
  header_field(out, "utc", when);
  header_field(out, "bridge_serial", run.context.bridge_serial[0] ? run.context.bridge_serial : "none");
  header_field(out, "family", h.family);
  header_field(out, "device_type", h.device_type);
  header_field(out, "firmware", h.firmware);
  header_field(out, "serial_number", h.serial_number);
  header_field(out, "device_name", run.id.names[kDeviceName]);
}

// The file's text; its checksum, of every line above it, in sum.
bool backup_text(const ActionRun& run, const Header& h, const Image& image, std::string& out, char (&sum)[65]) {
  char line[256];
  out = std::string(kTitle) + "\n";
  auto field = [&](const char* name, const char* value) { header_field(out, name, value); };
  pack_fields(run, h, out);
  for (const Signature& s : kSignatures) {
    record_reads(run.sb.g);
    const int n = read_register(run.sb.g, Access::BlockAccess, s.sub);
    char value[8] = "none";
    if (n >= 4 && !run.sb.g.bus.troubled)
      format_to(value, sizeof value, "%04X", word_low_first(run.sb.g.state.block, 0));
    field(s.name, value);
  }
  for (unsigned r = 0; r < kRows; ++r) {
    size_t n = format_to(line, sizeof line, "%04X:", row_address(r));
    for (unsigned i = 0; i < kRowBytes; ++i) n += format_to(line + n, sizeof line - n, " %02X", image.bytes[r * kRowBytes + i]);
    out.append(line, n);
    out += '\n';
  }
  if (!bytes_sha256(out.data(), out.size(), sum)) return false;
  field("sha256", sum);
  return true;
}

// Saves a new file whole at path (never over an existing one), through the
// action's file begun beside it. False with the system's reason in why.
bool save_new(const ActionRun& run, const char* path, const std::string& text, char* why, size_t size) {
  if (file_exists(path)) {
    format_to(why, size, "the file exists: a backup is never written over");
    return false;
  }
  if (!action_file_ready(run, path, why, size)) return false;
  if (!new_file_write(run.files.file, text.data(), text.size(), why, size) ||
      !new_file_commit(run.files.file, path, why, size)) {
    new_file_abandon(run.files.file);
    return false;
  }
  return true;
}

// A backup file read back: its header and rows, the checksum checked.
bool parse_backup(const char* path, Header& h, Image& image, char* why, size_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    format_to(why, size, "%s: %s", path, std::strerror(errno));
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20)) text.append(chunk, n);
  std::fclose(f);
  unsigned rows = 0;
  bool summed = false;
  char stated[65] = {};
  size_t at = 0;
  int line_number = 0;
  bool titled = false;
  // The lines the checksum covers, as written: each ending in a line feed
  // (one a text editor ended in CR LF too).
  std::string covered;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!summed && line.rfind("sha256: ", 0) != 0) covered += line + '\n';
    if (line_number == 1) {
      titled = line == kTitle;
      if (!titled) break;
      continue;
    }
    if (line.empty()) continue;
    if (summed) {
      format_to(why, size, "line %d: text after the sha256 line", line_number);
      return false;
    }
    unsigned address = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%4X:%n", &address, &used) == 1 && used == 5) {
      if (rows >= kRows || address != row_address(rows)) {
        format_to(why, size, "line %d: row %04X out of place (%04X expected)", line_number, address,
                  rows < kRows ? row_address(rows) : 0x6000);
        return false;
      }
      // " XX" 32 times, nothing more.
      if (line.size() != 5 + 3 * kRowBytes) {
        format_to(why, size, "line %d: a row holds 32 bytes as two hex digits each", line_number);
        return false;
      }
      for (unsigned i = 0; i < kRowBytes; ++i) {
        unsigned b = 0;
        const char* p = line.c_str() + 5 + 3 * i;
        if (p[0] != ' ' || std::sscanf(p + 1, "%2X", &b) != 1 || !std::isxdigit(static_cast<unsigned char>(p[1])) ||
            !std::isxdigit(static_cast<unsigned char>(p[2]))) {
          format_to(why, size, "line %d: a row holds 32 bytes as two hex digits each", line_number);
          return false;
        }
        image.bytes[rows * kRowBytes + i] = static_cast<uint8_t>(b);
      }
      ++rows;
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      format_to(why, size, "line %d: neither a \"name: value\" line nor a row", line_number);
      return false;
    }
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    auto keep = [&](char* dst, size_t dst_size) { format_to(dst, dst_size, "%s", value.c_str()); };
    if (name == "family") keep(h.family, sizeof h.family);
    else if (name == "device_type") keep(h.device_type, sizeof h.device_type);
    else if (name == "firmware") keep(h.firmware, sizeof h.firmware);
    else if (name == "serial_number") keep(h.serial_number, sizeof h.serial_number);
    else if (name == "sha256") {
      if (value.size() != 64) {
        format_to(why, size, "line %d: sha256 takes 64 hex digits", line_number);
        return false;
      }
      keep(stated, sizeof stated);
      summed = true;
    }
  }
  if (!titled) {
    format_to(why, size, "not a Zellora data-flash backup (its first line is not \"%s\")", kTitle);
    return false;
  }
  if (rows != kRows) {
    format_to(why, size, "%u rows of 256 (0x4000..0x5FFF)", rows);
    return false;
  }
  if (!summed) {
    format_to(why, size, "no sha256 line");
    return false;
  }
  char sum[65];
  char rows_sum[65];
  if (!bytes_sha256(covered.data(), covered.size(), sum) || !image_sha256(image, rows_sum)) {
    format_to(why, size, "the system's SHA-256 could not run");
    return false;
  }
  for (char& c : stated) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  h.header_checked = std::strcmp(sum, stated) == 0;
  if (!h.header_checked && std::strcmp(rows_sum, stated) != 0) {
    format_to(why, size, "its checksum fails: a header line or a row is not as the file was written");
    return false;
  }
  return true;
}

// "<folder of near>/zellora-<serial>-<UTC time>.txt"; without near, in
// ZELLORA_BACKUP_DIR or else the current folder.
void timed_name(const char* near, const char* serial, char* dst, size_t size) {
  if (!near) near = "";
  char in_folder[512] = {};
  if (!*near) {
    const char* dir = std::getenv("ZELLORA_BACKUP_DIR");
    if (dir && *dir) format_to(in_folder, sizeof in_folder, "%s/", dir);
    near = in_folder;
  }
  size_t folder = 0;
  for (size_t i = 0; near[i]; ++i)
    if (near[i] == '/' || near[i] == '\\') folder = i + 1;
  char when[32];
  utc_now("%Y%m%dT%H%M%SZ", when);
  // A second backup in the same second gets a number: none is written over.
  for (int n = 1; n < 100; ++n) {
    if (n == 1) format_to(dst, size, "%.*szellora-%s-%s.txt", static_cast<int>(folder), near, serial, when);
    else format_to(dst, size, "%.*szellora-%s-%s-%d.txt", static_cast<int>(folder), near, serial, when, n);
    FILE* existing = std::fopen(dst, "rb");
    if (!existing) return;
    std::fclose(existing);
  }
}

// Reads the whole data flash and saves it at path; told either way.
bool take_backup(const ActionRun& run, const char* path, Image& image) {
  ServiceBus& sb = run.sb;
  if (!read_image(sb, image)) return false;
  Header h;
  pack_header(run, h);
  std::string text;
  char why[256] = "the system's SHA-256 could not run";
  char sum[65];
  if (!backup_text(run, h, image, text, sum) || !save_new(run, path, text, why, sizeof why)) {
    print(" The backup %s could not be written: %s.\n", path, why);
    return false;
  }
  note_file(sb.record, "backup", path);
  print(" Backup written: %s (256 rows, sha256 %s)\n", path, sum);
  return true;
}

bool unsealed_for_flash(const ActionRun& run, const GaugeStatus& st, const char* what) {
  if (st.seal >= kUnsealed) return true;
  refuse(run, "%s needs the pack unsealed, and it is %s (zellora --unseal first)", what, seal_state_name(st.seal));
  return false;
}

}  // namespace

bool backup_before(const ActionRun& run, char* path, size_t size) {
  Header h;
  pack_header(run, h);
  timed_name(nullptr, h.serial_number, path, size);
  print(" Backing up the data flash first.\n");
  static Image image;
  if (take_backup(run, path, image)) {
    format_to(run.files.kept, sizeof run.files.kept, "%s", path);
    return true;
  }
  if (run.sb.failed || run.sb.interrupted) stopped(run, "as it was: nothing was written", "as it was: nothing was written");
  else print(" Nothing was written to the gauge.\n");
  return false;
}

bool readout_before(const ActionRun& run, const char* step, const std::string& values, char* path, size_t size) {
  Header h;
  pack_header(run, h);
  char name[32];
  format_to(name, sizeof name, "%s-readout", h.serial_number);
  timed_name(nullptr, name, path, size);
  std::string text = "# Zellora readout before an irreversible step (no data-flash backup can be made of this family)\n";
  pack_fields(run, h, text);
  header_field(text, "step", step);
  text += values;
  char why[256];
  if (!save_new(run, path, text, why, sizeof why)) {
    print(" The readout could not be saved to %s: %s. Nothing was written to the gauge.\n", path, why);
    return false;
  }
  note_file(run.sb.record, "readout", path);
  print(" What the step resets, as read before it, is saved in %s.\n", path);
  format_to(run.files.kept, sizeof run.files.kept, "%s", path);
  run.files.kept_readout = true;
  return true;
}

ServiceResult backup_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const ServiceTable& t = *run.id.family->service;
  if (t.backup != BackupForm::kLinear)
    return refuse(run, "no backup of a %s: %s", run.id.family->name, t.no_backup ? t.no_backup : "not supported");
  if (run.request.dry_run) return refuse(run, "a backup only reads: --dry-run is for actions that write");
  print_pack(run);
  GaugeStatus st;
  service_step(sb, "reading the seal state");
  st.seal = read_seal_state(sb);
  if (sb.failed) return stopped(run, "as it was: nothing was written");
  if (!unsealed_for_flash(run, st, "reading the data flash")) return ServiceResult::kRefused;
  if (FILE* existing = std::fopen(run.request.file, "rb")) {
    std::fclose(existing);
    return refuse(run, "%s exists: a backup is never written over", run.request.file);
  }
  static Image image;
  if (take_backup(run, run.request.file, image)) return ServiceResult::kDone;
  if (sb.failed || sb.interrupted) {
    return stopped(run, "as it was: a backup only reads (no file was written)",
                   "as it was: a backup only reads (no file was written)");
  }
  return ServiceResult::kRefused;
}

ServiceResult restore_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  if (t.backup != BackupForm::kLinear)
    return refuse(run, "no restore to a %s: %s", f.name, t.no_backup ? t.no_backup : "not supported");
  static Image wanted;
  static Image current;
  Header file;
  char why[300];
  if (!parse_backup(run.request.file, file, wanted, why, sizeof why))
    return refuse(run, "%s: %s", run.request.file, why);
  print_pack(run);
  if (!file.header_checked) {
    warn(run, "%s is in the older format, whose sha256 covers the rows alone: its header (family, DeviceType, "
              "firmware, serial number) is unchecked", run.request.file);
  }
  Header pack;
  pack_header(run, pack);
  GaugeStatus st;
  service_step(sb, "reading the state before");
  read_gauge_status(sb, st);
  if (sb.failed) return stopped(run, "as it was: nothing was written");
  print_seal_state(st, "before");
  print_protection(f, st, "before");
  print_voltage(st);
  struct Match {
    const char* what;
    const char* in_file;
    const char* in_pack;
  };
  const Match matches[] = {{"family", file.family, pack.family},
                           {"DeviceType", file.device_type, pack.device_type},
                           {"firmware version", file.firmware, pack.firmware}};
  for (const Match& m : matches)
    if (std::strcmp(m.in_file, m.in_pack) != 0)
      return refuse(run, "the backup's %s is %s, the pack's %s", m.what, m.in_file, m.in_pack);
  if (std::strcmp(file.serial_number, pack.serial_number) != 0) {
    if (!run.request.other_pack)
      return refuse(run, "the backup is of pack %s, this is pack %s (--other-pack restores it all the same)",
                    file.serial_number, pack.serial_number);
    warn(run, "the backup is of another pack (%s): its calibration and its history move with the image",
         file.serial_number);
  }
  if (st.seal < kUnsealed) return refuse(run, "the pack is %s: a restore needs it unsealed", seal_state_name(st.seal));
  if (!st.pf_known) return refuse(run, "PFStatus cannot be read, and a pack in permanent failure takes no writes");
  if (st.permanent_failure()) return refuse(run, "the pack is in permanent failure: its data flash takes no writes");
  print(" Reading the pack's data flash to compare.\n");
  if (!read_image(sb, current)) return stopped(run, "as it was: nothing was written", "as it was: nothing was written");
  unsigned differing[kRows];
  unsigned count = 0;
  for (unsigned r = 0; r < kRows; ++r)
    if (std::memcmp(current.bytes + r * kRowBytes, wanted.bytes + r * kRowBytes, kRowBytes) != 0) differing[count++] = r;
  print(" %u row%s of 256 differ%s", count, count == 1 ? "" : "s", count ? ":" : "");
  for (unsigned i = 0; i < count; ++i) print(" %04X", row_address(differing[i]));
  print("\n");
  if (count == 0) {
    print(" The pack's data flash already equals the backup: nothing was written.\n");
    return ServiceResult::kDone;
  }
  if (!confirmed(run, "Restore the data flash of")) return ServiceResult::kRefused;
  char before[600] = {};
  if (!sb.dry_run) {
    timed_name(run.request.file, pack.serial_number, before, sizeof before);
    Header h = pack;
    std::string text;
    char sum[65];
    format_to(why, sizeof why, "the system's SHA-256 could not run");
    if (!backup_text(run, h, current, text, sum) || !save_new(run, before, text, why, sizeof why)) {
      print(" The backup of the pack as it is could not be written to %s: %s. Nothing was written to the gauge.\n",
            before, why);
      return ServiceResult::kRefused;
    }
    note_file(sb.record, "as_it_was", before);
    print(" Backup of the pack as it was: %s\n", before);
    format_to(run.files.kept, sizeof run.files.kept, "%s", before);
  }
  unsigned taken = 0;
  unsigned not_taken[kRows];
  unsigned refused_rows = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned r = differing[i];
    const unsigned at = row_address(r);
    uint8_t data[kRowAnswer];
    data[0] = static_cast<uint8_t>(at & 0xFF);
    data[1] = static_cast<uint8_t>(at >> 8);
    std::memcpy(data + 2, wanted.bytes + r * kRowBytes, kRowBytes);
    char step[64];
    format_to(step, sizeof step, "writing data-flash row %04X", at);
    service_step(sb, step);
    char note[32];
    format_to(note, sizeof note, "row %04X", at);
    if (!service_write_block(sb, kManufacturerBlockAccess, data, kRowAnswer, WriteNote{note})) {
      if (sb.refused) return refused_write(run);
      if (sb.interrupted) {
        char is[300];
        format_to(is, sizeof is,
                  "%u of the %u differing rows written, each read back (%u as in the backup), before row %04X; "
                  "row %04X and the rows after it as they were",
                  i, count, taken, at, at);
        if (sb.dry_run) format_to(is, sizeof is, "as it was: nothing was written (a dry run)");
        return stopped(run, "", is);
      }
      char may_be[900];
      format_to(may_be, sizeof may_be,
                "with %u of the %u differing rows written and read back equal before row %04X, row %04X perhaps "
                "partly written, the rest as before",
                taken, count, at, at);
      return stopped(run, may_be);
    }
    if (sb.dry_run) continue;
    sleep_ms(kRowWriteMs);
    format_to(step, sizeof step, "reading back data-flash row %04X", at);
    service_step(sb, step);
    uint8_t back[kRowBytes];
    if (!read_row(sb, at, back)) {
      char may_be[900];
      format_to(may_be, sizeof may_be,
                "with %u of the %u differing rows confirmed before row %04X, row %04X written but not read back, the "
                "rest as before",
                taken, count, at, at);
      return stopped(run, may_be);
    }
    if (std::memcmp(back, wanted.bytes + r * kRowBytes, kRowBytes) == 0) ++taken;
    else not_taken[refused_rows++] = at;
  }
  if (sb.dry_run) return dry_run_end(run);
  print(" %u row%s written, %u read back equal.\n", count, count == 1 ? "" : "s", taken);
  if (refused_rows == 0) {
    print(" Done: every written row reads back as in the backup.\n");
    return ServiceResult::kDone;
  }
  print(" Not taken:");
  for (unsigned i = 0; i < refused_rows; ++i) print(" %04X", not_taken[i]);
  print("\n These rows do not read back as in the backup: a read-only part of the data flash, or Voltage\n"
        " below the pack's update voltage (its data-flash writes are then ignored without a word).\n");
  return ServiceResult::kNotConfirmed;
}

}  // namespace zl
