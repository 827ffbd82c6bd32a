// Draws the sample picture that `make run` opens: a 512 x 384 colour test card of colour bars,
// grey ramps and steps, colour ramps, a hue sweep, circles and fine line gratings, saved with our
// own TIFF writer (uncompressed RGB):   make_test_card OUT.tif
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/picture_tool.h"
#include "store/image.h"

namespace {

constexpr int kWidth = 512, kHeight = 384;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kMid{128, 128, 128};

// Full-strength bars in the usual order of falling brightness.
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

Rgb hue(int x, int width) {
  const double h = 6.0 * x / width;
  const int sector = int(h) % 6;
  const auto up = uint8_t(255 * (h - int(h))), down = uint8_t(255 - up);
  switch (sector) {
    case 0: return {255, up, 0};
    case 1: return {down, 255, 0};
    case 2: return {0, 255, up};
    case 3: return {0, down, 255};
    case 4: return {up, 0, 255};
    default: return {255, 0, down};
  }
}

// A grating of lines `period` pixels apart, half of each period white.
Rgb grating(int along, int period) { return (along % (2 * period)) < period ? kWhite : kBlack; }

Rgb background(int x, int y) {
  // The frame: two white pixels, one black inside them.
  if (x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2) return kWhite;
  if (x < 3 || y < 3 || x >= kWidth - 3 || y >= kHeight - 3) return kBlack;
  const int inner = kWidth - 6, ix = x - 3;

  if (y < 96) return kBars[std::min(7, ix * 8 / inner)];
  if (y < 128) return {uint8_t(ix * 256 / inner), uint8_t(ix * 256 / inner), uint8_t(ix * 256 / inner)};
  if (y < 160) {
    const auto v = uint8_t(std::min(15, ix * 16 / inner) * 17);
    return {v, v, v};
  }
  if (y < 272) {
    // Line gratings: vertical lines of periods 1 to 4 on the left, horizontal on the right,
    // separated by the mid-grey field that holds the centre ring.
    if (x >= 16 && x < 144) return grating(x - 16, 1 + (x - 16) / 32);
    if (x >= 368 && x < 496) return grating(y - 160, 1 + (x - 368) / 32);
    return kMid;
  }
  const auto ramp = uint8_t(ix * 256 / inner);
  if (y < 296) return {ramp, 0, 0};
  if (y < 320) return {0, ramp, 0};
  if (y < 344) return {0, 0, ramp};
  if (y < 368) return hue(ix, inner);
  // A one-pixel checkerboard along the bottom.
  return (x + y) % 2 ? kWhite : kBlack;
}

// The large circle and the centre ring lie over everything, white on dark ground and black on
// light, so that they show all the way round.
Rgb cardPixel(int x, int y) {
  const Rgb under = background(x, y);
  if (x < 3 || y < 3 || x >= kWidth - 3 || y >= kHeight - 3) return under;
  const double cx = kWidth / 2.0 - 0.5, cy = kHeight / 2.0 - 0.5;
  const double d = std::hypot(x - cx, y - cy);
  const Rgb ink = 299 * under.r + 587 * under.g + 114 * under.b > 160000 ? kBlack : kWhite;
  if (std::fabs(d - 180.0) < 1.0 || std::fabs(d - 40.0) < 1.5) return ink;
  if (d < 40.0 && (std::fabs(x - cx) < 0.6 || std::fabs(y - cy) < 0.6)) return kBlack;
  return under;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_card OUT.tif\n");
    return 2;
  }
  return writePicture("make_test_card", argv[1], kWidth, kHeight, Colour, TiffNone, [](uint8_t* row, int y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = cardPixel(x, y);
      row[3 * x] = c.r;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.b;
    }
  });
}
