// The bridge layer keeps its open devices in a small fixed pool. Tests (and
// a switch of HID transport) can close them all at once; every handle given
// out before becomes invalid.
#pragma once

namespace zl {

void hidsmbus_close_all();

}  // namespace zl
