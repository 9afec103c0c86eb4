// The system calls of the i2c-dev adapter (Linux only), as one table: the
// system's own (the i2c-dev ioctls and Debian's libi2c), or a test's fake
// that drives the adapter's outcomes. Each returns what its call returns,
// or the negated system error number.
#pragma once
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>

namespace zl {

struct I2cCalls {
  int (*open)(const char* path);  // a descriptor opened for reading and writing
  void (*close)(int fd);
  int (*funcs)(int fd, unsigned long* funcs);  // I2C_FUNCS
  int (*rdwr)(int fd, i2c_rdwr_ioctl_data* transfer);  // I2C_RDWR: the messages done
  int (*slave)(int fd, long address);  // I2C_SLAVE: the 7-bit address of the SMBus calls
  // Whether the adapter's node still exists (it goes when the adapter does).
  bool (*present)(int number);
  // The SMBus calls, as libi2c has them.
  int32_t (*read_byte_data)(int fd, uint8_t command);
  int32_t (*read_word_data)(int fd, uint8_t command);
  int32_t (*read_block_data)(int fd, uint8_t command, uint8_t* values);  // values: 32 bytes
  int32_t (*read_i2c_block_data)(int fd, uint8_t command, uint8_t length, uint8_t* values);
  int32_t (*write_byte)(int fd, uint8_t value);
  int32_t (*write_byte_data)(int fd, uint8_t command, uint8_t value);
  int32_t (*write_word_data)(int fd, uint8_t command, uint16_t value);
  int32_t (*write_block_data)(int fd, uint8_t command, uint8_t length, const uint8_t* values);
  int32_t (*write_i2c_block_data)(int fd, uint8_t command, uint8_t length, const uint8_t* values);
};

// From now on the adapter makes these calls (nullptr: the system's own).
void i2c_use_calls(const I2cCalls* calls);

}  // namespace zl
