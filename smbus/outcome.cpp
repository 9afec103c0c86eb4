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
  // The i2c-dev adapter's ioctls, in the order of their sites.
  static constexpr const char* kIoctls[] = {"I2C_RDWR", "I2C_SLAVE", "I2C_SMBUS"};
  static_assert(std::size(kIoctls) == static_cast<size_t>(CallSite::I2cSmbus) - static_cast<size_t>(CallSite::I2cRdwr) + 1);
  const auto i = static_cast<size_t>(site);
  if (i < std::size(kCalls)) return hidsmbus_call_name(kCalls[i]);
  const size_t j = i - std::size(kCalls);
  return j < std::size(kIoctls) ? kIoctls[j] : "unknown";
}

}  // namespace zl
