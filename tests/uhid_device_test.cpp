// zellora-uhid's device side without /dev/uhid: the report descriptor and
// the answer to each kernel event, against the virtual CP2112.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/uhid/uhid_cp2112.h"
#include "tests/support/run.h"

namespace {

using zl::uhid::ReportDecl;
using zl::uhid::ReportKind;

// Drives the device code by hand-built uhid events, with no kernel involved. The descriptor tests
// compare generated bytes and the report table with literals written out here. The UhidServe tests
// first call start(), which loads a simulated gauge and opens its bridge, then pass events to
// serve(), which fills out_ with the events to send back and returns their number. The device and
// simulator keep their state between calls, so the order of requests within a test matters. The
// last test runs the built tool through the shell and compares its two output streams.
TEST(UhidDescriptor, VendorCollectionWithOneItemPerReport) {
  const ReportDecl reports[] = {{0x05, ReportKind::kFeature, 3}, {0x11, ReportKind::kOutput, 64},
                                {0x16, ReportKind::kInput, 64}};
  uint8_t rd[128];
  const size_t n = zl::uhid::report_descriptor(reports, 3, rd, sizeof rd);
  // Declared sizes include the report ID, while the count after 0x95 leaves it out: 3 becomes 0x02
  // and 64 becomes 0x3F. The whole is 14 bytes of header, three items of 8 and the closing 0xC0,
  // 39 bytes.
  const std::vector<uint8_t> want = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // page, collection
      0x85, 0x05, 0x95, 0x02, 0x09, 0x01, 0xB1, 0x02,                                      // feature 05, 2 bytes
      0x85, 0x11, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,                                      // output 11, 63 bytes
      0x85, 0x16, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,                                      // input 16, 63 bytes
      0xC0};
  EXPECT_EQ(std::vector<uint8_t>(rd, rd + n), want);
  // The 39 bytes do not fit into 10, and the result is 0 instead of the length of a cut-off
  // descriptor.
  EXPECT_EQ(zl::uhid::report_descriptor(reports, 3, rd, 10), 0u);  // too small
}

TEST(UhidDescriptor, TheChipsReports) {
  // The chip's report table: the feature reports with their sizes (ID
  // included), the interrupt reports always a whole 64-byte report.
  const ReportDecl want[] = {
      {0x01, ReportKind::kFeature, 2},  {0x02, ReportKind::kFeature, 5},  {0x03, ReportKind::kFeature, 2},
      {0x04, ReportKind::kFeature, 3},  {0x05, ReportKind::kFeature, 3},  {0x06, ReportKind::kFeature, 14},
      {0x20, ReportKind::kFeature, 2},  {0x21, ReportKind::kFeature, 10}, {0x22, ReportKind::kFeature, 64},
      {0x23, ReportKind::kFeature, 64}, {0x24, ReportKind::kFeature, 64},
      {0x10, ReportKind::kOutput, 64},  {0x11, ReportKind::kOutput, 64},  {0x12, ReportKind::kOutput, 64},
      {0x13, ReportKind::kInput, 64},   {0x14, ReportKind::kOutput, 64},  {0x15, ReportKind::kOutput, 64},
      {0x16, ReportKind::kInput, 64},   {0x17, ReportKind::kOutput, 64},
  };
  // This has to stop the test on a mismatch, because the loop below indexes want by the table's
  // own count. Rows are compared by position, so their order counts too.
  ASSERT_EQ(zl::uhid::kCp2112ReportCount, sizeof want / sizeof want[0]);
  for (size_t i = 0; i < zl::uhid::kCp2112ReportCount; ++i) {
    const ReportDecl& r = zl::uhid::kCp2112Reports[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.id, want[i].id);
    EXPECT_EQ(r.kind, want[i].kind);
    EXPECT_EQ(r.size, want[i].size);
  }
  // The second virtual bridge's identity: 10C4:EA90, release 0x0100,
  // serial number SIM0002.
  const zl::HidDeviceInfo second{0x10C4, 0xEA90, 0x0100, "virtual-cp2112:1", "SIM0002"};
  uhid_event ev;
  zl::uhid::fill_create(ev, 1, second);
  EXPECT_EQ(ev.type, UHID_CREATE2);
  EXPECT_EQ(ev.u.create2.vendor, 0x10C4u);
  EXPECT_EQ(ev.u.create2.product, 0xEA90u);
  EXPECT_EQ(ev.u.create2.version, 0x0100u);
  EXPECT_EQ(ev.u.create2.bus, 0x03);  // BUS_USB
  EXPECT_GT(ev.u.create2.rd_size, 0);
  // The uhid name and uniq fields are unsigned byte arrays, hence the casts; the string comparison
  // also needs them to be null-terminated.
  EXPECT_STREQ(reinterpret_cast<const char*>(ev.u.create2.name), "Zellora virtual CP2112 1");
  EXPECT_STREQ(reinterpret_cast<const char*>(ev.u.create2.uniq), "SIM0002");
}

class UhidServe : public ::testing::Test {
 protected:
  // Must run before any event is served, since dev_ is empty until then. The spec is either a
  // gauge name or the path of a scenario file.
  void start(const char* spec) {
    char err[256];
    ASSERT_TRUE(zl::sim_prepare(sim_, spec, err, sizeof err)) << err;
    zl::HidDeviceInfo info[zl::kMaxBridges];
    ASSERT_GE(sim_.transport.enumerate(sim_.transport.self, 0, 0, info, zl::kMaxBridges), 1);
    // The device holds pointers into sim_, so sim_ has to stay in place as long as dev_ is used.
    // Only the first bridge found is opened, and the counters start from zero.
    dev_ = zl::uhid::Device{&sim_.bridges, &sim_.transport, sim_.transport.open(sim_.transport.self, info[0].path),
                            0, {}, false};
  }
  // Sends one output report as the kernel would deliver it, with the report ID as the first byte.
  // The size is that of the bytes given, without padding to 64. Returns how many events serve()
  // put into out_.
  int output(std::vector<uint8_t> bytes) {
    uhid_event in{};
    in.type = UHID_OUTPUT;
    in.u.output.size = static_cast<uint16_t>(bytes.size());
    in.u.output.rtype = UHID_OUTPUT_REPORT;
    std::memcpy(in.u.output.data, bytes.data(), bytes.size());
    return zl::uhid::serve(dev_, in, out_, 65);
  }
  // Copies the first n data bytes of reply i, report ID included. Call it before the next serve(),
  // which reuses out_, and with i below the number last returned.
  std::vector<uint8_t> input(int i, size_t n) const {
    return std::vector<uint8_t>(out_[i].u.input2.data, out_[i].u.input2.data + n);
  }
  zl::Simulator sim_;
  zl::uhid::Device dev_{};
  // The length must agree with the 65 passed to serve() as the capacity in each call.
  uhid_event out_[65];
};

TEST_F(UhidServe, FeatureReportsAreAnsweredWithTheSameId) {
  start("bq40z50");
  uhid_event in{};
  in.type = UHID_GET_REPORT;
  // A nonzero ID, so that the reply shows it was copied from the request and not just left at
  // zero.
  in.u.get_report.id = 7;
  in.u.get_report.rnum = 0x05;
  in.u.get_report.rtype = UHID_FEATURE_REPORT;
  ASSERT_EQ(zl::uhid::serve(dev_, in, out_, 65), 1);
  EXPECT_EQ(out_[0].type, UHID_GET_REPORT_REPLY);
  EXPECT_EQ(out_[0].u.get_report_reply.id, 7u);
  EXPECT_EQ(out_[0].u.get_report_reply.err, 0);
  ASSERT_EQ(out_[0].u.get_report_reply.size, 3);
  EXPECT_EQ(std::vector<uint8_t>(out_[0].u.get_report_reply.data, out_[0].u.get_report_reply.data + 3),
            (std::vector<uint8_t>{0x05, 0x0C, 0x02}));
  in.u.get_report.rnum = 0x20;  // the lock byte: nothing programmable
  ASSERT_EQ(zl::uhid::serve(dev_, in, out_, 65), 1);
  EXPECT_EQ(out_[0].u.get_report_reply.err, 0);
  ASSERT_EQ(out_[0].u.get_report_reply.size, 2);
  EXPECT_EQ(out_[0].u.get_report_reply.data[0], 0x20);
  EXPECT_EQ(out_[0].u.get_report_reply.data[1], 0x00);
  // A refused request still produces one reply event; the failure travels in its err field, not in
  // the return value of serve().
  in.u.get_report.rnum = 0x07;  // not the chip's: stalled
  ASSERT_EQ(zl::uhid::serve(dev_, in, out_, 65), 1);
  EXPECT_EQ(out_[0].u.get_report_reply.err, EIO);

  uhid_event set{};
  set.type = UHID_SET_REPORT;
  set.u.set_report.id = 9;
  set.u.set_report.rnum = 0x06;
  set.u.set_report.rtype = UHID_FEATURE_REPORT;
  // The ID and 13 bytes of payload make 14, the size the report table gives for 0x06.
  const uint8_t config[] = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1};
  set.u.set_report.size = sizeof config;
  std::memcpy(set.u.set_report.data, config, sizeof config);
  ASSERT_EQ(zl::uhid::serve(dev_, set, out_, 65), 1);
  EXPECT_EQ(out_[0].type, UHID_SET_REPORT_REPLY);
  EXPECT_EQ(out_[0].u.set_report_reply.id, 9u);
  EXPECT_EQ(out_[0].u.set_report_reply.err, 0);
  // The stalled request for 0x07 is counted as well: 0x05, 0x20 and 0x07 make three.
  EXPECT_EQ(dev_.counts.get, 3u);
  EXPECT_EQ(dev_.counts.set, 1u);
}

TEST_F(UhidServe, QueuedInputReportsFollowEachOutput) {
  start("bq40z50");
  // The read request alone queues no input report. With no automatic response, the status has to
  // be asked for with 0x15 and the data with 0x12, each bringing back one input report.
  EXPECT_EQ(output({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}), 0);  // automatic read response off
  ASSERT_EQ(output({0x15, 0x01}), 1);
  EXPECT_EQ(out_[0].type, UHID_INPUT2);
  EXPECT_EQ(out_[0].u.input2.size, 64);
  // Just the meaningful start of the 64-byte report is compared. Its closing 00 02 matches the two
  // bytes requested above.
  EXPECT_EQ(input(0, 7), (std::vector<uint8_t>{0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
  ASSERT_EQ(output({0x12, 0x00, 0x02}), 1);
  // After the ID come a status byte, the length 2 and the data 5D 00, low byte first, which is the
  // word 0x005D.
  EXPECT_EQ(input(0, 5), (std::vector<uint8_t>{0x13, 0x02, 0x02, 0x5D, 0x00}));
  // Three outputs but two inputs, as the first output was answered with nothing.
  EXPECT_EQ(dev_.counts.out, 3u);
  EXPECT_EQ(dev_.counts.in, 2u);
  EXPECT_FALSE(dev_.gone);
}

TEST_F(UhidServe, TheScenariosUnplugEndsTheDevice) {
  const std::string path = zl::test::write_scenario("gauge bq40z50\nunplug-after 1\n");
  start(path.c_str());
  // The scenario is read while start() runs, so the file can go before the first request.
  std::remove(path.c_str());
  // With unplug-after 1 the first request still goes through and the second one finds the bridge
  // gone.
  output({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D});
  EXPECT_FALSE(dev_.gone);
  // Zero events is also what an ordinary read request returns, so the loss of the device shows
  // only in dev_.gone.
  EXPECT_EQ(output({0x11, 0x16, 0x00, 0x02, 0x01, 0x09}), 0);
  EXPECT_TRUE(dev_.gone);
}

#ifdef ZELLORA_UHID_BIN
// The tool itself, with --answers (no /dev/uhid needed): the scenario
// directives it cannot apply are named on standard error at the start, the
// pack it serves is the same.
TEST(UhidTool, FailLinesItDoesNotApplyAreToldAtTheStart) {
  struct Out {
    int status;
    std::string out;
    std::string err;
  };
  // Runs the tool on one scenario file and collects its exit status and both streams.
  const auto answers = [](const std::string& scenario) {
    // Writing an empty scenario is a way to get a fresh file name; the shell's redirection then
    // fills the file.
    const std::string out = zl::test::write_scenario("");
    const std::string err = zl::test::write_scenario("");
    // The single quotes keep paths with spaces in one piece.
    const std::string command =
        std::string("'") + ZELLORA_UHID_BIN + "' --answers '" + scenario + "' >'" + out + "' 2>'" + err + "'";
    // Braced initialisers are evaluated left to right, so the command has ended before its output
    // files are read. Parentheses would not promise that order in a function call.
    Out o{std::system(command.c_str()), zl::test::read_file(out), zl::test::read_file(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return o;
  };
  const std::string plain = zl::test::write_scenario("gauge bq20z\n");
  const std::string one = zl::test::write_scenario("gauge bq20z\nfail HidSmbus_WriteRequest 0x04 after 2 times 1\n");
  const std::string two =
      zl::test::write_scenario("gauge bq20z\nfail HidSmbus_Open 0x15\nfail HidSmbus_GetReadResponse 0x12 times 3\n");
  const Out served = answers(plain);
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(served.err, "");
  // Without this, two empty outputs would pass the comparisons with served.out below.
  ASSERT_NE(served.out, "");
  const std::string rest =
      " not applied: faults at the bridge calls are injected only by the simulator in zellora (ZELLORA_SIM)\n";
  const Out with_one = answers(one);
  EXPECT_EQ(with_one.status, 0);
  EXPECT_EQ(with_one.err, "zellora-uhid: " + one + ": 1 fail line is" + rest);
  EXPECT_EQ(with_one.out, served.out);
  const Out with_two = answers(two);
  // The message counts directive lines, not injected faults: "times 3" on the second line leaves
  // the number at 2. The wording changes from "line is" to "lines are".
  EXPECT_EQ(with_two.err, "zellora-uhid: " + two + ": 2 fail lines are" + rest);
  EXPECT_EQ(with_two.out, served.out);
  for (const std::string& path : {plain, one, two}) std::remove(path.c_str());
}
#endif

}  // namespace
