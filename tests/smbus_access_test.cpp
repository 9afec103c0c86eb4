// The read and write transactions and the four access primitives, run in
// the process against the virtual CP2112: every failing call with the
// names its site knows, the engine colours, the S0 error box, chunked
// blocks, the bytes on the bus and the pauses, read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "hid/hid_transport.h"
#include "bridge/devices.h"
#include "sim/faults.h"
#include "platform/trace.h"
#include "sim/sim.h"
#include "smbus/bus.h"
#include "tests/support/run.h"
#include "tests/support/process_state.h"

namespace zl {
namespace {

using test::styled;
using test::trace_events;

// Sink for console output: ctx is the std::string handed to console_set_sink. Bytes go in by
// length, so colour codes and text keep the order in which they were written and tests can compare
// them exactly.
void capture(const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); }

// A test calls start() (or sets a transport and calls open_bridge()), acts on s_.bus, then
// compares out_, the receive buffer and the trace. SetUp must have opened the trace and set the
// sink before the bridge is opened, because open_bridge() takes its starting point from both.
class SmbusAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_use_virtual(true);
    clock_reset();
    hidsmbus_close_all();
    console_set_sink(capture, &out_, true);
    // The empty scenario serves only to obtain the path of a fresh temporary file; the trace is
    // written there.
    trace_path_ = test::write_scenario("");
    trace_open(trace_path_.c_str());
  }

  void TearDown() override {
    trace_close();  // before its file goes: an open file stays on Windows
    std::remove(trace_path_.c_str());
  }

  // Installs the scenario and opens the bridge; output and trace start
  // afresh after the opening.
  void start(const std::string& scenario) {
    // ASSERT needs a function returning void, and when it fails it leaves only this helper, not
    // the test that called it.
    char err[256];
    std::string path = test::write_scenario(scenario);
    // Static, so it outlives start(): the test body goes on talking to the simulated bridge after
    // this function has returned.
    static Simulator sim;
    ASSERT_TRUE(sim_install(sim, path.c_str(), err, sizeof err)) << err;
    // The scenario is loaded by now, and nothing later in the test needs its file.
    std::remove(path.c_str());
    open_bridge();
  }

  void open_bridge() {
    // Fills s_.adapter and s_.bus, which the access functions work on. On failure the captured
    // console text is shown as the reason.
    ASSERT_TRUE(adapter_discovery(s_.adapter, s_.bus)) << out_;
    out_.clear();
    // The trace file is not emptied. Its present length is kept instead, so calls made while
    // opening do not count in the exact event lists that tests compare.
    trace_start_ = read_trace().size();
  }

  // Force Read off: the bridge sends read data by itself.
  void force_read_off() {
    // The field tells the engine whether to make the force call, and apply_force_read brings the
    // bridge into line. Both must change together: with only the field changed, the bridge still
    // waits for a force that does not come, and reads fail.
    s_.bus.force_read = 0;
    apply_force_read(s_.adapter, s_.bus);
    out_.clear();
    trace_start_ = read_trace().size();
  }

  // Reads the whole file again at each call, while the trace is still open, so events must have
  // reached the file by then. The length in trace_start_ and the text cut by trace() come from
  // this same text-mode read, so the offset fits even where line ends are translated.
  std::string read_trace() const {
    std::ifstream in(trace_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string trace() const { return read_trace().substr(trace_start_); }
  std::vector<std::string> events(const std::string& prefix) const { return trace_events(trace(), prefix); }
  std::vector<std::string> sleeps() const { return events("Sleep"); }

  // Declared first, so it is constructed before SetUp changes anything and destroyed after all the
  // other members.
  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  Session s_;
  std::string out_;
  std::string trace_path_;
  // Offset into the text of read_trace() at which the part belonging to the test begins.
  size_t trace_start_ = 0;
};

// ---- failing calls ------------------------------------------------------------

struct FailCase {
  // Becomes the last part of the generated test name, so it must be unique within its suite and
  // hold only letters, digits or underscores.
  const char* name;
  // The call's name as the scenario's fail line, the trace and call_site_name() spell it. The
  // printed line may word it otherwise, as "Transfer Status Request" does for
  // HidSmbus_TransferStatusRequest.
  const char* call;
  int code;
  std::string printed;  // the call's line, then the name line (if any)
};

// Read word 0x0D against a gauge that answers it.
class ReadEngineFailure : public SmbusAccess, public ::testing::WithParamInterface<FailCase> {};

// Injects one failing call, then looks at it from two sides: through read_word, which prints and
// returns -1, and through read_transaction, whose Outcome carries the status and the site.
TEST_P(ReadEngineFailure, PrintsTheLineAndTheNamesThenEndsWhite) {
  const FailCase& c = GetParam();
  char line[96];
  // Gives for example "fail HidSmbus_GetReadResponse 0x12". With no "after" or "times" part the
  // fault stays in force, so the second transaction below fails in the same way.
  std::snprintf(line, sizeof line, "fail %s 0x%02X", c.call, c.code);
  start(std::string("gauge bq40z50\n") + line + "\n");
  EXPECT_EQ(read_word(s_.bus, 0x0D), -1);
  EXPECT_EQ(styled(out_), "{R}" + c.printed + "{W}");
  // The failing call ends the transaction, and read word does not pause.
  std::vector<std::string> calls = events("HidSmbus_");
  // ASSERT rather than EXPECT, because back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  // rfind with position 0 tests for a prefix. The space after the name makes the whole name match,
  // not just the beginning of a longer one.
  EXPECT_EQ(calls.back().rfind(std::string(c.call) + " ", 0), 0u) << calls.back();
  EXPECT_TRUE(sleeps().empty());
  // The transaction's outcome names the failing call and its status.
  s_.bus.command[0] = 0x0D;
  // One command byte and two bytes wanted, the same transaction that read_word makes for a word.
  const Outcome o = read_transaction(s_.bus, 1, 2);
  EXPECT_EQ(o.status, c.code);
  EXPECT_STREQ(call_site_name(o.site), c.call);
}

// The rows follow the order of the calls within a read. The last row of each call has a code that
// site has no name for, so only the error line is expected. Names depend on the site: 0x14 is
// named for AddressReadRequest but not for GetTransferStatusResponse, and 0x04 for GetReadResponse
// but not for ForceReadResponse.
INSTANTIATE_TEST_SUITE_P(
    Calls, ReadEngineFailure,
    ::testing::Values(
        FailCase{"AddressRead03", "HidSmbus_AddressReadRequest", 0x03,
                 " HidSmbus_AddressReadRequest error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"AddressRead04", "HidSmbus_AddressReadRequest", 0x04,
                 " HidSmbus_AddressReadRequest error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        FailCase{"AddressRead05", "HidSmbus_AddressReadRequest", 0x05,
                 " HidSmbus_AddressReadRequest error: 0x05\n HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
        FailCase{"AddressRead14", "HidSmbus_AddressReadRequest", 0x14,
                 " HidSmbus_AddressReadRequest error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        FailCase{"AddressRead11", "HidSmbus_AddressReadRequest", 0x11, " HidSmbus_AddressReadRequest error: 0x11\n"},
        FailCase{"StatusRequest03", "HidSmbus_TransferStatusRequest", 0x03,
                 " Transfer Status Request error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"StatusRequest14", "HidSmbus_TransferStatusRequest", 0x14,
                 " Transfer Status Request error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        FailCase{"StatusRequest12", "HidSmbus_TransferStatusRequest", 0x12,
                 " Transfer Status Request error: 0x12\n"},
        FailCase{"StatusResponse03", "HidSmbus_GetTransferStatusResponse", 0x03,
                 " Get Transfer Status Response error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"StatusResponse04", "HidSmbus_GetTransferStatusResponse", 0x04,
                 " Get Transfer Status Response error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        FailCase{"StatusResponse12", "HidSmbus_GetTransferStatusResponse", 0x12,
                 " Get Transfer Status Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n"},
        FailCase{"StatusResponse10", "HidSmbus_GetTransferStatusResponse", 0x10,
                 " Get Transfer Status Response error: 0x10\n HID_SMBUS_READ_ERROR\n"},
        FailCase{"StatusResponse14", "HidSmbus_GetTransferStatusResponse", 0x14,
                 " Get Transfer Status Response error: 0x14\n"},
        FailCase{"ForceRead03", "HidSmbus_ForceReadResponse", 0x03,
                 " HidSmbus_ForceReadResponse error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"ForceRead05", "HidSmbus_ForceReadResponse", 0x05,
                 " HidSmbus_ForceReadResponse error: 0x05\n HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
        FailCase{"ForceRead14", "HidSmbus_ForceReadResponse", 0x14,
                 " HidSmbus_ForceReadResponse error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        FailCase{"ForceRead04", "HidSmbus_ForceReadResponse", 0x04, " HidSmbus_ForceReadResponse error: 0x04\n"},
        FailCase{"ReadResponse03", "HidSmbus_GetReadResponse", 0x03,
                 " Get Read Response error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"ReadResponse04", "HidSmbus_GetReadResponse", 0x04,
                 " Get Read Response error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        FailCase{"ReadResponse12", "HidSmbus_GetReadResponse", 0x12,
                 " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n"},
        FailCase{"ReadResponse10", "HidSmbus_GetReadResponse", 0x10,
                 " Get Read Response error: 0x10\n HID_SMBUS_READ_ERROR\n"},
        FailCase{"ReadResponse05", "HidSmbus_GetReadResponse", 0x05, " Get Read Response error: 0x05\n"}),
    [](const ::testing::TestParamInfo<FailCase>& param_info) { return param_info.param.name; });

// Write word 0x00 = 0x0054.
class WriteEngineFailure : public SmbusAccess, public ::testing::WithParamInterface<FailCase> {};

// The write counterpart of the read test above. It differs in the pause: write_word sleeps 1 ms
// after a failure too, where read_word returns at once.
TEST_P(WriteEngineFailure, PrintsTheLineAndTheNamesThenEndsWhite) {
  const FailCase& c = GetParam();
  char line[96];
  std::snprintf(line, sizeof line, "fail %s 0x%02X", c.call, c.code);
  start(std::string("gauge bq40z50\n") + line + "\n");
  EXPECT_EQ(write_word(s_.bus, 0x00, 0x0054), -1);
  EXPECT_EQ(styled(out_), "{R}" + c.printed + "{W}");
  std::vector<std::string> calls = events("HidSmbus_");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind(std::string(c.call) + " ", 0), 0u) << calls.back();
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 1"});  // write word pauses either way
  // The transaction's result is the failing call's status.
  s_.bus.write[0] = 0x00;
  // Command 0x00, then 0x0054 with its low byte first: the same three bytes that write_word sent
  // above.
  s_.bus.write[1] = 0x54;
  s_.bus.write[2] = 0x00;
  const Outcome o = write_transaction(s_.bus, 3);
  EXPECT_EQ(o.status, c.code);
  EXPECT_STREQ(call_site_name(o.site), c.call);
}

// A write fetches no data, so the force and read response calls have no rows. The two status calls
// give the same lines as in a read, and again the last row of each call has a code without a name.
INSTANTIATE_TEST_SUITE_P(
    Calls, WriteEngineFailure,
    ::testing::Values(
        FailCase{"WriteRequest03", "HidSmbus_WriteRequest", 0x03,
                 " Write Request error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"WriteRequest04", "HidSmbus_WriteRequest", 0x04,
                 " Write Request error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        FailCase{"WriteRequest05", "HidSmbus_WriteRequest", 0x05,
                 " Write Request error: 0x05\n HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
        FailCase{"WriteRequest14", "HidSmbus_WriteRequest", 0x14,
                 " Write Request error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        FailCase{"WriteRequest11", "HidSmbus_WriteRequest", 0x11, " Write Request error: 0x11\n"},
        FailCase{"StatusRequest03", "HidSmbus_TransferStatusRequest", 0x03,
                 " Transfer Status Request error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"StatusRequest14", "HidSmbus_TransferStatusRequest", 0x14,
                 " Transfer Status Request error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        FailCase{"StatusRequest12", "HidSmbus_TransferStatusRequest", 0x12,
                 " Transfer Status Request error: 0x12\n"},
        FailCase{"StatusResponse03", "HidSmbus_GetTransferStatusResponse", 0x03,
                 " Get Transfer Status Response error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        FailCase{"StatusResponse04", "HidSmbus_GetTransferStatusResponse", 0x04,
                 " Get Transfer Status Response error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        FailCase{"StatusResponse12", "HidSmbus_GetTransferStatusResponse", 0x12,
                 " Get Transfer Status Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n"},
        FailCase{"StatusResponse10", "HidSmbus_GetTransferStatusResponse", 0x10,
                 " Get Transfer Status Response error: 0x10\n HID_SMBUS_READ_ERROR\n"},
        FailCase{"StatusResponse15", "HidSmbus_GetTransferStatusResponse", 0x15,
                 " Get Transfer Status Response error: 0x15\n"}),
    [](const ::testing::TestParamInfo<FailCase>& param_info) { return param_info.param.name; });

// ---- engine colours, S0 error ----------------------------------------------------

TEST_F(SmbusAccess, ReadWithForceReadOnForcesTheResponseAndLeavesYellow) {
  start("gauge bq40z50\nword 0x0D 85\n");
  EXPECT_EQ(read_word(s_.bus, 0x0D), 85);
  // Each colour change is one call: white, white, white then cyan, yellow.
  EXPECT_EQ(out_, "\x1b[97m\x1b[97m\x1b[97m\x1b[96m\x1b[93m");
  // The forced length is the number of bytes the read asked for, two for a word.
  EXPECT_EQ(events("HidSmbus_ForceReadResponse"), std::vector<std::string>{"HidSmbus_ForceReadResponse len=2 -> 0x00"});
  EXPECT_EQ(events("HidSmbus_GetReadResponse").size(), 1u);  // one response brings both bytes
}

TEST_F(SmbusAccess, ReadWithForceReadOffMakesNoForceCallAndLeavesCyan) {
  start("gauge bq40z50\nword 0x0D 85\n");
  force_read_off();
  EXPECT_EQ(read_word(s_.bus, 0x0D), 85);
  // The same colours as with Force Read on, but without the final yellow, which comes with the
  // force call.
  EXPECT_EQ(out_, "\x1b[97m\x1b[97m\x1b[97m\x1b[96m");
  EXPECT_TRUE(events("HidSmbus_ForceReadResponse").empty());
}

// The engine compares the field with 1, so another non-zero value counts as off. Only the field
// changes here; apply_force_read is not called, so the bridge keeps the setting it got on opening.
TEST_F(SmbusAccess, OnlyExactlyOneCountsAsForceReadOn) {
  start("gauge bq40z50\nword 0x0D 85\n");
  s_.bus.force_read = 2;  // the bridge itself keeps forcing (auto response off)
  EXPECT_EQ(read_word(s_.bus, 0x0D), -1);  // nothing comes without a force
  EXPECT_TRUE(events("HidSmbus_ForceReadResponse").empty());
}

TEST_F(SmbusAccess, WriteLeavesCyanWhateverForceRead) {
  start("gauge bq40z50\n");
  EXPECT_EQ(write_word(s_.bus, 0x00, 0x0054), 0);
  // One white fewer than a read, and no yellow in either mode, since a write has no data to fetch.
  EXPECT_EQ(out_, "\x1b[97m\x1b[97m\x1b[96m");
  out_.clear();
  force_read_off();
  EXPECT_EQ(write_word(s_.bus, 0x00, 0x0054), 0);
  EXPECT_EQ(out_, "\x1b[97m\x1b[97m\x1b[96m");
}

TEST_F(SmbusAccess, S0ErrorPrintsTheBoxAndLeavesZerosInTheFirst64Bytes) {
  start("gauge bq40z50\nword 0x0D 0x1234\ns0error 0x0D\n");
  // The filler shows which bytes the read touches: the first 64 must turn to zero, the rest must
  // keep 0xAA.
  std::memset(s_.bus.receive, 0xAA, sizeof s_.bus.receive);
  // The scenario's 0x1234 never reaches the buffer, so the word is put together from two cleared
  // bytes. The return value is the same as for a word that really is 0; only s0_error in the
  // Outcome tells them apart.
  EXPECT_EQ(read_word(s_.bus, 0x0D), 0);  // no failure: the data read so far stand
  const std::string dashes(37, '-');
  EXPECT_EQ(styled(out_), "{R}" + dashes + "\n [0x03] HID_SMBUS_S0_ERROR\n" + dashes + "\n{W}");
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(s_.bus.receive[i], 0) << i;
  for (size_t i = 64; i < sizeof s_.bus.receive; ++i) EXPECT_EQ(s_.bus.receive[i], 0xAA) << i;
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 1"});
  // S0 = 3 is no failed call: the transaction's outcome stays success and tells the S0 error.
  s_.bus.command[0] = 0x0D;
  const Outcome o = read_transaction(s_.bus, 1, 2);
  EXPECT_TRUE(o.ok());
  EXPECT_TRUE(o.s0_error);
}

// ---- primitives -------------------------------------------------------------------

TEST_F(SmbusAccess, ReadWordTakesTheLowByteFirst) {
  // On the bus the word travels as 34 12, and 0x34 | (0x12 << 8) gives 0x1234.
  start("gauge bq40z50\nword 0x0D 0x1234\n");
  EXPECT_EQ(read_word(s_.bus, 0x0D), 0x1234);
  EXPECT_EQ(events("HidSmbus_AddressReadRequest"),
            std::vector<std::string>{"HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=0D -> 0x00"});
  EXPECT_EQ(events("HidSmbus_GetReadResponse"),
            std::vector<std::string>{"HidSmbus_GetReadResponse -> 0x00 s0=2 data=34 12"});
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 1"});
}

TEST_F(SmbusAccess, WriteWordSendsCommandLowHigh) {
  start("gauge bq40z50\n");
  EXPECT_EQ(write_word(s_.bus, 0x00, 0x0054), 0);
  EXPECT_EQ(events("HidSmbus_WriteRequest"),
            std::vector<std::string>{"HidSmbus_WriteRequest addr=0x16 data=00 54 00 -> 0x00"});
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 1"});
}

TEST_F(SmbusAccess, WriteBlockSendsCommandCountAndData) {
  start("gauge bq40z50\n");
  const uint8_t data[] = {0x54, 0x00};
  // The count byte is added by write_block: command 44, count 02, then the two data bytes. The
  // caller passes only the data.
  EXPECT_EQ(write_block(s_.bus, 0x44, data, 2), 0);
  EXPECT_EQ(events("HidSmbus_WriteRequest"),
            std::vector<std::string>{"HidSmbus_WriteRequest addr=0x16 data=44 02 54 00 -> 0x00"});
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 5"});
}

TEST_F(SmbusAccess, WriteBlockLongerThanTheWriteBufferIsRefusedUnsent) {
  start("gauge bq40z50\n");
  uint8_t data[255] = {};
  // Command and count come on top of the data, so 200 bytes make a write of 202. It is refused
  // before any library call, yet prints the line of a failed write request and still takes the 5
  // ms pause.
  EXPECT_EQ(write_block(s_.bus, 0x44, data, 200), -1);
  EXPECT_EQ(styled(out_), "{R} Write Request error: 0x05\n HID_SMBUS_INVALID_REQUEST_LENGTH\n{W}");
  EXPECT_TRUE(events("HidSmbus_WriteRequest").empty());
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 5"});
  EXPECT_EQ(write_transaction(s_.bus, 202).status, HID_SMBUS_INVALID_REQUEST_LENGTH);
}

TEST_F(SmbusAccess, ReadBlockReadsTheCountThenCountPlusOne) {
  start("gauge bq40z50\nblock 0x20 \"SMP\"\n");
  uint8_t dest[255];
  std::memset(dest, 0x55, sizeof dest);
  // The first read fetches just the count, 3. The second asks for 3 + 1 = 4 bytes because the
  // gauge sends the count again ahead of the data. The pauses are 1 ms after the count and 3 ms
  // after the data.
  EXPECT_EQ(read_block(s_.bus, 0x20, dest), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 3), "SMP");
  EXPECT_EQ(dest[3], 0x55);  // nothing written beyond the data
  EXPECT_EQ(events("HidSmbus_AddressReadRequest"),
            (std::vector<std::string>{"HidSmbus_AddressReadRequest addr=0x16 len=1 cmd=20 -> 0x00",
                                      "HidSmbus_AddressReadRequest addr=0x16 len=4 cmd=20 -> 0x00"}));
  EXPECT_EQ(sleeps(), (std::vector<std::string>{"Sleep 1", "Sleep 3"}));
}

TEST_F(SmbusAccess, ReadBlockIntoTheReceiveBufferMovesTheDataDown) {
  start("gauge bq40z50\nblock 0x21 \"bq40z50\"\n");
  // Source and destination overlap here: the buffer holds the count 7 and then the text, and the
  // data move down one place over the count. The copy must therefore cope with overlapping ranges.
  EXPECT_EQ(read_block(s_.bus, 0x21, s_.bus.receive), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s_.bus.receive), 7), "bq40z50");
}

TEST_F(SmbusAccess, EmptyBlockMakesAOneByteSecondReadAndWritesNothing) {
  start("gauge bq40z50\nblock 0x22 \"\"\n");
  uint8_t dest[255];
  std::memset(dest, 0x55, sizeof dest);
  // With a count of 0 the second read still asks for 0 + 1 = 1 byte, the repeated count, and
  // leaves no data to copy.
  EXPECT_EQ(read_block(s_.bus, 0x22, dest), 0);
  EXPECT_EQ(dest[0], 0x55);
  std::vector<std::string> reads = events("HidSmbus_AddressReadRequest");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1], "HidSmbus_AddressReadRequest addr=0x16 len=1 cmd=22 -> 0x00");
}

TEST_F(SmbusAccess, Block255ArrivesInChunksOfTheBridge) {
  std::string bytes;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 255; ++i) {
    char hex[4];
    // The step of 7 is odd, so the 255 values are all different modulo 256 (03, 0A, 11 and so on;
    // i = 37 gives 262, stored as 06). A lost, doubled or shifted chunk therefore shows up. The
    // mask also keeps the text to a space, two digits and the terminator, which just fill hex.
    std::snprintf(hex, sizeof hex, " %02X", (i * 7 + 3) & 0xFF);
    bytes += hex;
    expected.push_back(static_cast<uint8_t>((i * 7 + 3) & 0xFF));
  }
  start("gauge bq40z50\nblock 0x30" + bytes + "\n");
  uint8_t dest[255] = {};
  EXPECT_EQ(read_block(s_.bus, 0x30, dest), 255);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 255), expected);
  std::vector<std::string> reads = events("HidSmbus_AddressReadRequest");
  ASSERT_EQ(reads.size(), 2u);
  // 255 data bytes plus the count make 256, one more than a uint8_t can hold, so the length has to
  // be carried in a wider type. Four reports bring 244 bytes and the fifth the last 12.
  EXPECT_EQ(reads[1], "HidSmbus_AddressReadRequest addr=0x16 len=256 cmd=30 -> 0x00");
  // 1 response for the count byte, then 256 bytes at 61 a report: 5 more.
  EXPECT_EQ(events("HidSmbus_GetReadResponse").size(), 1u + 5u);
}

TEST_F(SmbusAccess, FailedReadWordReturnsMinusOneWithoutPause) {
  start("gauge bq40z50\nnack 0x0D\n");
  EXPECT_EQ(read_word(s_.bus, 0x0D), -1);
  EXPECT_NE(out_.find(" Get Read Response error: 0x12\n"), std::string::npos) << out_;
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(SmbusAccess, FailedCountReadPausesAndLeavesTheDestination) {
  start("gauge bq40z50\nnack 0x20\n");
  uint8_t dest[255];
  std::memset(dest, 0x55, sizeof dest);
  // Without a count there is no second read, hence one address request and no 3 ms pause. Unlike
  // read_word, read_block pauses even though its read failed.
  EXPECT_EQ(read_block(s_.bus, 0x20, dest), -1);
  EXPECT_EQ(dest[0], 0x55);
  EXPECT_EQ(events("HidSmbus_AddressReadRequest").size(), 1u);
  EXPECT_EQ(sleeps(), std::vector<std::string>{"Sleep 1"});
}

TEST_F(SmbusAccess, ReadResponseFailingMidwayKeepsTheBytesAlreadyCollected) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += " 5A";
  // Response calls: the count byte (1), the first 61 bytes (2), then a failure.
  start("gauge bq40z50\nblock 0x23" + bytes + "\nfail HidSmbus_GetReadResponse 0x12 after 2 times 1\n");
  uint8_t dest[255];
  std::memset(dest, 0x11, sizeof dest);
  EXPECT_EQ(read_block(s_.bus, 0x23, dest), -1);
  EXPECT_NE(out_.find(" Get Read Response error: 0x12\n"), std::string::npos) << out_;
  // The caller's buffer is filled only after the whole second read has succeeded; what arrived
  // before the failure stays in the bus's receive buffer.
  EXPECT_EQ(dest[0], 0x11);
  EXPECT_EQ(s_.bus.receive[0], 100);  // count byte of the second read
  // The one report that arrived holds 61 bytes: the count and 60 data bytes, at 1 to 60. The rest
  // of the first 64 bytes were cleared when the read began.
  for (size_t i = 1; i < 61; ++i) EXPECT_EQ(s_.bus.receive[i], 0x5A) << i;
  for (size_t i = 61; i < 64; ++i) EXPECT_EQ(s_.bus.receive[i], 0) << i;
  EXPECT_EQ(sleeps(), (std::vector<std::string>{"Sleep 1", "Sleep 3"}));
}

// ---- a bridge that sends more than was asked -----------------------------------

// A hand-made CP2112 whose every data report carries 61 bytes 0..60 plus
// a base, whatever the length asked for.
struct OverlongChip {
  std::deque<std::vector<uint8_t>> queued;
  // Runs on across reports and reads and wraps from 255 to 0, so each byte's value tells its place
  // in the stream.
  uint8_t next = 0;
  int reports = 0;
};
// Global because the transport functions below are plain function pointers; each test that uses it
// assigns a fresh OverlongChip first.
OverlongChip g_chip;
// Only its address is used, as a handle that is not null.
int g_device_token = 0;

int chip_enumerate(void*, uint16_t, uint16_t, HidDeviceInfo* out, int max) {
  if (max > 0) out[0] = HidDeviceInfo{CP2112_DEFAULT_VID, CP2112_DEFAULT_PID, 0x0100, "overlong", ""};
  return 1;
}
void* chip_open(void*, const char*) { return &g_device_token; }
void chip_close(void*) {}
// Answers just the two feature reports 0x05 and 0x06, and only into a buffer long enough for the
// reply; other requests get -1.
int chip_get_feature(void*, uint8_t* buf, size_t len) {
  if (buf[0] == 0x05 && len >= 3) {
    buf[1] = 0x0C;
    buf[2] = 2;
    return 3;
  }
  if (buf[0] == 0x06 && len >= 14) {
    const uint8_t config[14] = {0x06, 0x00, 0x01, 0x11, 0x70, 0x02, 0x00, 0x00, 100, 0x00, 100, 0x00, 0x00, 0x01};
    std::memcpy(buf, config, sizeof config);
    return 14;
  }
  return -1;
}
// Claims that all bytes were sent but keeps nothing, so settings have no effect on how this chip
// answers.
int chip_send_feature(void*, const uint8_t*, size_t len) { return static_cast<int>(len); }
// Replies are queued here, at the time of the request, and handed out later by chip_read. Report
// 0x15 queues one 0x16 report; report 0x12 queues as many 0x13 data reports as its length needs.
int chip_write(void*, const uint8_t* buf, size_t len) {
  if (buf[0] == 0x15) {
    std::vector<uint8_t> status(64, 0);
    status[0] = 0x16;
    status[1] = 2;
    g_chip.queued.push_back(status);
  } else if (buf[0] == 0x12) {
    const int wanted = (buf[1] << 8) | buf[2];
    // Rounds up to whole reports: 2 wanted bytes give one report, 256 give five. Each one claims
    // and carries 61 bytes, even the last, which makes the reply longer than the request.
    for (int sent = 0; sent < wanted; sent += 61) {
      std::vector<uint8_t> data(64, 0);
      data[0] = 0x13;
      data[1] = 2;
      data[2] = 61;
      for (int i = 0; i < 61; ++i) data[3 + i] = g_chip.next++;
      g_chip.queued.push_back(data);
    }
  }
  return static_cast<int>(len);
}
int chip_read(void*, uint8_t* buf, size_t len, int) {
  // An empty queue returns 0 at once, without waiting out the timeout argument.
  if (g_chip.queued.empty()) return 0;
  std::vector<uint8_t> r = g_chip.queued.front();
  g_chip.queued.pop_front();
  size_t n = r.size() < len ? r.size() : len;
  std::memcpy(buf, r.data(), n);
  return static_cast<int>(n);
}

// Filled by position, so the order must follow the fields of HidTransport. It lives as long as the
// program, as the transport is set by pointer.
const HidTransport kOverlongChip = {"overlong",     chip_enumerate, chip_open, chip_close, chip_get_feature,
                                    chip_send_feature, chip_write,  chip_read};

TEST_F(SmbusAccess, OverlongResponseStoresOnlyUpToTheByteCountAndEndsTheRead) {
  // Starts the byte counter at 0, so the word read below comes from bytes 00 01 and is 0x0100.
  g_chip = OverlongChip{};
  hid_set_transport(&kOverlongChip);
  open_bridge();
  std::memset(s_.bus.receive, 0xEE, sizeof s_.bus.receive);
  // A 2-byte read answered with 61 bytes: bytes 0 and 1 kept, the rest of
  // the first 64 cleared, nothing stored behind them.
  EXPECT_EQ(read_word(s_.bus, 0x0D), 0x0100);
  EXPECT_EQ(events("HidSmbus_GetReadResponse").size(), 1u);
  for (size_t i = 2; i < 64; ++i) EXPECT_EQ(s_.bus.receive[i], 0) << i;
  for (size_t i = 64; i < sizeof s_.bus.receive; ++i) EXPECT_EQ(s_.bus.receive[i], 0xEE) << i;
}

TEST_F(SmbusAccess, OverlongResponsesOfAFullBlockStopAtTheReceiveBuffer) {
  g_chip = OverlongChip{};
  // Set before the bridge is opened, so this relies on the opening asking for no data report; one
  // would move the counter on.
  g_chip.next = 255;  // the count byte of the first read
  hid_set_transport(&kOverlongChip);
  open_bridge();
  uint8_t dest[255] = {};
  // Count 255, then 256 bytes asked for: five reports of 61 bring 305.
  EXPECT_EQ(read_block(s_.bus, 0x30, dest), 255);
  // The fifth report gives only its first 12 bytes, 256 - 4 * 61; the other 49 are dropped. The
  // data start at 61 and wrap, so dest[195] is 0.
  EXPECT_EQ(events("HidSmbus_GetReadResponse").size(), 1u + 5u);
  // The first read's report took the counter from 255 through 59; the
  // second read's first byte (60) is its count byte, the data follow.
  for (int i = 0; i < 255; ++i) EXPECT_EQ(dest[i], static_cast<uint8_t>(60 + 1 + i)) << i;
}

}  // namespace
}  // namespace zl
