// What the window draws: the screen scaled (nearest pixel under each centre) into the host's
// pixels, and redrawn from the changed bands only, which must give the same picture as a whole
// redraw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/screen_render.h"
#include "platform/video_adapter.h"

namespace {

using pc::HostPixelLayout;
using pc::ScaledScreen;
using pc::ScreenBand;
using pc::ScreenWatch;
using pc::VideoAdapter;

void setMode(VideoAdapter& v, uint16_t mode) {
  pc::VideoRegs r;
  if (mode >= 0x100) {
    r.ax = 0x4F02;
    r.bx = mode;
  } else {
    r.ax = mode;
  }
  ASSERT_TRUE(v.int10(r));
}

void setDac(VideoAdapter& v, uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  v.out(0x3C8, index);
  v.out(0x3C9, r);
  v.out(0x3C9, g);
  v.out(0x3C9, b);
}

// Every visible byte random, and a DAC of distinct colours.
void scramble(VideoAdapter& v, std::mt19937& rng) {
  for (int i = 0; i < 256; ++i) setDac(v, uint8_t(i), uint8_t(i & 63), uint8_t((i * 7) & 63), uint8_t((i * 13) & 63));
  const pc::ScanOut s = v.scanOut();
  for (uint32_t i = 0; i < s.pitch * s.height; ++i) v.memory()[s.start + i] = uint8_t(rng());
}

// The picture as a host pixel value per position, read back from the bytes.
std::vector<uint32_t> pixelsOf(const std::vector<uint8_t>& picture, int w, int h, int pitch, int bytes) {
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      for (int k = 0; k < bytes; ++k) v |= uint32_t(picture[size_t(y) * pitch + size_t(x) * bytes + k]) << (8 * k);
      out.push_back(v);
    }
  return out;
}

uint32_t hostPixel(const uint8_t* rgb, const HostPixelLayout& p) {
  return uint32_t(rgb[0] >> p.rLoss) << p.rShift | uint32_t(rgb[1] >> p.gLoss) << p.gShift |
         uint32_t(rgb[2] >> p.bLoss) << p.bShift | p.alpha;
}

HostPixelLayout layout(int bytes, int rs, int gs, int bs, int rl, int gl, int bl, uint32_t alpha) {
  HostPixelLayout p;
  p.bytes = bytes;
  p.rShift = rs;
  p.gShift = gs;
  p.bShift = bs;
  p.rLoss = rl;
  p.gLoss = gl;
  p.bLoss = bl;
  p.alpha = alpha;
  return p;
}

// A whole drawing shows, at each picture pixel, the screen pixel under its centre in the host's
// layout: integer scales, the 4:3 stretch of 320 x 200, and a picture smaller than the mode.
TEST(ScaledScreen, EachPixelShowsTheScreenPixelUnderItsCentre) {
  struct Case {
    const char* adapter;
    uint16_t mode;
    int viewW, viewH;
    HostPixelLayout pixel;
  } cases[] = {
      {"gd5426", 0x13, 1280, 960, HostPixelLayout{}},                        // 320 x 200 as 4:3
      {"gd5426", 0x101, 1280, 960, layout(4, 16, 8, 0, 0, 0, 0, 0xFF000000)},  // 2x, with alpha
      {"gd5426", 0x105, 800, 600, layout(4, 0, 8, 16, 0, 0, 0, 0)},           // shrunk, BGR order
      {"gd5426", 0x110, 640, 480, layout(2, 11, 5, 0, 3, 2, 3, 0)},           // 5-5-5 into 5-6-5
      {"gd5426", 0x112, 700, 500, layout(3, 16, 8, 0, 0, 0, 0, 0)},           // 24 bits, odd size
      {"gd5426", 0x112, 640, 480, HostPixelLayout{}},                          // scale 1
      {"gd5426", 0x105, 3072, 2304, HostPixelLayout{}},                        // scale 3
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " at " + std::to_string(c.viewW) + "x" + std::to_string(c.viewH));
    VideoAdapter v(c.adapter);
    setMode(v, c.mode);
    scramble(v, rng);
    pc::RgbImage screen;
    pc::renderScreen(v, screen);
    const int pitch = c.viewW * c.pixel.bytes + 12;  // rows with slack, as host surfaces have
    std::vector<uint8_t> picture(size_t(pitch) * c.viewH, 0xAB);
    ScaledScreen scaled;
    scaled.layout(screen.width, screen.height, c.viewW, c.viewH);
    const ScreenBand shown = scaled.draw(v, ScreenBand{0, 0, screen.width, screen.height}, picture.data(), pitch, c.pixel);
    EXPECT_EQ(shown.x0, 0);
    EXPECT_EQ(shown.y0, 0);
    EXPECT_EQ(shown.x1, c.viewW);
    EXPECT_EQ(shown.y1, c.viewH);
    const std::vector<uint32_t> got = pixelsOf(picture, c.viewW, c.viewH, pitch, c.pixel.bytes);
    int wrong = 0;
    for (int oy = 0; oy < c.viewH; ++oy)
      for (int ox = 0; ox < c.viewW; ++ox) {
        const int sx = int(std::floor((ox + 0.5) * screen.width / c.viewW));
        const int sy = int(std::floor((oy + 0.5) * screen.height / c.viewH));
        const uint32_t want = hostPixel(&screen.rgb[(size_t(sy) * screen.width + sx) * 3], c.pixel);
        const uint32_t mask = c.pixel.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * c.pixel.bytes)) - 1;
        if ((got[size_t(oy) * c.viewW + ox] & mask) != (want & mask) && wrong++ < 3)
          ADD_FAILURE() << "picture pixel " << ox << "," << oy;
      }
    EXPECT_EQ(wrong, 0);
    // The slack past each row is the host's, never written.
    for (int y = 0; y < c.viewH; ++y)
      for (int k = c.viewW * c.pixel.bytes; k < pitch; ++k) ASSERT_EQ(picture[size_t(y) * pitch + k], 0xAB);
  }
}

// The watch reports everything first and after a palette, mode or start change, nothing while
// the screen stands still, and otherwise bands of consecutive changed rows with the columns
// that changed; redrawing only those gives the picture a whole redraw gives.
TEST(ScreenWatch, ChangedBandsRedrawToTheWholePicture) {
  struct Case {
    uint16_t mode;
    int viewW, viewH;
  } cases[] = {{0x101, 1280, 960}, {0x13, 1280, 960}, {0x112, 640, 480}, {0x105, 800, 600}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    VideoAdapter v("gd5426");
    setMode(v, c.mode);
    scramble(v, rng);
    const pc::ScanOut s = v.scanOut();
    const int bpp = s.format == pc::PixelFormat::Bgr24 ? 3 : s.format == pc::PixelFormat::Indexed8 ? 1 : 2;
    ScreenWatch watch;
    std::vector<ScreenBand> bands;
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Nothing);
    const int pitch = c.viewW * 4;
    std::vector<uint8_t> partial(size_t(pitch) * c.viewH), whole(partial.size());
    ScaledScreen scaled;
    scaled.layout(s.width, s.height, c.viewW, c.viewH);
    scaled.draw(v, ScreenBand{0, 0, s.width, s.height}, partial.data(), pitch, HostPixelLayout{});

    // Pixel (5, 10) and (s.width - 1, 11): one band of rows 10-11 over those columns; the last
    // byte of row 40 (one byte of a wider pixel); a run of rows 100-119 at column 7.
    const auto poke = [&](int x, int y, int byte) { v.memory()[s.start + y * s.pitch + x * bpp + byte] ^= 0x5A; };
    poke(5, 10, 0);
    poke(s.width - 1, 11, bpp - 1);
    poke(s.width - 1, 40, bpp - 1);
    for (int y = 100; y < 120; ++y) poke(7, y, 0);
    ASSERT_EQ(watch.look(v, bands), ScreenWatch::Bands);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].x0, 5);
    EXPECT_EQ(bands[0].x1, s.width);
    EXPECT_EQ(bands[0].y0, 10);
    EXPECT_EQ(bands[0].y1, 12);
    EXPECT_EQ(bands[1].x0, s.width - 1);
    EXPECT_EQ(bands[1].y0, 40);
    EXPECT_EQ(bands[1].y1, 41);
    EXPECT_EQ(bands[2].x0, 7);
    EXPECT_EQ(bands[2].x1, 8);
    EXPECT_EQ(bands[2].y0, 100);
    EXPECT_EQ(bands[2].y1, 120);
    // Random scattered changes too.
    for (int i = 0; i < 50; ++i) v.memory()[s.start + rng() % (s.pitch * s.height)] ^= 0xFF;
    std::vector<ScreenBand> more;
    watch.look(v, more);
    bands.insert(bands.end(), more.begin(), more.end());
    for (const ScreenBand& b : bands) scaled.draw(v, b, partial.data(), pitch, HostPixelLayout{});
    scaled.draw(v, ScreenBand{0, 0, s.width, s.height}, whole.data(), pitch, HostPixelLayout{});
    EXPECT_TRUE(partial == whole);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Nothing);

    // Changes of what every pixel means are a whole redraw.
    setDac(v, 3, 1, 2, 3);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
    v.out(0x3C6, 0x7F);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
    v.out(0x3D4, 0x0D);
    v.out(0x3D5, 0x01);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Nothing);
    watch.forget();
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
    setMode(v, 0x13);
    EXPECT_EQ(watch.look(v, bands), ScreenWatch::Everything);
  }
}

}  // namespace
