// The i2c-dev adapter against a fake of its system calls: the transfers it
// asks for (plain I2C, or the SMBus calls without it), what each fault
// becomes (no acknowledge, time-out, a short transfer, the adapter gone),
// the SMBus calls' 32-byte limit, and where the page puts the failure lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/session.h"
#include "platform/console.h"
#include "screen/call_failures.h"
#include "smbus/bus.h"
#include "smbus/i2c_dev.h"
#include "smbus/i2c_dev_calls.h"
#include "tests/support/run.h"

namespace zl {
namespace {

using test::styled;

constexpr int kFd = 7;
constexpr unsigned long kPlain = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
// An SMBus controller without plain I2C and without I2C blocks, as some PC
// chipsets are.
constexpr unsigned long kSmbusOnly = I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                     I2C_FUNC_SMBUS_BLOCK_DATA;

// What the fake's system does: its adapter's functions, the answer bytes a
// read gets, the errors the next calls fail with (0: that call succeeds),
// and every call made, as text.
struct FakeSystem {
  unsigned long funcs = kPlain;
  std::vector<uint8_t> answer;
  std::deque<int> errors;
  int short_rdwr = -1;  // a transfer that does only this many messages
  bool present = true;
  std::vector<std::string> calls;
  int open_fds = 0;

  int next_error() {
    if (errors.empty()) return 0;
    const int e = errors.front();
    errors.pop_front();
    return e;
  }
  void fill(uint8_t* buf, size_t n) const {
    for (size_t i = 0; i < n; ++i) buf[i] = i < answer.size() ? answer[i] : 0xEE;
  }
};
FakeSystem* g_sys = nullptr;

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  g_sys->calls.push_back(line);
}

int fake_open(const char* path) {
  log("open %s", path);
  if (const int e = g_sys->next_error()) return -e;
  ++g_sys->open_fds;
  return kFd;
}
void fake_close(int fd) {
  log("close %d", fd);
  --g_sys->open_fds;
}
int fake_funcs(int, unsigned long* funcs) {
  *funcs = g_sys->funcs;
  return 0;
}
int fake_rdwr(int, i2c_rdwr_ioctl_data* t) {
  std::string text = "rdwr";
  for (unsigned i = 0; i < t->nmsgs; ++i) {
    const i2c_msg& m = t->msgs[i];
    char b[32];
    std::snprintf(b, sizeof b, " %c%02X#%u", (m.flags & I2C_M_RD) ? 'r' : 'w', m.addr, m.len);
    text += b;
    if (!(m.flags & I2C_M_RD)) text += "[" + hex(m.buf, m.len) + "]";
  }
  g_sys->calls.push_back(text);
  if (const int e = g_sys->next_error()) return -e;
  for (unsigned i = 0; i < t->nmsgs; ++i)
    if (t->msgs[i].flags & I2C_M_RD) g_sys->fill(t->msgs[i].buf, t->msgs[i].len);
  return g_sys->short_rdwr >= 0 ? g_sys->short_rdwr : static_cast<int>(t->nmsgs);
}
int fake_slave(int, long address) {
  log("slave %02lX", address);
  return -g_sys->next_error();
}
bool fake_present(int) { return g_sys->present; }
int32_t fake_read_byte_data(int, uint8_t command) {
  log("read_byte_data %02X", command);
  if (const int e = g_sys->next_error()) return -e;
  return g_sys->answer.empty() ? 0 : g_sys->answer[0];
}
int32_t fake_read_word_data(int, uint8_t command) {
  log("read_word_data %02X", command);
  if (const int e = g_sys->next_error()) return -e;
  return g_sys->answer.size() < 2 ? 0 : g_sys->answer[0] | g_sys->answer[1] << 8;
}
// As the kernel gives it: the count the gauge sent (at most 32), the data.
int32_t fake_read_block_data(int, uint8_t command, uint8_t* values) {
  log("read_block_data %02X", command);
  if (const int e = g_sys->next_error()) return -e;
  const uint8_t count = g_sys->answer.empty() ? 0 : g_sys->answer[0];
  for (size_t i = 0; i < count && i < 32; ++i) values[i] = i + 1 < g_sys->answer.size() ? g_sys->answer[i + 1] : 0xEE;
  return count;
}
int32_t fake_read_i2c_block_data(int, uint8_t command, uint8_t length, uint8_t* values) {
  log("read_i2c_block_data %02X %u", command, length);
  if (const int e = g_sys->next_error()) return -e;
  g_sys->fill(values, length);
  return length;
}
int32_t fake_write_byte(int, uint8_t value) {
  log("write_byte %02X", value);
  return -g_sys->next_error();
}
int32_t fake_write_byte_data(int, uint8_t command, uint8_t value) {
  log("write_byte_data %02X %02X", command, value);
  return -g_sys->next_error();
}
int32_t fake_write_word_data(int, uint8_t command, uint16_t value) {
  log("write_word_data %02X %04X", command, value);
  return -g_sys->next_error();
}
int32_t fake_write_block_data(int, uint8_t command, uint8_t length, const uint8_t* values) {
  log("write_block_data %02X [%s]", command, hex(values, length).c_str());
  return -g_sys->next_error();
}
int32_t fake_write_i2c_block_data(int, uint8_t command, uint8_t length, const uint8_t* values) {
  log("write_i2c_block_data %02X [%s]", command, hex(values, length).c_str());
  return -g_sys->next_error();
}

constexpr I2cCalls kFake = {
    fake_open,          fake_close,          fake_funcs,          fake_rdwr,
    fake_slave,         fake_present,        fake_read_byte_data, fake_read_word_data,
    fake_read_block_data, fake_read_i2c_block_data, fake_write_byte, fake_write_byte_data,
    fake_write_word_data, fake_write_block_data,   fake_write_i2c_block_data,
};

void capture(const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); }

class I2cDev : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sys = &sys_;
    i2c_use_calls(&kFake);
    console_set_sink(capture, &out_, true);
  }
  void TearDown() override {
    i2c_close(bus_);
    i2c_use_calls(nullptr);
    console_reset_sink();
    g_sys = nullptr;
  }
  // Opens i2c-3 on an adapter with these functions; the calls logged start afresh.
  void open(unsigned long funcs) {
    sys_.funcs = funcs;
    ASSERT_EQ(i2c_open(bus_, 3), 0);
    sys_.calls.clear();
  }
  Outcome read(uint8_t command, uint16_t n) {
    bus_.command[0] = command;
    return read_transaction(bus_, 1, n);
  }

  FakeSystem sys_;
  Bus bus_;
  std::string out_;
};

// ---- plain I2C -------------------------------------------------------------------

TEST_F(I2cDev, ReadIsTheCommandThenARepeatedStartReadOfEveryByteAskedFor) {
  open(kPlain);
  // A ManufacturerBlockAccess answer of 34 bytes and its count: longer than
  // any SMBus block, one transfer all the same.
  sys_.answer.assign(35, 0x5A);
  sys_.answer[0] = 34;
  const Outcome o = read(0x44, 35);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"rdwr w0B#1[44] r0B#35"}));
  EXPECT_EQ(bus_.receive[0], 34);
  EXPECT_EQ(bus_.receive[34], 0x5A);
  EXPECT_EQ(bus_.receive[35], 0);  // nothing past the bytes asked for
}

TEST_F(I2cDev, PrimitivesGoOutAsTheGaugeExpectsThem) {
  open(kPlain);
  sys_.answer = {0x55, 0x00};
  EXPECT_EQ(read_word(bus_, 0x0D), 0x55);
  // Word 0x0414 to 0x00 goes out low byte first.
  EXPECT_EQ(write_word(bus_, 0x00, 0x0414), 0);
  const uint8_t data[] = {0x54, 0x00};
  EXPECT_EQ(write_block(bus_, 0x44, data, 2), 0);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"rdwr w0B#1[0D] r0B#2", "rdwr w0B#3[00 14 04]",
                                                 "rdwr w0B#4[44 02 54 00]"}));
}

TEST_F(I2cDev, AnotherAddressIsUsedAsIts7BitForm) {
  open(kPlain);
  bus_.address = 0x18;
  read(0x0D, 2);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"rdwr w0C#1[0D] r0C#2"}));
}

// ---- faults -------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  int error;          // the transfer's error (0: it moves fewer messages than asked)
  bool node_present;  // the adapter's node is still there afterwards
  int status;
  int reported_error;
  bool lost;
};

class I2cFault : public I2cDev, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(I2cFault, BecomesTheAdaptersOutcome) {
  const FaultCase& c = GetParam();
  open(kPlain);
  if (c.error) sys_.errors.push_back(c.error);
  else sys_.short_rdwr = 1;
  sys_.present = c.node_present;
  const Outcome o = read(0x0D, 2);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.site, CallSite::I2cRdwr);
  EXPECT_STREQ(call_site_name(o.site), "I2C_RDWR");
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.error, c.reported_error);
  EXPECT_EQ(bus_.lost, c.lost);
  EXPECT_EQ(o.device_lost(), c.lost);
  // A lost adapter's node is closed at once (the kernel waits for it), and
  // no later transaction reaches the system.
  EXPECT_EQ(sys_.open_fds, c.lost ? 0 : 1);
  EXPECT_EQ(i2c_is_open(bus_), !c.lost);
  sys_.calls.clear();
  sys_.short_rdwr = -1;
  const Outcome next = read(0x0D, 2);
  if (c.lost) {
    EXPECT_TRUE(sys_.calls.empty());
    EXPECT_TRUE(next.device_lost());
  } else {
    EXPECT_TRUE(next.ok());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, I2cFault,
    ::testing::Values(
        // No acknowledge, as drivers tell it.
        FaultCase{"NackEnxio", ENXIO, true, bus_status::ReadError, ENXIO, false},
        FaultCase{"NackEremoteio", EREMOTEIO, true, bus_status::ReadError, EREMOTEIO, false},
        FaultCase{"TimedOut", ETIMEDOUT, true, bus_status::ReadTimedOut, ETIMEDOUT, false},
        FaultCase{"ShortTransfer", 0, true, bus_status::ReadError, 0, false},
        FaultCase{"AdapterGone", ENODEV, true, bus_status::DeviceIoFailed, ENODEV, true},
        FaultCase{"UsbShutDown", ESHUTDOWN, true, bus_status::DeviceIoFailed, ENODEV, true},
        // A time-out on an adapter whose node has gone (unplugged while it
        // waited for an answer): gone, not a gauge's silence.
        FaultCase{"TimedOutAndGone", ETIMEDOUT, false, bus_status::DeviceIoFailed, ENODEV, true}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST_F(I2cDev, OpenFailureTellsTheSystemsErrorAndLeavesTheBusAlone) {
  sys_.errors.push_back(EACCES);
  EXPECT_EQ(i2c_open(bus_, 3), EACCES);
  EXPECT_EQ(bus_.adapter, &kCp2112Adapter);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"open /dev/i2c-3"}));
}

// ---- without plain I2C: the SMBus calls ------------------------------------------------

TEST_F(I2cDev, WithoutPlainI2cReadsAreSmbusCallsAtTheClaimedAddress) {
  open(kSmbusOnly);
  sys_.answer = {0x34, 0x12};
  EXPECT_EQ(read_word(bus_, 0x09), 0x1234);
  // A 32-byte block: its count, then the count and 32 bytes, as the plain read gives them.
  sys_.answer.assign(33, 0x61);
  sys_.answer[0] = 32;
  uint8_t block[255] = {};
  EXPECT_EQ(read_block(bus_, 0x20, block), 32);
  EXPECT_EQ(block[31], 0x61);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"slave 0B", "read_word_data 09", "read_byte_data 20",
                                                 "read_block_data 20"}));
}

TEST_F(I2cDev, WithoutPlainI2cWritesAreTheSmbusCallOfTheirShape) {
  open(kSmbusOnly | I2C_FUNC_SMBUS_WRITE_I2C_BLOCK);
  write_word(bus_, 0x00, 0x0414);
  const uint8_t data[] = {0x54, 0x00};
  write_block(bus_, 0x44, data, 2);
  // Bytes that are no block (their second byte is no count): an I2C block.
  bus_.write[0] = 0x2F;
  bus_.write[1] = 0x01;
  bus_.write[2] = 0x02;
  bus_.write[3] = 0x03;
  EXPECT_TRUE(write_transaction(bus_, 4).ok());
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"slave 0B", "write_word_data 00 0414", "write_block_data 44 [54 00]",
                                                 "write_i2c_block_data 2F [01 02 03]"}));
}

TEST_F(I2cDev, WithoutPlainI2cBlocksOver32BytesAreRefusedBeforeTheBusAndTheFirstIsMarked) {
  open(kSmbusOnly);
  sys_.answer = {34};
  uint8_t block[255] = {};
  // The count (34) reads; the block of 34 bytes cannot.
  EXPECT_EQ(read_block(bus_, 0x44, block), -1);
  const Outcome first = bus_.last;
  EXPECT_EQ(first.status, bus_status::InvalidRequestLength);
  EXPECT_EQ(first.site, CallSite::I2cSmbus);
  EXPECT_EQ(first.error, EMSGSIZE);
  EXPECT_TRUE(first.block_limit_first);
  EXPECT_FALSE(bus_.lost);
  // A block of 33 bytes is a write no SMBus call carries.
  uint8_t data[33] = {};
  EXPECT_EQ(write_block(bus_, 0x44, data, 33), -1);
  EXPECT_EQ(bus_.last.error, EMSGSIZE);
  EXPECT_FALSE(bus_.last.block_limit_first);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"slave 0B", "read_byte_data 44"}));
}

TEST_F(I2cDev, AShorterBlockThanAskedIsAShortTransfer) {
  open(kSmbusOnly);
  sys_.answer = {4, 1, 2, 3, 4};
  const Outcome o = read(0x20, 8);
  EXPECT_EQ(o.status, bus_status::ReadError);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(bus_.receive[0], 4);
  EXPECT_EQ(bus_.receive[4], 4);
}

TEST_F(I2cDev, AnAddressADriverHoldsIsRefusedAtTheClaim) {
  open(kSmbusOnly);
  sys_.errors.push_back(EBUSY);
  const Outcome o = read(0x0D, 2);
  EXPECT_EQ(o.site, CallSite::I2cSlave);
  EXPECT_EQ(o.error, EBUSY);
  EXPECT_EQ(sys_.calls, (std::vector<std::string>{"slave 0B"}));
}

// ---- the page -------------------------------------------------------------------------

// The colour sequences of raw output, without the text.
std::string sequences(const std::string& raw) {
  std::string s;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') continue;
    const size_t end = raw.find('m', i);
    s += raw.substr(i, end - i + 1);
    i = end;
  }
  return s;
}

std::string rendered(const Outcome& o) {
  std::string out;
  console_set_sink(capture, &out, true);
  render_outcome(o);
  return out;
}

// An i2c fault stands where the bridge's of the same kind does: a read
// that timed out after the bridge's colour steps, a gone adapter before
// them, a write's fault after its transfer status; each with the ioctl and
// the system's reason.
TEST_F(I2cDev, FailureLinesStandWhereTheBridgesDo) {
  struct Case {
    Outcome i2c;
    Outcome bridge;
    const char* line;
  } cases[] = {
      {{.status = bus_status::ReadTimedOut, .site = CallSite::I2cRdwr, .forced = true, .error = ETIMEDOUT},
       {.status = bus_status::ReadTimedOut, .site = CallSite::ReadResponse, .forced = true},
       " I2C_RDWR error: Connection timed out\n"},
      {{.status = bus_status::DeviceIoFailed, .site = CallSite::I2cRdwr, .forced = true, .error = ENODEV},
       {.status = bus_status::DeviceIoFailed, .site = CallSite::AddressReadRequest, .forced = true},
       " I2C_RDWR error: No such device\n"},
      {{.transfer = Transfer::Write, .status = bus_status::ReadError, .site = CallSite::I2cRdwr, .error = ENXIO},
       {.transfer = Transfer::Write, .status = bus_status::ReadError, .site = CallSite::TransferStatusResponse},
       " I2C_RDWR error: No such device or address\n"},
      {{.status = bus_status::ReadError, .site = CallSite::I2cSmbus, .forced = true},
       {.status = bus_status::ReadError, .site = CallSite::ReadResponse, .forced = true},
       " I2C_SMBUS error: short transfer\n"},
  };
  for (const Case& c : cases) {
    const std::string page = rendered(c.i2c);
    EXPECT_EQ(sequences(page), sequences(rendered(c.bridge))) << c.line;
    EXPECT_EQ(styled(page), std::string("{R}") + c.line + "{W}");
  }
  // A good read takes the bridge's default steps, and prints nothing.
  const Outcome good{.forced = true};
  EXPECT_EQ(sequences(rendered(good)), sequences(rendered(Outcome{.forced = true})));
  EXPECT_EQ(test::plain(rendered(good)), "");
}

TEST_F(I2cDev, ThePageSaysOnceWhyBlocksAreLimited) {
  open(kSmbusOnly);
  bus_.observer = page_observer();
  sys_.answer = {34};
  uint8_t block[255] = {};
  read_block(bus_, 0x44, block);
  read_block(bus_, 0x44, block);
  const std::string note = " This i2c adapter has no plain I2C: its SMBus calls carry 32 bytes at most.\n";
  const std::string page = test::plain(out_);
  EXPECT_EQ(page, note + " I2C_SMBUS error: Message too long\n I2C_SMBUS error: Message too long\n");
}

// ---- the menu's bridge settings --------------------------------------------------------

// Items 5, 6 and F are the CP2112's own settings: on an i2c adapter each
// says in one line that it has none, and the pause leads back to the menu;
// nothing reaches the adapter and Force Read stays as it was.
TEST_F(I2cDev, TheBridgesSettingsItemsSayTheAdapterHasNone) {
  const std::string force_read = " An i2c adapter has no Force Read setting: it reads in one transfer.\n";
  const std::string clock =
      " An i2c adapter has no SMBus clock setting here: its driver or device tree sets the bus clock.\n";
  struct Case {
    int key;
    const std::string& line;
  } cases[] = {{'5', force_read}, {'6', force_read}, {'F', clock}, {'f', clock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.key));
    Session s;
    s.adapter.i2c_bus = 3;
    ASSERT_TRUE(adapter_open_once(s.adapter, s.bus));
    sys_.calls.clear();
    out_.clear();
    console_set_input("");  // the pause does not wait
    dispatch(s, c.key);
    console_set_input(nullptr);
    EXPECT_EQ(styled(out_), "{CLS}{Y}" + c.line + "{R}Press any key to continue . . . \n");
    EXPECT_TRUE(sys_.calls.empty());
    EXPECT_EQ(s.bus.force_read, 1u);
    adapter_close(s.bus);
  }
}

// The main menu page names the i2c adapter in the header row where the
// bridge's IDs, clock and version stand; the rest of the page is the same.
TEST_F(I2cDev, TheMenuHeaderNamesTheAdapter) {
  Session bridge;
  bridge.adapter.vid = 0x10C4;
  bridge.adapter.pid = 0xEA90;
  bridge.adapter.version = 2;
  out_.clear();
  print_main_menu(bridge);
  const std::string bridge_page = out_;
  Session i2c;
  i2c.adapter.i2c_bus = 3;
  std::snprintf(i2c.adapter.i2c_name, sizeof i2c.adapter.i2c_name, "CP2112 SMBus Bridge on hidraw0");
  out_.clear();
  print_main_menu(i2c);
  const std::string bridge_row = "{Y} VID {W}0x10C4{Y} PID {W}0xEA90{C} SMB {W}70 kHz{C} Ver {W}2\n\n";
  const std::string i2c_row = "{Y} i2c-3 {W}CP2112 SMBus Bridge on hidraw0\n\n";
  std::string expected = styled(bridge_page);
  const size_t at = expected.find(bridge_row);
  ASSERT_NE(at, std::string::npos) << expected;
  expected.replace(at, bridge_row.size(), i2c_row);
  EXPECT_EQ(styled(out_), expected);
}

// Run from the command line, F comes with the clock menu's keys up to its
// 0: they are passed over, and the next item is the one after them.
TEST_F(I2cDev, TheClockMenusKeysAfterFGoUnusedInARun) {
  Session s;
  s.adapter.i2c_bus = 3;
  s.front.command_line_items = true;
  ASSERT_TRUE(adapter_open_once(s.adapter, s.bus));
  console_set_batch(true);
  console_set_input("1\n2\n0\n3\n");
  dispatch(s, 'F');
  const int next = menu_key_read(s.keys);
  console_set_input(nullptr);
  console_set_batch(false);
  EXPECT_EQ(next, '3');
  adapter_close(s.bus);
}

// ---- naming the adapter -----------------------------------------------------------------

TEST(I2cBusNumber, AcceptsOnlyTheNodeOrItsName) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"/dev/i2c-1", 1},      {"i2c-1", 1},       {"/dev/i2c-0", 0},     {"i2c-12", 12},
      {"i2c-1048575", 1048575},
      {"i2c-1048576", -1},    {"i2c-", -1},       {"i2c-01", -1},        {"i2c-1a", -1},
      {"i2c--1", -1},         {"i2c-+1", -1},     {"i2c-1 ", -1},        {"/dev/i2c-1/", -1},
      {"/tmp/i2c-1", -1},     {"dev/i2c-1", -1},  {"/dev/../dev/i2c-1", -1}, {"/dev/hidraw0", -1},
      {"I2C-1", -1},          {"1", -1},          {"", -1},              {"i2c-99999999", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(i2c_bus_number(c.text), c.number) << c.text;
  EXPECT_EQ(i2c_bus_number(nullptr), -1);
}

}  // namespace
}  // namespace zl
