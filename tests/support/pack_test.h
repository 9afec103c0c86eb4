// Fixture for in-process tests of screen pieces: a pack described by
// scenario text on the virtual bridge, opened by discovery with the virtual
// clock, and the console captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/session.h"
#include "hid/hid_transport.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "tests/support/inproc.h"
#include "tests/support/run.h"
#include "tests/support/process_state.h"

namespace zl::test {

class PackTest : public ::testing::Test {
 protected:
  // Pieces that need no pack print into out_ as well.
  void SetUp() override {
    clock_use_virtual(true);
    clock_reset();
    console_set_sink(append, &out_, true);
  }

  void TearDown() override { inproc_stop(); }

  // Fresh program state, the pack opened, and what opening printed forgotten.
  void pack(const std::string& text) {
    inproc_stop();
    const std::string path = write_scenario(text + "\n");
    bool ok = inproc_start(s_, path.c_str(), &out_);
    std::remove(path.c_str());
    ASSERT_TRUE(ok) << text;
    out_.clear();
  }

  std::string shown() const { return styled(out_); }

  ProcessStateGuard process_state_;  // put back after every test, however it ended
  std::string out_;
  Session s_;
  Gauge g_{s_.bus, s_.report};

 private:
  static void append(const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); }
};

}  // namespace zl::test
