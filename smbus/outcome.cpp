#include "smbus/outcome.h"

#include <iterator>

#include "bridge/faults.h"

namespace zl {

const char* call_site_name(CallSite site) {
  // The bridge call of each site, in the order of the CallSite enumeration;
  // the bridge names its calls.
  static constexpr HidSmbusCall kCalls[] = {
      kAddressReadRequest, kTransferStatusRequest, kGetTransferStatusResponse, kForceReadResponse,
      kGetReadResponse,    kWriteRequest,          kSetSmbusConfig,            kSetGpioConfig,
      kGetOpenedAttributes, kGetSmbusConfig,       kSetSmbusConfig,
  };
  static_assert(std::size(kCalls) == static_cast<size_t>(CallSite::SetSmbusConfig) + 1);
  const auto i = static_cast<size_t>(site);
  return i < std::size(kCalls) ? hidsmbus_call_name(kCalls[i]) : "unknown";
}

}  // namespace zl
