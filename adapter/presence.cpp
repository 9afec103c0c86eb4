// The battery presence check: a gauge must answer RelativeStateOfCharge
// before a menu page or a screen runs; up to 61 attempts, then the end.
#include "adapter/adapter.h"
#include "app/menu.h"
#include "platform/console.h"
#include "smbus/smbus.h"

namespace zl {
namespace {

constexpr int kFirstAttempt = 60;  // attempts are counted 60 down to 0
constexpr uint8_t kManufacturerAccess = 0x00;
constexpr uint8_t kRelativeStateOfCharge = 0x0D;
constexpr unsigned kAttemptWaitMs = 1000;
constexpr unsigned kBeepHz = 800;
constexpr unsigned kBeepMs = 100;

enum BoxValue : int { kFirst, kSecond, kAttempt };

// Both values print as 32-bit patterns, so a failed read shows FFFFFFFF.
constexpr Piece kNoAnswerBox[] = {
    {Cyan, kLine39},
    {Magenta, " ManufAccess:............. "}, {Magenta, "%04X Hex\n\n", kFirst},
    {Yellow, " Read 0x0d:............... "}, {White, "%04X Hex\n", kSecond},
    {Cyan, kLine39},
    {Red, "       NO Read SMBus Device...\n\n"},
    {Yellow, "      Please Connect DEVICE !!!\n\n"},
    {Cyan, "          Read Number "}, {White, "%u ...\n", kAttempt},
    {Cyan, kLine39},
};

}  // namespace

void battery_presence_check() {
  for (int attempt = kFirstAttempt;;) {
    clear_screen();
    const int first = read_word(kManufacturerAccess);
    sleep_ms(1);
    const int second = read_word(kRelativeStateOfCharge);
    sleep_ms(1);
    if (second != -1) return;  // the gauge answers; 0x00 plays no part

    const unsigned values[] = {static_cast<unsigned>(first), static_cast<unsigned>(second),
                               static_cast<unsigned>(attempt)};
    print_pieces(kNoAnswerBox, values);
    sleep_ms(kAttemptWaitMs);
    beep(kBeepHz, kBeepMs);
    if (--attempt < 0) break;
  }
  set_colour(Red);
  pause_prompt();
  end_program();
}

}  // namespace zl
