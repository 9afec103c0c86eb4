// The failure lines of the bridge calls whose status is examined: one line
// naming the call and its status in two hex digits, then a line for each
// status code that call site knows by name.
#pragma once

namespace zl {

enum class CallSite : int {
  // The read and write transactions.
  AddressReadRequest,
  TransferStatusRequest,
  TransferStatusResponse,
  ForceReadResponse,
  ReadResponse,
  WriteRequest,
  // Opening the adapter.
  OpenSmbusConfig,
  OpenGpioConfig,
  OpenAttributes,
  // The SMBus clock and Force Read settings.
  GetSmbusConfig,
  SetSmbusConfig,
};

// Prints the site's lines for a failed status, in the colour in force.
void print_call_failure(CallSite site, int status);

}  // namespace zl
