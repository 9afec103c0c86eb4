#include "smbus/outcome.h"

#include <iterator>

namespace zl {

const char* call_site_name(CallSite site) {
  // By site, in the order of the CallSite enumeration.
  static constexpr const char* kNames[] = {
      "HidSmbus_AddressReadRequest", "HidSmbus_TransferStatusRequest", "HidSmbus_GetTransferStatusResponse",
      "HidSmbus_ForceReadResponse",  "HidSmbus_GetReadResponse",       "HidSmbus_WriteRequest",
      "HidSmbus_SetSmbusConfig",     "HidSmbus_SetGpioConfig",         "HidSmbus_GetOpenedAttributes",
      "HidSmbus_GetSmbusConfig",     "HidSmbus_SetSmbusConfig",
  };
  static_assert(std::size(kNames) == static_cast<size_t>(CallSite::SetSmbusConfig) + 1);
  const auto i = static_cast<size_t>(site);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

}  // namespace zl
