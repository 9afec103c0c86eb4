// Real HID devices on Linux: hidapi's hidraw backend finds them, and an
// opened one is the hidraw node itself, reached with the system calls
// hidapi would make, fewer of them. hidapi waits for every input report
// with a poll before its read, and can tell that nothing is waiting only by
// polling; here the node is opened non-blocking, so one read takes a report
// that has already arrived (the usual case: the bridge answers while the
// caller is between two calls) or finds the queue empty, and only a report
// still to come costs a poll and a second read. hidraw leaves the kernel's
// own CP2112 driver bound; every open handle gets its own copy of each
// input report.
//
// A read that may wait (a time-out given) comes right after the request
// it answers, which the bridge cannot have answered yet: the caller first
// gives way (sched_yield), up to twice, reading after each, before it
// sleeps in a poll with a time-out. Where the device is served by another
// process on this CPU (a uhid device) that process runs and answers at
// once, without a timed sleep and its timer; where no one else is ready to
// run (a USB bridge answers by interrupt) a yield returns at once and costs
// a system call. A read without a time-out (a drain) reads at once.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hid/hid_transport.h"

namespace zl {
namespace {

constexpr size_t kReportBufferSize = 64;  // the CP2112's input reports are 64 bytes
constexpr int kYields = 2;  // before a report still to come is waited for

bool ensure_init() {
  static bool initialised = false;
  if (!initialised) initialised = hid_init() == 0;
  return initialised;
}

// The open nodes; a device pointer is the address of its slot.
struct Node {
  bool open;
  int fd;
};
Node g_nodes[kMaxOpenHidDevices];

int fd_of(void* dev) {
  const Node* n = static_cast<Node*>(dev);
  return n && n->open ? n->fd : -1;
}

char g_open_error[256];       // why the last open failed
bool g_open_refused = false;  // ... and whether access was refused

int hidapi_enumerate(void*, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  if (!ensure_init()) return -1;
  hid_device_info* list = hid_enumerate(vid, pid);
  int count = 0;
  for (const hid_device_info* d = list; d; d = d->next) {
    HidDeviceInfo found{};
    if (!d->path ||
        !fill_device_info(found, d->vendor_id, d->product_id, d->release_number, d->path, d->serial_number))
      continue;
    if (out && count < max) out[count] = found;
    ++count;
  }
  hid_free_enumeration(list);
  return count;
}

void* hidapi_open(void*, const char* path) {
  g_open_error[0] = '\0';
  g_open_refused = false;
  if (!path) return nullptr;
  Node* node = nullptr;
  for (Node& n : g_nodes)
    if (!n.open) {
      node = &n;
      break;
    }
  if (!node) {
    std::strncpy(g_open_error, std::strerror(EMFILE), sizeof g_open_error - 1);
    return nullptr;
  }
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    g_open_refused = err == EACCES || err == EPERM;
    std::strncpy(g_open_error, std::strerror(err), sizeof g_open_error - 1);
    return nullptr;
  }
  *node = Node{true, fd};
  return node;
}

const char* hidapi_open_error(void*, bool* refused) {
  if (refused) *refused = g_open_refused;
  return g_open_error[0] ? g_open_error : nullptr;
}

void hidapi_close(void* dev) {
  if (!dev) return;
  Node& n = *static_cast<Node*>(dev);
  if (n.open) close(n.fd);
  n = Node{};
}

int hidapi_get_feature(void* dev, uint8_t* buf, size_t len) {
  const int fd = fd_of(dev);
  if (fd < 0 || !buf) return -1;
  return ioctl(fd, HIDIOCGFEATURE(len), buf);
}

int hidapi_send_feature(void* dev, const uint8_t* buf, size_t len) {
  const int fd = fd_of(dev);
  if (fd < 0 || !buf) return -1;
  return ioctl(fd, HIDIOCSFEATURE(len), buf);
}

int hidapi_write(void* dev, const uint8_t* buf, size_t len) {
  const int fd = fd_of(dev);
  if (fd < 0 || !buf) return -1;
  const ssize_t n = write(fd, buf, len);
  return n < 0 ? -1 : static_cast<int>(n);
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to timeout_ms for a report or an error on the node (which the
// next read tells); false when the time ran out.
bool wait_readable(int fd, int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int64_t left = deadline - now_ms();
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r == 0) return false;
    if (r > 0 || errno != EINTR) return true;
  }
}

int hidapi_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  const int fd = fd_of(dev);
  if (fd < 0 || !buf) return -1;
  // Whole reports, so a short caller buffer never splits one.
  uint8_t report[kReportBufferSize];
  ssize_t n = -1;
  errno = EAGAIN;  // with a time-out: nothing read yet
  if (timeout_ms <= 0) n = read(fd, report, sizeof report);
  for (int i = 0; i < kYields && n < 0 && errno == EAGAIN && timeout_ms > 0; ++i) {
    sched_yield();
    n = read(fd, report, sizeof report);
  }
  if (n < 0 && errno == EAGAIN && timeout_ms > 0 && wait_readable(fd, timeout_ms))
    n = read(fd, report, sizeof report);
  if (n < 0) return errno == EAGAIN ? 0 : -1;  // EIO: the device is gone
  const size_t copy = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  std::memcpy(buf, report, copy);
  return static_cast<int>(copy);
}

}  // namespace

const HidTransport kHidapiTransport = {
    "hidapi",        hidapi_enumerate, hidapi_open,  hidapi_close,
    hidapi_get_feature, hidapi_send_feature, hidapi_write, hidapi_read, hidapi_open_error,
};

}  // namespace zl
