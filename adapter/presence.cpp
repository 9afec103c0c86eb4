// The battery presence check: a gauge must answer RelativeStateOfCharge
// before a menu page or a screen runs; up to 61 attempts.
#include "adapter/adapter.h"
#include "screen/pieces.h"

namespace zl {
namespace {

constexpr int kFirstAttempt = 60;  // attempts are counted 60 down to 0
constexpr unsigned kBeepHz = 800;
constexpr unsigned kBeepMs = 100;

enum BoxValue : int { kFirst, kSecond, kAttempt };

// Both values print as 32-bit patterns, so a failed read shows FFFFFFFF.
constexpr Piece kNoAnswerBox[] = {
    {Cyan, kDash39},
    {Magenta, " ManufAccess:............. "}, {Magenta, "%04X Hex\n\n", kFirst},
    {Yellow, " Read 0x0d:............... "}, {White, "%04X Hex\n", kSecond},
    {Cyan, kDash39},
    {Red, "       NO Read SMBus Device...\n\n"},
    {Yellow, "      Please Connect DEVICE !!!\n\n"},
    {Cyan, "          Read Number "}, {White, "%u ...\n", kAttempt},
    {Cyan, kDash39},
};

}  // namespace

int presence_reads(Bus& bus, int* first) {
  const int manufacturer_access = read_word(bus, kManufacturerAccess);
  sleep_ms(1);
  const int charge = read_word(bus, kRelativeStateOfCharge);
  sleep_ms(1);
  if (first) *first = manufacturer_access;
  return charge;
}

bool quiet_presence_check(Bus& bus, int attempts) {
  const bool was_quiet = console_quiet();  // quiet already when the pages are not the output
  bool answered = false;
  for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
    if (attempt > 0) {
      console_set_quiet(true);  // the failure lines of the first attempt are enough
      sleep_ms(kPresenceAttemptWaitMs);
    }
    clear_screen();
    answered = presence_reads(bus, nullptr) != -1;
  }
  console_set_quiet(was_quiet);
  return answered;
}

bool battery_presence_check(Bus& bus) {
  for (int attempt = kFirstAttempt;;) {
    clear_screen();
    int first = 0;
    const int second = presence_reads(bus, &first);
    if (second != -1) return true;  // the gauge answers; 0x00 plays no part

    const unsigned values[] = {static_cast<unsigned>(first), static_cast<unsigned>(second),
                               static_cast<unsigned>(attempt)};
    print_pieces(kNoAnswerBox, values);
    sleep_ms(kPresenceAttemptWaitMs);
    beep(kBeepHz, kBeepMs);
    if (--attempt < 0) break;
  }
  red_pause();
  return false;
}

}  // namespace zl
