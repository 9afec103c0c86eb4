// The chart of a simulated learning cycle in a real browser: the SVG is
// well-formed XML, and headless Chromium draws it: its screenshot is not
// blank and shows each quantity's colour along a line.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/system.h"

namespace zl::test {
namespace {

struct Rgb {
  int r, g, b;
};

// The colours the chart gives voltage, current, temperature and RSOC.
struct Plotted {
  const char* name;
  Rgb colour;
};
constexpr Plotted kPlotted[] = {
    {"voltage", {0x1f, 0x5f, 0xbf}},
    {"current", {0xc8, 0x28, 0x3c}},
    {"temperature", {0xe0, 0x7b, 0x00}},
    {"RSOC", {0x2a, 0x9d, 0x3a}},
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

bool read_png(const std::string& path, Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// Pixels near a colour (anti-aliasing blends the edges of a line).
size_t pixels_like(const Image& im, Rgb c) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < im.rgba.size(); i += 4) {
    if (std::abs(im.rgba[i] - c.r) <= 12 && std::abs(im.rgba[i + 1] - c.g) <= 12 && std::abs(im.rgba[i + 2] - c.b) <= 12)
      ++n;
  }
  return n;
}

TEST(ChartInBrowser, ASimulatedCycleIsDrawn) {
  const std::string folder = make_temp_folder("zellora-chart");
  ASSERT_FALSE(folder.empty());
  const std::string csv = folder + "/cycle.csv";
  const std::string svg = folder + "/cycle.svg";
  const std::string png = folder + "/cycle.png";
  const RunResult r = run_command({"--watch", "30", "--for", "3h", "--csv", csv}, "bq40z50-cycle", "");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0) << "not well-formed XML";

  // As root, Chromium runs only without its sandbox.
  const std::string command = "timeout 120 chromium --headless --disable-gpu --hide-scrollbars" +
                              std::string(geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir='" + folder +
                              "/profile' --window-size=1000,820 --screenshot='" + png + "' 'file://" + svg +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Image shot;
  ASSERT_TRUE(read_png(png, shot));
  ASSERT_EQ(shot.width, 1000);
  ASSERT_EQ(shot.height, 820);
  // Not blank: a good part of the picture is not the white background.
  const size_t white = pixels_like(shot, {255, 255, 255});
  const size_t all = static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height);
  EXPECT_LT(white, all * 95 / 100);
  // Each quantity's line: at least the width of its panel in its colour.
  for (const Plotted& p : kPlotted) EXPECT_GT(pixels_like(shot, p.colour), 800u) << p.name;
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
}  // namespace zl::test
