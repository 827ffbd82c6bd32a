// Helpers shared by the JPEG tests: djpeg's PGM/PPM output read back, the test pictures the
// peers encode, and a decode compared with djpeg's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "formats/jfif_reader.h"
#include "tiff_fixture.h"

namespace jpegtest {

using tifftest::Bytes;

struct Pnm {
  int width = 0, height = 0, channels = 0;
  Bytes pixels;
};

// Binary PGM (P5) or PPM (P6) with maxval 255, as djpeg writes them; empty when the header
// cannot be read.
inline Pnm readPnm(const std::filesystem::path& path) {
  const Bytes f = tifftest::readFile(path);
  Pnm p;
  std::istringstream in(std::string(f.begin(), f.begin() + long(std::min<size_t>(f.size(), 64))));
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  p.channels = magic == "P5" ? 1 : 3;
  if (!in) return {};
  const size_t start = size_t(in.tellg()) + 1;
  if (start <= f.size()) p.pixels.assign(f.begin() + long(start), f.end());
  return p;
}

// small.ppm (37 x 23) and large.ppm (341 x 237) in dir: smooth ramps, hard edges and noise, and
// no size is a multiple of any MCU.
inline void writeTestPictures(const std::filesystem::path& dir) {
  for (auto [name, w, h] : {std::tuple{"small", 37, 23}, std::tuple{"large", 341, 237}}) {
    std::ostringstream ppm;
    ppm << "P6\n" << w << " " << h << "\n255\n";
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245 + 12345;
        const bool noisy = x > w / 3 && x < w / 2;
        ppm << char(x * 255 / w) << char(noisy ? seed >> 24 : y * 255 / h) << char((x / 5 + y / 3) % 2 ? 230 : 20);
      }
    std::ofstream(dir / (std::string(name) + ".ppm"), std::ios::binary) << ppm.str();
  }
}

// Decodes dir/name.jpg with djpeg (islow, chroma by replication) and with readJfif, and expects
// the same kind, size and pixels to within 2.
inline void expectMatchesDjpeg(const std::filesystem::path& dir, const std::string& name) {
  ASSERT_TRUE(tifftest::runShell(dir, "djpeg -dct int -nosmooth -outfile " + name + ".pnm " + name + ".jpg"));
  const Pnm expected = readPnm(dir / (name + ".pnm"));
  Image* image = readJfif((dir / (name + ".jpg")).string().c_str());
  ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
  EXPECT_EQ(errorCode, 0);
  EXPECT_EQ(image->type, expected.channels == 1 ? Grey : Colour);
  EXPECT_EQ(image->width, expected.width);
  EXPECT_EQ(image->height, expected.height);
  const Bytes actual = tifftest::pixelsOf(image);
  destroyImage(image);
  ASSERT_EQ(actual.size(), expected.pixels.size());
  int worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const int d = std::abs(int(actual[i]) - int(expected.pixels[i]));
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, 2) << "at byte " << at;
}

}  // namespace jpegtest
