// The i2c-dev bus adapter: any SMBus or I2C adapter Linux has a driver for
// (a Raspberry Pi's bus, a CP2112 through hid-cp2112, MCP2221, FT260,
// CH341 ...), reached through its /dev/i2c-N node. Used only when named:
// a PC's own SMBus carries other devices. Reads are plain I2C transfers
// (the command bytes, a repeated start, the data), so a read of N bytes is
// the same bus traffic as the CP2112's address read; an adapter without
// plain I2C is reached through its SMBus calls, whose blocks carry at most
// 32 bytes. Other systems have no i2c-dev: opening fails there.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smbus/bus.h"

namespace zl {

extern const BusAdapter kI2cDevAdapter;

// The most data bytes one SMBus block call carries.
constexpr int kSmbusBlockMax = 32;

// The adapter number of "/dev/i2c-N" or "i2c-N" (N decimal digits, at most
// five), or -1 for anything else: no other path is ever opened.
int i2c_bus_number(const char* text);

// Opens /dev/i2c-N as the bus's adapter (bus.adapter and bus.handle set)
// and asks it what it can do. Returns 0, or the system's error number
// (nothing set then). One i2c adapter is open at a time.
int i2c_open(Bus& bus, int number);
// Closes the bus's i2c adapter, if it is one and open.
void i2c_close(Bus& bus);
bool i2c_is_open(const Bus& bus);
// Whether the bus's i2c adapter is open and its node still there; one whose
// node has gone is closed.
bool i2c_still_there(Bus& bus);

// What the open adapter is: its number, and whether it has plain I2C (else
// its SMBus calls carry the transactions).
int i2c_number(const Bus& bus);
bool i2c_plain(const Bus& bus);

// The adapter's name as sysfs tells it ("" when it cannot), printable.
void i2c_adapter_name(int number, char* name, size_t size);

// An i2c adapter as --list shows it.
struct I2cAdapterInfo {
  int number;
  char name[64];
  bool usb;        // its device sits on USB (a USB bridge)
  int open_error;  // 0: its node opens for reading and writing; else why not
};

// The i2c adapters of the system, by number, up to max: the count, or -1
// when the system has no i2c-dev (its class is not in sysfs). Each node is
// opened and closed again, never used for traffic.
int i2c_list(I2cAdapterInfo* out, int max);

// Where an i2c node that the system refuses to open gets its access rights.
const char* i2c_access_hint();

}  // namespace zl
