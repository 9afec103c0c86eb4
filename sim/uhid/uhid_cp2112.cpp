#include "sim/uhid/uhid_cp2112.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bridge/hid_trace.h"

namespace zl::uhid {

const ReportDecl kCp2112Reports[] = {
    {0x01, ReportKind::kFeature, 2},   // reset device
    {0x02, ReportKind::kFeature, 5},   // GPIO configuration
    {0x03, ReportKind::kFeature, 2},   // get GPIO values
    {0x04, ReportKind::kFeature, 3},   // set GPIO values
    {0x05, ReportKind::kFeature, 3},   // version information
    {0x06, ReportKind::kFeature, 14},  // SMBus configuration
    {0x20, ReportKind::kFeature, 2},   // lock byte
    {0x21, ReportKind::kFeature, 10},  // USB configuration
    {0x22, ReportKind::kFeature, 64},  // manufacturer string
    {0x23, ReportKind::kFeature, 64},  // product string
    {0x24, ReportKind::kFeature, 64},  // serial number string
    {0x10, ReportKind::kOutput, 64},   // data read request
    {0x11, ReportKind::kOutput, 64},   // data write read request
    {0x12, ReportKind::kOutput, 64},   // data read force send
    {0x13, ReportKind::kInput, 64},    // data read response
    {0x14, ReportKind::kOutput, 64},   // data write
    {0x15, ReportKind::kOutput, 64},   // transfer status request
    {0x16, ReportKind::kInput, 64},    // transfer status response
    {0x17, ReportKind::kOutput, 64},   // cancel transfer
};
const size_t kCp2112ReportCount = sizeof kCp2112Reports / sizeof kCp2112Reports[0];

namespace {

constexpr size_t kReportBytes = vcp::kReportSize;  // the chip's input reports
constexpr uint16_t kBusUsb = 0x03;                  // BUS_USB

ReportHook g_hook = nullptr;

void hook(const Device& d, HidKind kind, const uint8_t* bytes, size_t n, int result) {
  if (g_hook != nullptr) g_hook(d, kind, bytes, n, result);
}

// Every input report the chip has queued, as UHID_INPUT2 events.
int queued_inputs(Device& d, uhid_event* out, int max) {
  int count = 0;
  while (count < max) {
    uint8_t report[kReportBytes] = {};
    const int n = d.transport->read(d.chip, report, sizeof report, 0);
    if (n <= 0) break;
    uhid_event& ev = out[count++];
    std::memset(&ev, 0, sizeof ev);
    ev.type = UHID_INPUT2;
    ev.u.input2.size = kReportBytes;  // the chip always sends whole reports
    std::memcpy(ev.u.input2.data, report, static_cast<size_t>(n));
    ++d.counts.in;
    hook(d, HidKind::kIn, ev.u.input2.data, kReportBytes, static_cast<int>(kReportBytes));
  }
  return count;
}

}  // namespace

size_t report_descriptor(const ReportDecl* reports, size_t count, uint8_t* out, size_t size) {
  uint8_t rd[HID_MAX_DESCRIPTOR_SIZE];
  size_t n = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
      if (n < sizeof rd) rd[n++] = b;
  };
  put({0x06, 0x00, 0xFF});  // Usage Page (vendor 0xFF00)
  put({0x09, 0x01});        // Usage (1)
  put({0xA1, 0x01});        // Collection (Application)
  put({0x15, 0x00});        //   Logical Minimum (0)
  put({0x26, 0xFF, 0x00});  //   Logical Maximum (255)
  put({0x75, 0x08});        //   Report Size (8 bits)
  for (size_t i = 0; i < count; ++i) {
    const ReportDecl& r = reports[i];
    put({0x85, r.id});                                // Report ID
    put({0x95, static_cast<uint8_t>(r.size - 1)});    // Report Count
    put({0x09, 0x01});                                // Usage (1)
    switch (r.kind) {
      case ReportKind::kFeature: put({0xB1, 0x02}); break;  // Feature (Data, Var, Abs)
      case ReportKind::kOutput: put({0x91, 0x02}); break;   // Output (Data, Var, Abs)
      case ReportKind::kInput: put({0x81, 0x02}); break;    // Input (Data, Var, Abs)
    }
  }
  put({0xC0});  // End Collection
  if (n >= sizeof rd || n > size) return 0;
  std::memcpy(out, rd, n);
  return n;
}

void fill_create(uhid_event& ev, int index, const HidDeviceInfo& info) {
  std::memset(&ev, 0, sizeof ev);
  ev.type = UHID_CREATE2;
  uhid_create2_req& c = ev.u.create2;
  std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "Zellora virtual CP2112 %d", index);
  std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "zellora-uhid/%d", index);
  std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", info.serial);
  c.rd_size = static_cast<uint16_t>(report_descriptor(kCp2112Reports, kCp2112ReportCount, c.rd_data,
                                                      sizeof c.rd_data));
  c.bus = kBusUsb;
  c.vendor = info.vid;
  c.product = info.pid;
  c.version = info.release;
  c.country = 0;
}

void set_report_hook(ReportHook h) { g_hook = h; }

int serve(Device& d, const uhid_event& in, uhid_event* out, int max) {
  if (max < 1) return 0;
  int count = 0;
  switch (in.type) {
    case UHID_OUTPUT: {
      // Byte 0 is the report ID.
      const uhid_output_req& o = in.u.output;
      ++d.counts.out;
      const int n = d.transport->write(d.chip, o.data, o.size);
      hook(d, HidKind::kOut, o.data, o.size, n);
      break;
    }
    case UHID_GET_REPORT: {
      // No length comes with the request: the whole report goes back, ID in
      // byte 0, and the kernel cuts it to the caller's buffer.
      const uhid_get_report_req& g = in.u.get_report;
      ++d.counts.get;
      uhid_event& reply = out[count++];
      std::memset(&reply, 0, sizeof reply);
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = g.id;
      uint8_t report[kReportBytes] = {g.rnum};
      const int n = g.rtype == UHID_FEATURE_REPORT ? d.transport->get_feature(d.chip, report, sizeof report) : -1;
      hook(d, HidKind::kGet, report, n < 0 ? 1 : static_cast<size_t>(n), n);
      if (n < 0) {
        reply.u.get_report_reply.err = EIO;  // the chip stalls a get it does not know
      } else {
        reply.u.get_report_reply.size = static_cast<uint16_t>(n);
        std::memcpy(reply.u.get_report_reply.data, report, static_cast<size_t>(n));
      }
      break;
    }
    case UHID_SET_REPORT: {
      const uhid_set_report_req& sr = in.u.set_report;
      ++d.counts.set;
      const int n =
          sr.rtype == UHID_FEATURE_REPORT ? d.transport->send_feature(d.chip, sr.data, sr.size) : -1;
      hook(d, HidKind::kSet, sr.data, sr.size, n);
      uhid_event& reply = out[count++];
      std::memset(&reply, 0, sizeof reply);
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = sr.id;
      reply.u.set_report_reply.err = n < 0 ? EIO : 0;
      break;
    }
    default:
      return 0;  // start, stop, open, close: nothing to answer
  }
  if (d.bridges->unplugged) d.gone = true;
  if (d.gone) return count;
  return count + queued_inputs(d, out + count, max - count);
}

}  // namespace zl::uhid
