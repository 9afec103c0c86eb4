// The i2c-dev bus adapter: the transactions as I2C_RDWR transfers, or as
// libi2c's SMBus calls on an adapter without plain I2C; the node's name,
// kind and access from sysfs for --list and the menu header.
#include "smbus/i2c_dev.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/text.h"
#include "platform/trace.h"

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdlib>

extern "C" {
#include <i2c/smbus.h>
}

#include "smbus/i2c_dev_calls.h"
#endif

namespace zl {

int i2c_bus_number(const char* text) {
  if (text == nullptr) return -1;
  static constexpr const char* kPrefixes[] = {"/dev/i2c-", "i2c-"};
  for (const char* prefix : kPrefixes) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) continue;
    const char* digits = text + n;
    const size_t len = std::strlen(digits);
    // i2c-dev's minors stay below 2^20: at most seven digits, no leading zero.
    if (len == 0 || len > 7 || (digits[0] == '0' && len > 1)) return -1;
    long value = 0;
    for (const char* c = digits; *c; ++c) {
      if (*c < '0' || *c > '9') return -1;
      value = value * 10 + (*c - '0');
    }
    return value < (1L << 20) ? static_cast<int>(value) : -1;
  }
  return -1;
}

const char* i2c_access_hint() {
  return "the i2c group gives access: see \"Access to /dev/i2c-N\" in the README";
}

#ifdef __linux__

namespace {

// ---- the system's calls -------------------------------------------------------

int sys_open(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}
void sys_close(int fd) { ::close(fd); }
int sys_funcs(int fd, unsigned long* funcs) { return ::ioctl(fd, I2C_FUNCS, funcs) < 0 ? -errno : 0; }
int sys_rdwr(int fd, i2c_rdwr_ioctl_data* transfer) {
  const int r = ::ioctl(fd, I2C_RDWR, transfer);
  return r < 0 ? -errno : r;
}
int sys_slave(int fd, long address) { return ::ioctl(fd, I2C_SLAVE, address) < 0 ? -errno : 0; }

void class_path(int number, char* path, size_t size) {
  format_to(path, size, "/sys/class/i2c-dev/i2c-%d", number);
}

bool sys_present(int number) {
  char path[64];
  class_path(number, path, sizeof path);
  struct stat st{};
  return ::stat(path, &st) == 0;
}

// libi2c returns the negated error number itself.
constexpr I2cCalls kSystemCalls = {
    sys_open,
    sys_close,
    sys_funcs,
    sys_rdwr,
    sys_slave,
    sys_present,
    i2c_smbus_read_byte_data,
    i2c_smbus_read_word_data,
    i2c_smbus_read_block_data,
    i2c_smbus_read_i2c_block_data,
    i2c_smbus_write_byte,
    i2c_smbus_write_byte_data,
    i2c_smbus_write_word_data,
    i2c_smbus_write_block_data,
    i2c_smbus_write_i2c_block_data,
};

const I2cCalls* g_calls = &kSystemCalls;

// ---- the open adapter -----------------------------------------------------------

struct I2cDevice {
  int fd = -1;
  int number = -1;
  unsigned long funcs = 0;
  bool plain = false;     // I2C_FUNC_I2C: reads and writes as I2C_RDWR transfers
  bool watched = false;   // its node was in sysfs at the open: a failure looks whether it still is
  long claimed = -1;      // the 7-bit address I2C_SLAVE last set for the SMBus calls
  bool limit_told = false;
};

// One i2c adapter per run: discovery opens it and every pass keeps it.
I2cDevice g_device;

I2cDevice& device(const Bus& bus) { return *static_cast<I2cDevice*>(bus.handle); }
bool has(const I2cDevice& d, unsigned long func) { return (d.funcs & func) == func; }
uint16_t address7(const Bus& bus) { return static_cast<uint16_t>(bus.address >> 1); }

constexpr size_t kClearedOnRead = 64;  // receive bytes cleared at the start of a read, as the bridge's

Outcome failed(Outcome o, CallSite site, int status, int error) {
  o.site = site;
  o.status = status;
  o.error = error;
  return o;
}

void drop(I2cDevice& d) {
  if (d.fd >= 0) g_calls->close(d.fd);
  d.fd = -1;
}

// A call failed with `error`. An adapter whose node has gone (unplugged, its
// driver unbound) is lost: its descriptor is closed at once, because the
// kernel cannot let go of the adapter while it is open. Else the error is
// the bus's: a time-out, or any other fault (no acknowledge, arbitration
// lost, a protocol error).
Outcome call_failed(I2cDevice& d, Outcome o, CallSite site, int error) {
  if (error == ENODEV || error == ESHUTDOWN || (d.watched && !g_calls->present(d.number))) {
    drop(d);
    return failed(o, site, bus_status::DeviceIoFailed, ENODEV);
  }
  return failed(o, site, error == ETIMEDOUT ? bus_status::ReadTimedOut : bus_status::ReadError, error);
}

// A block longer than the SMBus calls carry; the first one is marked so
// the page says it once.
Outcome over_limit(I2cDevice& d, Outcome o) {
  o.block_limit_first = !d.limit_told;
  d.limit_told = true;
  return failed(o, CallSite::I2cSmbus, bus_status::InvalidRequestLength, EMSGSIZE);
}

// ---- the trace ----------------------------------------------------------------------

// "I2C_RDWR addr=0x16 len=2 cmd=0D -> ok data=55 00", or the failure's reason.
void trace_transaction(const Bus& bus, const Outcome& o, const uint8_t* bytes, unsigned count, unsigned command_count) {
  if (!trace_enabled()) return;
  const CallSite site = o.ok() ? (device(bus).plain ? CallSite::I2cRdwr : CallSite::I2cSmbus) : o.site;
  char hex[3 * 256 + 1] = {};
  size_t used = 0;
  for (unsigned i = 0; i < count && used + 4 < sizeof hex; ++i)
    used += format_to(hex + used, sizeof hex - used, "%s%02X", i ? " " : "", bytes[i]);
  const char* result = o.ok() ? "ok" : o.error ? std::strerror(o.error) : "short transfer";
  if (o.transfer == Transfer::Read) {
    char cmd[3 * 16 + 1] = {};
    size_t cmd_used = 0;
    for (unsigned i = 0; i < command_count && i < sizeof bus.command; ++i)
      cmd_used += format_to(cmd + cmd_used, sizeof cmd - cmd_used, "%s%02X", i ? " " : "", bus.command[i]);
    trace("%s addr=0x%02X len=%u cmd=%s -> %s%s%s", call_site_name(site), bus.address, count, cmd, result,
          o.ok() ? " data=" : "", o.ok() ? hex : "");
  } else {
    trace("%s addr=0x%02X len=%u data=%s -> %s", call_site_name(site), bus.address, count, hex, result);
  }
}

// ---- the transactions -------------------------------------------------------------

// The SMBus calls act at the address I2C_SLAVE set: set when it changes.
Outcome claim_address(const Bus& bus, I2cDevice& d, Outcome o) {
  if (d.claimed == address7(bus)) return o;
  const int r = g_calls->slave(d.fd, address7(bus));
  if (r < 0) return call_failed(d, o, CallSite::I2cSlave, -r);
  d.claimed = address7(bus);
  return o;
}

// A read of n bytes after one command byte through the SMBus calls: a byte,
// a word, or a block (its count byte first, as the plain read brings it).
Outcome smbus_read(Bus& bus, I2cDevice& d, Outcome o, uint8_t command_count, uint16_t n) {
  if (command_count != 1) return failed(o, CallSite::I2cSmbus, bus_status::InvalidParameter, EOPNOTSUPP);
  o = claim_address(bus, d, o);
  if (!o.ok()) return o;
  const uint8_t command = bus.command[0];
  int32_t r = 0;
  size_t got = 0;
  if (n == 1 && has(d, I2C_FUNC_SMBUS_READ_BYTE_DATA)) {
    r = g_calls->read_byte_data(d.fd, command);
    if (r >= 0) bus.receive[got++] = static_cast<uint8_t>(r);
  } else if (n == 2 && has(d, I2C_FUNC_SMBUS_READ_WORD_DATA)) {
    r = g_calls->read_word_data(d.fd, command);
    if (r >= 0) {
      bus.receive[got++] = static_cast<uint8_t>(r & 0xFF);
      bus.receive[got++] = static_cast<uint8_t>((r >> 8) & 0xFF);
    }
  } else if (n >= 3 && n - 1 <= kSmbusBlockMax && has(d, I2C_FUNC_SMBUS_READ_BLOCK_DATA)) {
    uint8_t block[I2C_SMBUS_BLOCK_MAX] = {};
    r = g_calls->read_block_data(d.fd, command, block);
    if (r >= 0) {
      const size_t count = static_cast<size_t>(r) < sizeof block ? static_cast<size_t>(r) : sizeof block;
      bus.receive[got++] = static_cast<uint8_t>(r);
      const size_t copied = count < n - 1u ? count : n - 1u;
      std::memcpy(bus.receive + got, block, copied);
      got += copied;
    }
  } else if (n >= 3 && n <= kSmbusBlockMax && has(d, I2C_FUNC_SMBUS_READ_I2C_BLOCK)) {
    r = g_calls->read_i2c_block_data(d.fd, command, static_cast<uint8_t>(n), bus.receive);
    if (r >= 0) got = static_cast<size_t>(r) < n ? static_cast<size_t>(r) : n;
  } else if (n >= 3) {
    return over_limit(d, o);
  } else {
    return failed(o, CallSite::I2cSmbus, bus_status::InvalidParameter, EOPNOTSUPP);
  }
  if (r < 0) return call_failed(d, o, CallSite::I2cSmbus, -r);
  if (got < n) return failed(o, CallSite::I2cSmbus, bus_status::ReadError, 0);  // fewer bytes than asked
  return o;
}

// A write through the SMBus calls, by its length: a byte, a byte after the
// command, a word, a block whose count byte fits, else the bytes after the
// command as an I2C block.
Outcome smbus_write(Bus& bus, I2cDevice& d, Outcome o, uint8_t n) {
  o = claim_address(bus, d, o);
  if (!o.ok()) return o;
  const uint8_t* w = bus.write;
  int32_t r = 0;
  if (n == 1 && has(d, I2C_FUNC_SMBUS_WRITE_BYTE)) {
    r = g_calls->write_byte(d.fd, w[0]);
  } else if (n == 2 && has(d, I2C_FUNC_SMBUS_WRITE_BYTE_DATA)) {
    r = g_calls->write_byte_data(d.fd, w[0], w[1]);
  } else if (n == 3 && has(d, I2C_FUNC_SMBUS_WRITE_WORD_DATA)) {
    r = g_calls->write_word_data(d.fd, w[0], static_cast<uint16_t>(w[1] | w[2] << 8));
  } else if (n >= 4 && w[1] == n - 2 && n - 2 <= kSmbusBlockMax && has(d, I2C_FUNC_SMBUS_WRITE_BLOCK_DATA)) {
    r = g_calls->write_block_data(d.fd, w[0], w[1], w + 2);
  } else if (n >= 2 && n - 1 <= kSmbusBlockMax && has(d, I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)) {
    r = g_calls->write_i2c_block_data(d.fd, w[0], static_cast<uint8_t>(n - 1), w + 1);
  } else if (n > kSmbusBlockMax) {
    return over_limit(d, o);
  } else {
    return failed(o, CallSite::I2cSmbus, bus_status::InvalidParameter, EOPNOTSUPP);
  }
  if (r < 0) return call_failed(d, o, CallSite::I2cSmbus, -r);
  return o;
}

Outcome read_in(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  // The data come in the one transfer that asks for them, as a forced read
  // brings them: the page keeps the colours of the bridge's default.
  Outcome o{.transfer = Transfer::Read, .forced = true};
  I2cDevice& d = device(bus);
  const CallSite site = d.plain ? CallSite::I2cRdwr : CallSite::I2cSmbus;
  if (d.fd < 0) return failed(o, site, bus_status::DeviceIoFailed, ENODEV);
  std::memset(bus.receive, 0, kClearedOnRead);
  if (byte_count == 0 || byte_count > sizeof bus.receive || command_count > sizeof bus.command)
    return failed(o, site, bus_status::InvalidRequestLength, EINVAL);
  if (!d.plain) return smbus_read(bus, d, o, command_count, byte_count);
  // The command bytes, a repeated start, the data.
  i2c_msg messages[2] = {
      {.addr = address7(bus), .flags = 0, .len = command_count, .buf = bus.command},
      {.addr = address7(bus), .flags = I2C_M_RD, .len = byte_count, .buf = bus.receive},
  };
  i2c_rdwr_ioctl_data transfer{.msgs = command_count ? messages : messages + 1, .nmsgs = command_count ? 2u : 1u};
  const int r = g_calls->rdwr(d.fd, &transfer);
  if (r < 0) return call_failed(d, o, site, -r);
  if (static_cast<unsigned>(r) < transfer.nmsgs) return failed(o, site, bus_status::ReadError, 0);
  return o;
}

Outcome i2c_read(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  const Outcome o = read_in(bus, command_count, byte_count);
  trace_transaction(bus, o, bus.receive, byte_count < sizeof bus.receive ? byte_count : sizeof bus.receive,
                    command_count);
  return o;
}

Outcome write_out(Bus& bus, uint8_t byte_count) {
  Outcome o{.transfer = Transfer::Write};
  I2cDevice& d = device(bus);
  const CallSite site = d.plain ? CallSite::I2cRdwr : CallSite::I2cSmbus;
  if (d.fd < 0) return failed(o, site, bus_status::DeviceIoFailed, ENODEV);
  if (byte_count == 0 || byte_count > sizeof bus.write)
    return failed(o, site, bus_status::InvalidRequestLength, EINVAL);
  if (!d.plain) return smbus_write(bus, d, o, byte_count);
  i2c_msg message{.addr = address7(bus), .flags = 0, .len = byte_count, .buf = bus.write};
  i2c_rdwr_ioctl_data transfer{.msgs = &message, .nmsgs = 1};
  const int r = g_calls->rdwr(d.fd, &transfer);
  if (r < 0) return call_failed(d, o, site, -r);
  if (r < 1) return failed(o, site, bus_status::ReadError, 0);
  return o;
}

Outcome i2c_write(Bus& bus, uint8_t byte_count) {
  const Outcome o = write_out(bus, byte_count);
  trace_transaction(bus, o, bus.write, byte_count < sizeof bus.write ? byte_count : sizeof bus.write, 0);
  return o;
}

// ---- sysfs ----------------------------------------------------------------------------

// The first line of a small sysfs file, printable; false when it cannot be read.
bool read_line(const char* path, char* out, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  printable_copy(text, out, size);
  return true;
}

// Whether the adapter's device sits on USB: its sysfs path runs through a USB device.
bool on_usb(int number) {
  char path[64];
  format_to(path, sizeof path, "/sys/bus/i2c/devices/i2c-%d", number);
  char real[PATH_MAX];
  if (::realpath(path, real) == nullptr) return false;
  return std::strstr(real, "/usb") != nullptr;
}

}  // namespace

void i2c_use_calls(const I2cCalls* calls) { g_calls = calls ? calls : &kSystemCalls; }

const BusAdapter kI2cDevAdapter = {"i2c-dev", i2c_read, i2c_write};

int i2c_open(Bus& bus, int number) {
  if (number < 0) return ENODEV;
  i2c_close(bus);
  drop(g_device);
  char path[32];
  format_to(path, sizeof path, "/dev/i2c-%d", number);
  const int fd = g_calls->open(path);
  if (fd < 0) return -fd;
  unsigned long funcs = 0;
  const int r = g_calls->funcs(fd, &funcs);
  if (r < 0) {
    g_calls->close(fd);
    return -r;
  }
  g_device = I2cDevice{};
  g_device.fd = fd;
  g_device.number = number;
  g_device.funcs = funcs;
  g_device.plain = (funcs & I2C_FUNC_I2C) != 0;
  g_device.watched = g_calls->present(number);
  bus.adapter = &kI2cDevAdapter;
  bus.handle = &g_device;
  return 0;
}

void i2c_close(Bus& bus) {
  if (bus.adapter != &kI2cDevAdapter || bus.handle == nullptr) return;
  drop(device(bus));
}

bool i2c_is_open(const Bus& bus) {
  return bus.adapter == &kI2cDevAdapter && bus.handle != nullptr && device(bus).fd >= 0;
}

bool i2c_still_there(Bus& bus) {
  if (!i2c_is_open(bus)) return false;
  I2cDevice& d = device(bus);
  if (d.watched && !g_calls->present(d.number)) drop(d);
  return d.fd >= 0;
}

int i2c_number(const Bus& bus) {
  return bus.adapter == &kI2cDevAdapter && bus.handle != nullptr ? device(bus).number : -1;
}

bool i2c_plain(const Bus& bus) {
  return bus.adapter == &kI2cDevAdapter && bus.handle != nullptr && device(bus).plain;
}

void i2c_adapter_name(int number, char* name, size_t size) {
  char path[64];
  if (size) name[0] = '\0';
  class_path(number, path, sizeof path);
  const size_t n = std::strlen(path);
  format_to(path + n, sizeof path - n, "/name");
  if (read_line(path, name, size)) return;
  format_to(path, sizeof path, "/sys/bus/i2c/devices/i2c-%d/name", number);
  read_line(path, name, size);
}

int i2c_list(I2cAdapterInfo* out, int max) {
  DIR* dir = ::opendir("/sys/class/i2c-dev");
  if (dir == nullptr) return -1;
  int numbers[256];
  int n = 0;
  while (const dirent* e = ::readdir(dir)) {
    const int number = i2c_bus_number(e->d_name);
    if (number >= 0 && n < static_cast<int>(std::size(numbers))) numbers[n++] = number;
  }
  ::closedir(dir);
  std::sort(numbers, numbers + n);
  const int count = n < max ? n : max;
  for (int i = 0; i < count; ++i) {
    I2cAdapterInfo& a = out[i];
    a = I2cAdapterInfo{};
    a.number = numbers[i];
    i2c_adapter_name(a.number, a.name, sizeof a.name);
    a.usb = on_usb(a.number);
    char path[32];
    format_to(path, sizeof path, "/dev/i2c-%d", a.number);
    const int fd = g_calls->open(path);
    a.open_error = fd < 0 ? -fd : 0;
    if (fd >= 0) g_calls->close(fd);
  }
  return count;
}

#else  // no i2c-dev on this system

namespace {
Outcome no_adapter_read(Bus&, uint8_t, uint16_t) {
  return Outcome{.transfer = Transfer::Read, .status = bus_status::DeviceIoFailed, .site = CallSite::I2cRdwr};
}
Outcome no_adapter_write(Bus&, uint8_t) {
  return Outcome{.transfer = Transfer::Write, .status = bus_status::DeviceIoFailed, .site = CallSite::I2cRdwr};
}
}  // namespace

const BusAdapter kI2cDevAdapter = {"i2c-dev", no_adapter_read, no_adapter_write};
int i2c_open(Bus&, int) { return ENOSYS; }
void i2c_close(Bus&) {}
bool i2c_is_open(const Bus&) { return false; }
bool i2c_still_there(Bus&) { return false; }
int i2c_number(const Bus&) { return -1; }
bool i2c_plain(const Bus&) { return false; }
void i2c_adapter_name(int, char* name, size_t size) {
  if (size) name[0] = '\0';
}
int i2c_list(I2cAdapterInfo*, int) { return -1; }

#endif

}  // namespace zl
