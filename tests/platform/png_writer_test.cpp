// The PNG encoder: check sums against their published values, the zlib stream and the PNG file
// decoded by a real peer (Python's zlib and Pillow, through /usr/bin/python3; skipped without it),
// and screenshots of a palette and a direct mode read back pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/png_writer.h"
#include "platform/screen_render.h"
#include "platform/video_adapter.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const char* root = std::getenv("VM_TEST_TMP");
  // One folder per test: ctest runs the tests of this file side by side.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(root && *root ? root : "/tmp/vmtest") / "png" / (info ? info->name() : "any");
  fs::create_directories(dir);
  return dir / name;
}

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& p, const std::vector<uint8_t>& d) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

bool havePillow() {
  static const bool ok = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  return ok;
}

// Runs a Python snippet with argv[1] = in, argv[2] = out; true when it exits 0.
bool python(const std::string& code, const fs::path& in, const fs::path& out) {
  fs::path script = scratch("peer.py");
  std::ofstream(script) << code;
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// The RGB bytes of a PNG as Pillow decodes it.
std::vector<uint8_t> pillowRgb(const fs::path& png, int& width, int& height) {
  fs::path raw = scratch("decoded.raw");
  fs::remove(raw);
  bool ok = python(
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
      "assert im.mode == 'RGB'\nopen(sys.argv[2], 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n",
      png, raw);
  if (!ok) return {};
  std::vector<uint8_t> d = readAll(raw);
  auto nl = std::find(d.begin(), d.end(), '\n');
  std::string header(d.begin(), nl);
  if (std::sscanf(header.c_str(), "%d %d", &width, &height) != 2) return {};
  return {nl + 1, d.end()};
}

TEST(Png, CheckSums) {
  const char* nine = "123456789";
  EXPECT_EQ(pc::crc32(reinterpret_cast<const uint8_t*>(nine), 9), 0xCBF43926u);
  const char* wiki = "Wikipedia";
  EXPECT_EQ(pc::adler32(reinterpret_cast<const uint8_t*>(wiki), 9), 0x11E60398u);
  // Long input: the sums are reduced before they overflow.
  std::vector<uint8_t> ff(100000, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t x : ff) a = (a + x) % 65521, b = (b + a) % 65521;
  EXPECT_EQ(pc::adler32(ff.data(), ff.size()), b << 16 | a);
  EXPECT_EQ(pc::crc32(nullptr, 0), 0u);
}

TEST(Png, ZlibStreamInflatesInPython) {
  if (!havePillow()) GTEST_SKIP() << "/usr/bin/python3 with Pillow not installed";
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"long run (length 258 matches, distance 1)", std::vector<uint8_t>(70000, 7)},
      {"pseudo-random bytes (literals)", {}},
      {"repeated pixels and far matches", {}},
  };
  uint32_t seed = 12345;
  for (int i = 0; i < 50000; ++i) cases[3].data.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 24));
  for (int i = 0; i < 120000; ++i) cases[4].data.push_back(uint8_t(i % 3 == 0 ? 200 : (i / 999) % 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path z = scratch("stream.z"), raw = scratch("stream.raw");
    writeAll(z, pc::zlibCompress(c.data.data(), c.data.size()));
    fs::remove(raw);
    ASSERT_TRUE(python("import sys, zlib\nopen(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))\n",
                       z, raw));
    EXPECT_EQ(readAll(raw), c.data);
  }
}

// A screenshot of a known pattern in each kind of mode, decoded by Pillow, matches the render,
// and the render matches the pattern.
TEST(Png, ScreenshotsReadBack) {
  if (!havePillow()) GTEST_SKIP() << "/usr/bin/python3 with Pillow not installed";
  struct Case {
    const char* adapter;
    uint8_t mode;
    int bpp;
  } cases[] = {{"gd5426", 0x5F, 1}, {"gd5426", 0x67, 2}, {"gd5426", 0x71, 3}, {"gd5426", 0x13, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    pc::VideoAdapter v(c.adapter);
    pc::VideoRegs r;
    r.ax = c.mode;
    v.int10(r);
    pc::ScanOut s = v.scanOut();
    // Vertical stripes of 8 pixels cycling through 7 values, a diagonal, and the DAC with a ramp.
    for (int i = 0; i < 256; ++i) {
      v.out(0x3C8, uint8_t(i));
      v.out(0x3C9, uint8_t(i & 63));
      v.out(0x3C9, uint8_t((i >> 2) & 63));
      v.out(0x3C9, uint8_t(63 - (i & 63)));
    }
    auto value = [&](int x, int y) { return uint32_t(x == y ? 0xFFFFFF : ((x / 8) % 7) * 0x251F37u + uint32_t(y)); };
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        uint32_t val = value(x, y);
        uint8_t* p = v.memory() + s.start + size_t(y) * s.pitch + size_t(x) * c.bpp;
        for (int k = 0; k < c.bpp; ++k) p[k] = uint8_t(val >> (8 * k));
      }
    pc::RgbImage img;
    pc::renderScreen(v, img);
    // The render of a few pixels, from the formats.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{17, 3}, std::pair{s.width - 1, s.height - 1}}) {
      uint32_t val = value(x, y);
      const uint8_t* got = &img.rgb[(size_t(y) * img.width + x) * 3];
      uint8_t want[3];
      if (c.bpp == 1) {
        const uint8_t* e = v.dac() + (val & 0xFF) * 3;
        for (int k = 0; k < 3; ++k) want[k] = pc::dacTo8(e[k]);
      } else if (c.bpp == 2) {
        uint32_t w = val & 0xFFFF;
        uint32_t f[3] = {(w >> 10) & 31, (w >> 5) & 31, w & 31};
        for (int k = 0; k < 3; ++k) want[k] = uint8_t(f[k] << 3 | f[k] >> 2);
      } else {
        want[0] = uint8_t(val >> 16), want[1] = uint8_t(val >> 8), want[2] = uint8_t(val);
      }
      EXPECT_EQ(0, std::memcmp(got, want, 3)) << x << "," << y;
    }
    fs::path png = scratch("shot" + std::to_string(c.mode) + ".png");
    ASSERT_TRUE(pc::writeScreenshot(v, png.string()));
    int w = 0, h = 0;
    std::vector<uint8_t> decoded = pillowRgb(png, w, h);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    EXPECT_TRUE(decoded == img.rgb) << "Pillow reads something else than was rendered";
    EXPECT_LT(fs::file_size(png), img.rgb.size() / 4);  // stripes compress
  }
}

TEST(Png, UnwritablePathLeavesNothing) {
  uint8_t rgb[3] = {1, 2, 3};
  fs::path missing = scratch("no-such-dir") / "x" / "shot.png";
  EXPECT_FALSE(pc::writePng(missing.string(), 1, 1, rgb, 3));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(pc::writePng(scratch("zero.png").string(), 0, 1, rgb, 3));
}

}  // namespace
