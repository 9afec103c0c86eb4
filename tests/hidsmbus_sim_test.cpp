// The HidSmbus_ calls against the virtual CP2112: the same report encoding,
// queueing and time-out code that runs against the real chip.
#include <gtest/gtest.h>

#include "tests/support/process_state.h"
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bridge/hid_smbus.h"
#include "platform/clock.h"
#include "hid/hid_transport.h"
#include "bridge/devices.h"
#include "sim/faults.h"
#include "sim/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture that writes a scenario to a file, installs the simulator from it and opens the bridge.
// The tests then go through the public calls, mostly by way of read, which chains the calls of one
// transfer and stops at the first that fails.
class HidSmbusSimTest : public ::testing::Test {
 protected:
  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  void SetUp() override {
    zl::clock_use_virtual(true);
    zl::clock_reset();
  }
  void TearDown() override {
    // The path is empty if a test never called install; then there is nothing to remove.
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // Installs the simulator with this scenario text and opens bridge 0.
  HID_SMBUS_DEVICE install(const char* scenario) {
    // ctest runs tests in parallel processes: one file per test and process.
    path_ = ::testing::TempDir() + "hidsmbus_sim_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(getpid()) + ".scenario";
    FILE* f = std::fopen(path_.c_str(), "w");
    EXPECT_NE(f, nullptr);
    // EXPECT does not stop the function, so a file that could not be created has to end it here,
    // before fputs is given a null stream.
    if (!f) return nullptr;
    std::fputs(scenario, f);
    std::fclose(f);
    char err[256];
    // Static, so that the simulator outlives this function: the handle returned below is used long
    // after.
    static zl::Simulator sim;
    EXPECT_TRUE(zl::sim_install(sim, path_.c_str(), err, sizeof err)) << err;
    HID_SMBUS_DEVICE dev = nullptr;
    EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_SUCCESS);
    return dev;
  }

  // Address read with one command byte, then status; with force it asks
  // for the data explicitly. Collects responses until n bytes came.
  HID_SMBUS_STATUS read(HID_SMBUS_DEVICE dev, uint8_t command, uint16_t n, bool force, Bytes* data,
                        uint8_t* status0 = nullptr) {
    const uint8_t cmd[16] = {command};
    // Success is 0, so a status that tests true is a failure and is handed straight to the caller.
    // The steps after it are then not sent.
    if (HID_SMBUS_STATUS s = HidSmbus_AddressReadRequest(dev, 0x16, n, 1, cmd)) return s;
    if (HID_SMBUS_STATUS s = HidSmbus_TransferStatusRequest(dev)) return s;
    uint8_t s0 = 0, s1 = 0;
    uint16_t retries = 0, bytes_read = 0;
    if (HID_SMBUS_STATUS s = HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read)) return s;
    // Stored before the data are fetched, because GetReadResponse reuses s0 and may fail. This is
    // how a caller learns the transfer's status even when read itself returns a time-out.
    if (status0) *status0 = s0;
    if (force)
      if (HID_SMBUS_STATUS s = HidSmbus_ForceReadResponse(dev, n)) return s;
    data->clear();
    // A response carries at most 61 bytes, so a longer read needs several rounds. When no data
    // come, the loop is left through the time-out status of GetReadResponse.
    while (data->size() < n) {
      uint8_t buf[64], got = 0;
      if (HID_SMBUS_STATUS s = HidSmbus_GetReadResponse(dev, &s0, buf, 64, &got)) return s;
      data->insert(data->end(), buf, buf + got);
    }
    return HID_SMBUS_SUCCESS;
  }

  std::string path_;
};

TEST_F(HidSmbusSimTest, OpensAndConfiguresTheVirtualBridge) {
  HID_SMBUS_DEVICE dev = install("word 0x0D 85\n");
  uint32_t count = 0;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0, 0), HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  uint8_t part = 0, version = 0;
  ASSERT_EQ(HidSmbus_GetPartNumber(dev, &part, &version), HID_SMBUS_SUCCESS);
  EXPECT_EQ(part, CP2112_PART_NUMBER);
  EXPECT_EQ(version, 2);
  uint16_t vid = 0, pid = 0, release = 0;
  ASSERT_EQ(HidSmbus_GetOpenedAttributes(dev, &vid, &pid, &release), HID_SMBUS_SUCCESS);
  EXPECT_EQ(vid, 0x10C4);
  EXPECT_EQ(pid, 0xEA90);
  EXPECT_EQ(release, 0x0100);

  // The write and read time-outs differ (100 and 250), as do the retries (3), so two fields
  // swapped on the way out or back would be noticed below.
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 1, 100, 250, 1, 3), HID_SMBUS_SUCCESS);
  uint32_t rate = 0;
  uint8_t address = 0;
  int autoread = 0, scl = 0;
  uint16_t wt = 0, rt = 0, retries = 0;
  ASSERT_EQ(HidSmbus_GetSmbusConfig(dev, &rate, &address, &autoread, &wt, &rt, &scl, &retries), HID_SMBUS_SUCCESS);
  EXPECT_EQ(rate, 70000u);
  EXPECT_EQ(address, 0x02);
  EXPECT_EQ(autoread, 1);
  EXPECT_EQ(wt, 100);
  EXPECT_EQ(rt, 250);
  EXPECT_EQ(scl, 1);
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(HidSmbus_SetGpioConfig(dev, 0x08, 0x08, 0x06, 0x00), HID_SMBUS_SUCCESS);
}

TEST_F(HidSmbusSimTest, ReadsAWordWithAndWithoutForcedResponse) {
  HID_SMBUS_DEVICE dev = install("word 0x0D 85\nword 0x0A -200\n");
  Bytes data;
  // Automatic read response off: the data come only when forced.
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  ASSERT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_SUCCESS);
  EXPECT_EQ(data, (Bytes{0x55, 0x00}));  // 85, low byte first

  // On: the data arrive by themselves, before the status is asked for.
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 1, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  // No force request is sent here, so read can succeed only if the automatic response delivered
  // the word.
  ASSERT_EQ(read(dev, 0x0A, 2, false, &data), HID_SMBUS_SUCCESS);
  EXPECT_EQ(data, (Bytes{0x38, 0xFF}));  // -200 = 0xFF38
  ASSERT_EQ(read(dev, 0x0D, 2, false, &data), HID_SMBUS_SUCCESS);
  EXPECT_EQ(data, (Bytes{0x55, 0x00})) << "nothing of the previous read is left over";
}

TEST_F(HidSmbusSimTest, NackedReadEndsInErrorStatusAndTimesOut) {
  HID_SMBUS_DEVICE dev = install("word 0x0D 85\nnack 0x3C\n");
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  Bytes data;
  uint8_t s0 = 0;
  // The status call itself succeeds and reports the error in s0. The helper then goes on to force
  // the data, none come, and the wait for them gives the returned time-out.
  EXPECT_EQ(read(dev, 0x3C, 2, true, &data, &s0), HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(s0, HID_SMBUS_S0_ERROR);
  // The bridge is in step again for the next read.
  ASSERT_EQ(read(dev, 0x0D, 2, true, &data, &s0), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(data, (Bytes{0x55, 0x00}));
}

TEST_F(HidSmbusSimTest, UnpluggedBridgeFailsWithIoError) {
  // One transfer works; from the second on the bridge behaves as if pulled out.
  HID_SMBUS_DEVICE dev = install("word 0x0D 85\nunplug-after 1\n");
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  Bytes data;
  ASSERT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_SUCCESS);
  EXPECT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_DEVICE_IO_FAILED);
  uint8_t part = 0, version = 0;
  EXPECT_EQ(HidSmbus_GetPartNumber(dev, &part, &version), HID_SMBUS_DEVICE_IO_FAILED);
  // Starts at 9 so that the 0 below is known to have been written. An unplugged bridge makes the
  // count 0 but is no error for the counting call.
  uint32_t count = 9;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(HidSmbusSimTest, ScenarioFaultsReachTheCalls) {
  // The rule lets one call pass and then fails one with status 0x14, so the three reads below
  // succeed, fail and succeed.
  HID_SMBUS_DEVICE dev = install("word 0x0D 85\nfail HidSmbus_TransferStatusRequest 0x14 after 1 times 1\n");
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  Bytes data;
  EXPECT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_SUCCESS);
  // This read stops after its address request has gone out, and its data are never fetched. The
  // next read must still return its own two bytes.
  EXPECT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_DEVICE_IO_FAILED);
  ASSERT_EQ(read(dev, 0x0D, 2, true, &data), HID_SMBUS_SUCCESS);
  EXPECT_EQ(data, (Bytes{0x55, 0x00}));
}

}  // namespace
