// The HID transport in use: the system's own (hidapi, or the Windows HID API
// in the Windows build) unless the simulator (or a test) installed another.
#include "hid/hid_transport.h"

namespace zl {
namespace {

const HidTransport* g_transport = nullptr;

#ifdef _WIN32
const HidTransport& kSystemTransport = kWindowsHidTransport;
#else
const HidTransport& kSystemTransport = kHidapiTransport;
#endif

}  // namespace

void hid_set_transport(const HidTransport* transport) { g_transport = transport; }

const HidTransport* hid_transport() { return g_transport ? g_transport : &kSystemTransport; }

}  // namespace zl
