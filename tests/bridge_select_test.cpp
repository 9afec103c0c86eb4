// --list and --bridge: every bridge found with its path, serial number,
// release and whether it opens; discovery narrowed to the one named by
// path or serial number; the selection in the bridge layer itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "bridge/devices.h"
#include "hid/hid_transport.h"
#include "platform/console.h"
#include "sim/sim.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// A listed bridge: path, serial number, release 0x0100 and what it is.
std::string listed(int index, const std::string& state) {
  // The path counts from 0 and the serial number from 1, so index 1 gives "virtual-cp2112:1
  // serial SIM0002". The two spaces between fields are part of the text that is compared.
  char head[96];
  std::snprintf(head, sizeof head, "virtual-cp2112:%d  serial SIM%04d  release 0x0100  ", index, index + 1);
  return head + state + "\n";
}

const std::string kCp2112 = "CP2112 (part 0x0C, version 2), can be opened";

// What --list adds when a bridge cannot be opened, in the system's words.
std::string refused_hint() {
#ifdef _WIN32
  // The hint differs by platform, so the expected text is chosen by the same _WIN32 test. On other
  // systems it takes in kAccessHint, so a new wording of that constant needs no change here.
  return "A bridge that cannot be opened is usually open in another program;\nclose that program and try again.\n";
#else
  return std::string("A bridge that cannot be opened usually lacks access rights:\n") + zl::kAccessHint +
         ";\nplug it in again after installing the rule.\n";
#endif
}

// Each case is a whole run of --list, compared with its complete output. Exit code 0 means at
// least one bridge was listed, even one that is another part or cannot be opened; 3 means none was
// there or none matched --bridge.
TEST(List, EveryBridgeWithWhatItIs) {
  struct Case {
    const char* label;
    const char* scenario;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const std::string passed_over = "part 0x0D, version 2: no CP2112, discovery passes it over";
  const std::string hint = refused_hint();
  // In the refused case the scripted open failure applies once, so the first bridge shows status
  // 0x15, the second opens normally, and the hint follows after both lines.
  const Case cases[] = {
      {"one bridge", "gauge bq40z50\n", {}, 0, listed(0, kCp2112)},
      {"no gauge is needed", "# nothing on the bus\n", {}, 0, listed(0, kCp2112)},
      {"another part first", "bridge parts 0x0D 0x0C\n", {}, 0, listed(0, passed_over) + listed(1, kCp2112)},
      {"three", "bridge parts 0x0C 0x0C 0x0C\n", {}, 0, listed(0, kCp2112) + listed(1, kCp2112) + listed(2, kCp2112)},
      {"one chosen by serial number", "bridge parts 0x0D 0x0C\n", {"--bridge", "SIM0002"}, 0,
       listed(1, kCp2112)},
      {"one chosen by path", "bridge parts 0x0D 0x0C\n", {"--bridge=virtual-cp2112:0"}, 0, listed(0, passed_over)},
      {"a bridge that cannot be opened", "fail HidSmbus_Open 0x15 times 1\nbridge parts 0x0C 0x0C\n", {}, 0,
       listed(0, "cannot be opened (status 0x15)") + listed(1, kCp2112) + hint},
      {"none", "bridge absent\n", {}, 3,
       std::string("No CP2112 bridge found (USB ID 10C4:EA90).\nPlug one in; to try Zellora without one: ") +
           kTrySimulator + "\n"},
      {"none chosen", "bridge parts 0x0C\n", {"--bridge", "/dev/hidraw9"}, 3,
       "No CP2112 bridge is /dev/hidraw9 (zellora --list without --bridge shows them all).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_command(args, write_scenario(c.scenario), "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Refusals and empty results are expected on standard output; standard error stays empty in
    // every case, the failing ones included.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    // Each bridge opened is closed again; nothing reaches the bus.
    EXPECT_EQ(trace_events(r.trace, "HidSmbus_Open").size() - trace_events(r.trace, "HidSmbus_Open index=0 -> 0x15").size(),
              trace_events(r.trace, "HidSmbus_Close").size());
    // Listing may open a bridge to learn its part number, but must not send any read or write to a
    // gauge.
    EXPECT_TRUE(trace_events(r.trace, "HidSmbus_AddressReadRequest").empty());
    EXPECT_TRUE(trace_events(r.trace, "HidSmbus_WriteRequest").empty());
  }
}

// A system that finds one CP2112 and refuses to open it, as hidraw does
// without access rights.
int refused_enumerate(void*, uint16_t, uint16_t, HidDeviceInfo* out, int max) {
  // The entry is written only if the caller gave room for it, while the return value reports one
  // device either way.
  if (max > 0) out[0] = HidDeviceInfo{0x10C4, 0xEA90, 0x0100, "/dev/hidraw7", "0001"};
  return 1;
}
// A null handle tells the bridge layer that the open failed; the reason is then asked for through
// refused_why.
void* refused_open(void*, const char*) { return nullptr; }
const char* refused_why(void*, bool* refused) {
  // The flag is optional: a caller that wants only the text may pass null.
  if (refused) *refused = true;
  return std::strerror(EACCES);
}

void append_text(const char* bytes, size_t n, void* out) { static_cast<std::string*>(out)->append(bytes, n); }

TEST(List, ABridgeThatCannotBeOpenedWithTheSystemsReason) {
  // The unused operations can stay null because no open succeeds, so there is never a handle to
  // use them on. Static storage keeps the table alive for as long as its pointer is installed.
  static const HidTransport refusing = {"refusing", refused_enumerate, refused_open, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, refused_why};
  hid_set_transport(&refusing);
  std::string out;
  // The listing is called in this process rather than through run_command, so its text is caught
  // by a console sink that appends to the local string.
  console_set_sink(append_text, &out, false);
  ::testing::internal::CaptureStderr();  // the bridge layer's own word on the refusal
  // A refused bridge still counts as listed, hence 0 and not the 3 of an empty list.
  EXPECT_EQ(list_bridges(nullptr, false), 0);
  ::testing::internal::GetCapturedStderr();
  // The sink points at a local string and must be taken out before the test returns. The bridge
  // layer is then closed while the transport is still installed, and only afterwards is the
  // transport reset for the tests that follow.
  console_reset_sink();
  hidsmbus_close_all();
  hid_set_transport(nullptr);
  EXPECT_EQ(out, std::string("/dev/hidraw7  serial 0001  release 0x0100  cannot be opened: ") + std::strerror(EACCES) +
                     "\n" + refused_hint());
}

TEST(ChosenBridge, DiscoveryConsidersOnlyTheBridgeNamed) {
  struct Case {
    const char* label;
    const char* scenario;
    const char* bridge;
    // Counted and usable are separate: the 0x0D part named by its path is counted as 1, yet the
    // run ends with 3 because it is no CP2112.
    int counted;  // bridges discovery counts
    int exit_code;
    const char* in_record;  // the bridge the record names, when found
  };
  const Case cases[] = {
      {"second by serial number", "gauge bq40z50\nbridge parts 0x0C 0x0C\n", "SIM0002", 1, 0, "virtual-cp2112:1, serial SIM0002"},
      {"serial number in small letters", "gauge bq40z50\nbridge parts 0x0C 0x0C\n", "sim0002", 1, 0,
       "virtual-cp2112:1, serial SIM0002"},
      {"first by path", "gauge bq40z50\nbridge parts 0x0C 0x0C\n", "virtual-cp2112:0", 1, 0,
       "virtual-cp2112:0, serial SIM0001"},
      {"the CP2112 behind another part", "gauge bq40z50\nbridge parts 0x0D 0x0C\n", "SIM0002", 1, 0,
       "virtual-cp2112:1, serial SIM0002"},
      {"the other part itself", "gauge bq40z50\nbridge parts 0x0D 0x0C\n", "virtual-cp2112:0", 1, 3, nullptr},
      {"a path is not taken in any case", "gauge bq40z50\n", "VIRTUAL-CP2112:0", 0, 3, nullptr},
      {"a part of a serial number is not enough", "gauge bq40z50\n", "SIM000", 0, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The empty scenario serves only to get a fresh file, whose path is handed to --log.
    const std::string log = write_scenario("");
    const RunResult r = run_command({"--run", "3", "--bridge", c.bridge, "--log", log}, write_scenario(c.scenario), "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Discovery counts only the chosen bridge, or none.
    const std::vector<std::string> counts = trace_events(r.trace, "HidSmbus_GetNumDevices vid=0x0000");
    // Stops here on an empty list, since front() below would be undefined.
    ASSERT_FALSE(counts.empty());
    EXPECT_NE(counts.front().find("count=" + std::to_string(c.counted)), std::string::npos) << counts.front();
    if (c.in_record) {
      // The comma after the serial number makes the match cover the whole number and not just its
      // beginning.
      EXPECT_NE(read_file(log).find(std::string("| bridge ") + c.in_record + ","), std::string::npos);
    }
    std::remove(log.c_str());
  }
}

TEST(ChosenBridge, TheInteractiveMenuUsesItToo) {
  const RunResult r = run_command({"--bridge", "SIM0002"}, write_scenario("gauge bq40z50\nbridge parts 0x0D 0x0C\n"),
                                   "0\n", true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("YOUR CHOICE: "), std::string::npos);
  // The part number is asked of the one bridge only.
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Open index=1").size(), 0u);
}

// In the bridge layer: what the calls count with a selection.
TEST(ChosenBridge, SelectionInTheBridgeLayer) {
  static Simulator sim;
  char err[256];
  ASSERT_TRUE(sim_install(sim, write_scenario("bridge parts 0x0C 0x0D 0x0C\n").c_str(), err, sizeof err)) << err;
  struct Case {
    const char* selection;
    uint32_t count;
    const char* first_path;
  };
  // A name far longer than the others must match nothing. The string is declared before the table
  // because a case keeps its c_str() pointer.
  const std::string too_long(300, 'x');
  // Null and the empty string both mean no selection, so all three bridges count, the 0x0D part
  // among them: this layer does not filter by part number.
  const Case cases[] = {
      {nullptr, 3, "virtual-cp2112:0"},  {"", 3, "virtual-cp2112:0"},
      {"virtual-cp2112:2", 1, "virtual-cp2112:2"}, {"sim0002", 1, "virtual-cp2112:1"},
      {"SIM0003", 1, "virtual-cp2112:2"}, {"virtual-cp2112:3", 0, nullptr},
      {too_long.c_str(), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection ? std::string(c.selection).substr(0, 20) : "(none)");
    hidsmbus_select(c.selection);
    // A start value no case expects shows that the call really writes the count, also when it is
    // 0.
    uint32_t count = 99;
    EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0, 0), HID_SMBUS_SUCCESS);
    EXPECT_EQ(count, c.count);
    HidDeviceInfo list[4];
    // The list has room for one more than the three bridges, and the check must hold before
    // list[0] is read.
    ASSERT_EQ(hidsmbus_devices(list, 4), static_cast<int>(c.count));
    if (c.first_path) {
      EXPECT_STREQ(list[0].path, c.first_path);
      // Open numbers the devices as they are counted.
      HID_SMBUS_DEVICE device = nullptr;
      // Index 0 is the first device of the selection: with SIM0003 chosen it opens
      // virtual-cp2112:2.
      ASSERT_EQ(HidSmbus_Open(&device, 0, 0, 0), HID_SMBUS_SUCCESS);
      HidDeviceInfo info{};
      ASSERT_TRUE(hidsmbus_device_info(device, &info));
      EXPECT_STREQ(info.path, c.first_path);
      HidSmbus_Close(device);
      EXPECT_FALSE(hidsmbus_device_info(device, &info)) << "a closed handle still told its device";
    } else {
      HID_SMBUS_DEVICE device = nullptr;
      EXPECT_EQ(HidSmbus_Open(&device, 0, 0, 0), HID_SMBUS_DEVICE_NOT_FOUND);
    }
  }
  // The selection outlives the loop, and the last case matches nothing; left in place, it would
  // hide every bridge from later tests in this process.
  hidsmbus_select(nullptr);
  hidsmbus_close_all();
  hid_set_transport(nullptr);
}

}  // namespace
}  // namespace zl::test
