// The bridge library interface: our own declarations of the fourteen
// HidSmbus_ calls and their status codes (values as the chip maker
// documents them publicly). Implemented in bridge/ over the HID
// transport of platform/hid/.
#pragma once
#include <cstdint>

using HID_SMBUS_DEVICE = void*;
using HID_SMBUS_STATUS = int;

// Status codes.
constexpr HID_SMBUS_STATUS HID_SMBUS_SUCCESS = 0x00;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_NOT_FOUND = 0x01;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_HANDLE = 0x02;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_DEVICE_OBJECT = 0x03;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_PARAMETER = 0x04;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_REQUEST_LENGTH = 0x05;
constexpr HID_SMBUS_STATUS HID_SMBUS_READ_ERROR = 0x10;
constexpr HID_SMBUS_STATUS HID_SMBUS_WRITE_ERROR = 0x11;
constexpr HID_SMBUS_STATUS HID_SMBUS_READ_TIMED_OUT = 0x12;
constexpr HID_SMBUS_STATUS HID_SMBUS_WRITE_TIMED_OUT = 0x13;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_IO_FAILED = 0x14;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_ACCESS_ERROR = 0x15;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_NOT_SUPPORTED = 0x16;
constexpr HID_SMBUS_STATUS HID_SMBUS_UNKNOWN_ERROR = 0xFF;

// Transfer status S0 and detailed status S1.
constexpr uint8_t HID_SMBUS_S0_IDLE = 0;
constexpr uint8_t HID_SMBUS_S0_BUSY = 1;
constexpr uint8_t HID_SMBUS_S0_COMPLETE = 2;
constexpr uint8_t HID_SMBUS_S0_ERROR = 3;
// The S1 numbers overlap, so S0 must be looked at first: S1 = 1 means an unacknowledged address
// while S0 is busy, but a bus that was not free when S0 is error.
constexpr uint8_t HID_SMBUS_S1_BUSY_ADDRESS_ACKED = 0;
constexpr uint8_t HID_SMBUS_S1_BUSY_ADDRESS_NACKED = 1;
constexpr uint8_t HID_SMBUS_S1_BUSY_READING = 2;
constexpr uint8_t HID_SMBUS_S1_BUSY_WRITING = 3;
constexpr uint8_t HID_SMBUS_S1_ERROR_TIMEOUT_NACK = 0;
constexpr uint8_t HID_SMBUS_S1_ERROR_TIMEOUT_BUS_NOT_FREE = 1;
constexpr uint8_t HID_SMBUS_S1_ERROR_ARB_LOST = 2;
constexpr uint8_t HID_SMBUS_S1_ERROR_READ_INCOMPLETE = 3;
constexpr uint8_t HID_SMBUS_S1_ERROR_WRITE_INCOMPLETE = 4;
constexpr uint8_t HID_SMBUS_S1_ERROR_SUCCESS_AFTER_RETRY = 5;

// Default IDs of the bridge and the sizes the calls accept.
constexpr uint16_t CP2112_DEFAULT_VID = 0x10C4;
constexpr uint16_t CP2112_DEFAULT_PID = 0xEA90;
constexpr uint8_t CP2112_PART_NUMBER = 0x0C;
// Too large for the 8-bit counts used elsewhere, hence the uint16_t. A response carries up to 61
// data bytes, so 512 bytes need at least nine of them (8 x 61 = 488, 24 left over).
constexpr uint16_t HID_SMBUS_MAX_READ_REQUEST = 512;
// A report is 64 bytes; the report ID, the address and the length take three, which leaves 61 for
// data. A command code sent with the data counts towards these 61.
constexpr uint8_t HID_SMBUS_MAX_WRITE_REQUEST = 61;
constexpr uint8_t HID_SMBUS_MIN_READ_RESPONSE_BUFFER = 61;
// Matches the targetAddress[16] parameter below. The compiler treats that parameter as a plain
// pointer, so the 16 is a promise by the caller, not a checked size.
constexpr uint8_t HID_SMBUS_MAX_TARGET_ADDRESS = 16;

// How long the bridge layer waits for any response report.
constexpr int HID_SMBUS_RESPONSE_TIMEOUT_MS = 200;

HID_SMBUS_STATUS HidSmbus_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid);
// deviceNum counts from zero among the devices with this vid and pid, so it must stay below the
// number HidSmbus_GetNumDevices gives for the same pair. The handle comes back through device and
// is what the later calls take.
HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, uint32_t deviceNum, uint16_t vid, uint16_t pid);
HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device);
HID_SMBUS_STATUS HidSmbus_GetPartNumber(HID_SMBUS_DEVICE device, uint8_t* partNumber, uint8_t* version);
HID_SMBUS_STATUS HidSmbus_GetOpenedAttributes(HID_SMBUS_DEVICE device, uint16_t* vid, uint16_t* pid,
                                              uint16_t* releaseNumber);
HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t bitRate, uint8_t address,
                                         int autoReadRespond, uint16_t writeTimeout, uint16_t readTimeout,
                                         int sclLowTimeout, uint16_t transferRetries);
HID_SMBUS_STATUS HidSmbus_GetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t* bitRate, uint8_t* address,
                                         int* autoReadRespond, uint16_t* writeTimeout, uint16_t* readTimeout,
                                         int* sclLowTimeout, uint16_t* transferRetries);
HID_SMBUS_STATUS HidSmbus_SetGpioConfig(HID_SMBUS_DEVICE device, uint8_t direction, uint8_t mode,
                                        uint8_t special, uint8_t clkDiv);
// Starts a read that first writes targetAddress, such as a command code. Reading 2 bytes of
// command 0x0D at address 0x16 sends 11 16 00 02 01 0D: report ID, address, the length high byte
// first, the target address size, then the command.
HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress,
                                             uint16_t numBytesToRead, uint8_t targetAddressSize,
                                             const uint8_t targetAddress[16]);
HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, uint16_t numBytesToRead);
// numBytesRead can be less than was requested, so a long read is put together from several calls.
HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, uint8_t* status, uint8_t* buffer,
                                          uint8_t bufferSize, uint8_t* numBytesRead);
HID_SMBUS_STATUS HidSmbus_WriteRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress, const uint8_t* buffer,
                                       uint8_t numBytesToWrite);
// Sends just the question; the answer is fetched by HidSmbus_GetTransferStatusResponse, which must
// therefore come second.
HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device);
HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, uint8_t* status,
                                                    uint8_t* detailedStatus, uint16_t* numRetries,
                                                    uint16_t* bytesRead);
