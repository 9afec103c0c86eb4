// The HID transport in use: the hidapi one unless the simulator (or a test)
// installed another.
#include "hid/hid_transport.h"

namespace zl {
namespace {

const HidTransport* g_transport = nullptr;

}  // namespace

void hid_set_transport(const HidTransport* transport) { g_transport = transport; }

const HidTransport* hid_transport() { return g_transport ? g_transport : &kHidapiTransport; }

}  // namespace zl
