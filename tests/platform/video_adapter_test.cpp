// The emulated adapter on its own: DAC and attribute ports, the Sierra hidden register, the
// retrace bit, the BIOS palette/font/VESA functions, the personality list and the screen render.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/screen_render.h"
#include "platform/video_adapter.h"

namespace {

using pc::VideoAdapter;
using pc::VideoRegs;

void setMode(VideoAdapter& v, uint8_t mode) {
  VideoRegs r;
  r.ax = mode;
  v.int10(r);
}

void setDac(VideoAdapter& v, uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  v.out(0x3C8, index);
  v.out(0x3C9, r);
  v.out(0x3C9, g);
  v.out(0x3C9, b);
}

TEST(VideoAdapter, DacPortsMaskAndAutoIncrement) {
  VideoAdapter v("gd5426");
  v.out(0x3C8, 254);
  for (uint8_t x : {0xFF, 1, 2, 3, 4, 5}) v.out(0x3C9, x);  // entries 254 and 255
  EXPECT_EQ(v.dac()[254 * 3], 63);                          // six bits kept
  EXPECT_EQ(v.dac()[255 * 3 + 2], 5);
  EXPECT_EQ(v.in(0x3C8), 0);  // the write index wrapped past 255
  v.out(0x3C7, 254);
  EXPECT_EQ(v.in(0x3C7), 3);  // DAC state: read mode
  uint8_t got[6];
  for (uint8_t& g : got) g = v.in(0x3C9);
  const uint8_t want[6] = {63, 1, 2, 3, 4, 5};
  EXPECT_EQ(0, std::memcmp(got, want, 6));
}

// The probe sequence of a Sierra HiColor DAC: only cards with the hidden register answer non-zero,
// and the pixel mask is back at FFh afterwards on every card.
TEST(VideoAdapter, SierraHiddenRegister) {
  struct Case {
    const char* adapter;
    bool present;
  } cases[] = {{"et4000-sierra", true}, {"et4000", false}, {"s3-911", true}, {"vga", false}, {"gd5426", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    VideoAdapter v(c.adapter);
    v.in(0x3C8);
    for (int i = 0; i < 4; ++i) v.in(0x3C6);
    v.out(0x3C6, 0xFF);
    v.in(0x3C8);
    v.out(0x3C6, 0x00);
    for (int i = 0; i < 4; ++i) v.in(0x3C6);
    uint8_t kept = v.in(0x3C6);
    v.out(0x3C6, 0x00);
    v.out(0x3C6, 0xFF);
    EXPECT_EQ(kept != 0, c.present);
    EXPECT_EQ(v.pixelMask(), 0xFF);
    EXPECT_EQ(v.hiddenDac(), 0);
  }
  // Another DAC port between the reads closes the way to the hidden register.
  VideoAdapter v("et4000-sierra");
  for (int i = 0; i < 3; ++i) v.in(0x3C6);
  v.in(0x3C7);
  v.in(0x3C6);
  v.out(0x3C6, 0x80);
  EXPECT_EQ(v.pixelMask(), 0x80);
  EXPECT_EQ(v.hiddenDac(), 0);
}

TEST(VideoAdapter, AttributeFlipFlopAndRetrace) {
  VideoAdapter v("gd5426");
  v.in(0x3DA);
  v.out(0x3C0, 0x20 | 3);
  v.out(0x3C0, 0x2A);
  v.out(0x3C0, 0x20 | 0x11);  // the flip-flop is back at "index"
  v.out(0x3C0, 7);
  EXPECT_EQ(v.attribute(3), 0x2A);
  EXPECT_EQ(v.overscan(), 7);
  v.out(0x3C0, 0x20 | 4);  // index written, data pending ...
  v.in(0x3DA);             // ... the read resets: the next write is an index again
  v.out(0x3C0, 0x20 | 5);
  v.out(0x3C0, 0x15);
  EXPECT_EQ(v.attribute(5), 0x15);
  EXPECT_EQ(v.attribute(4), 4);
  // Waiting for retrace sees bit 3 both set and clear.
  bool seen[2] = {false, false};
  for (int i = 0; i < 4; ++i) seen[(v.in(0x3DA) >> 3) & 1] = true;
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(VideoAdapter, BiosPaletteBlocks) {
  VideoAdapter v("gd5426");
  uint8_t block[9] = {63, 62, 61, 0x7F, 1, 2, 3, 4, 5};
  VideoRegs r;
  r.ax = 0x1012;
  r.bx = 254;
  r.cx = 3;  // one entry too many: clamped at 255
  r.buffer = block;
  r.bufferSize = sizeof block;
  v.int10(r);
  EXPECT_EQ(v.dac()[254 * 3 + 2], 61);
  EXPECT_EQ(v.dac()[255 * 3], 63);  // 7Fh masked to six bits
  uint8_t back[6] = {};
  r = {};
  r.ax = 0x1017;
  r.bx = 254;
  r.cx = 256;
  r.buffer = back;
  r.bufferSize = 4;  // the buffer holds one entry only
  v.int10(r);
  EXPECT_EQ(back[2], 61);
  EXPECT_EQ(back[3], 0);

  uint8_t regs[17];
  for (int i = 0; i < 17; ++i) regs[i] = uint8_t(16 - i);
  r = {};
  r.ax = 0x1002;
  r.buffer = regs;
  r.bufferSize = 17;
  v.int10(r);
  uint8_t read[17] = {};
  r.ax = 0x1009;
  r.buffer = read;
  v.int10(r);
  EXPECT_EQ(0, std::memcmp(read, regs, 17));
  r = {};
  r.ax = 0x1008;
  v.int10(r);
  EXPECT_EQ(r.bh(), 0);  // overscan was the 17th byte
}

// 1130h hands out the ROM copy of the font of each height; a few glyphs of code page 437.
TEST(VideoAdapter, CharacterGenerator) {
  struct Case {
    uint8_t bh;
    int height;
  } cases[] = {{0x03, 8}, {0x02, 14}, {0x06, 16}};
  VideoAdapter v("gd5426");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    VideoRegs r;
    r.ax = 0x1130;
    r.bx = uint16_t(c.bh << 8);
    ASSERT_TRUE(v.int10(r));
    EXPECT_EQ(r.cx, c.height);
    const uint8_t* f = v.farPointer(r.es, r.bp, 256 * c.height);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(0, std::memcmp(f, VideoAdapter::font(c.height), 256 * c.height));
    auto glyph = [&](int ch) { return f + ch * c.height; };
    for (int row = 0; row < c.height; ++row) {
      EXPECT_EQ(glyph(0x00)[row], 0);     // empty
      EXPECT_EQ(glyph(0x20)[row], 0);     // space
      EXPECT_EQ(glyph(0xDB)[row], 0xFF);  // full block
      EXPECT_EQ(glyph(0xDD)[row], 0xF0);  // left half block
      EXPECT_EQ(glyph(0xB3)[row] & 0x81, 0);  // the vertical line keeps off the cell edges
    }
    int lower = 0, upper = 0;
    for (int row = 0; row < c.height; ++row) (row < c.height / 2 ? upper : lower) += glyph(0xDC)[row] == 0xFF;
    EXPECT_EQ(upper, 0);
    EXPECT_EQ(lower, c.height - c.height / 2);
    int ink = 0;
    for (int ch : {int('A'), 0x01, 0x9C, 0xE1, 0xEC})  // letter, smiley, pound, sharp s, infinity
      for (int row = 0; row < c.height; ++row) ink += glyph(ch)[row] != 0;
    EXPECT_GT(ink, 5 * c.height / 3);
    EXPECT_NE(0, std::memcmp(glyph(0xEC), glyph('?'), c.height));  // a real infinity sign
  }
  // The upper half of the 8-line font.
  VideoRegs r;
  r.ax = 0x1130;
  r.bx = 0x0400;
  v.int10(r);
  ASSERT_NE(v.farPointer(r.es, r.bp, 1024), nullptr);
  EXPECT_EQ(0, std::memcmp(v.farPointer(r.es, r.bp, 1024), VideoAdapter::font(8) + 1024, 1024));
}

TEST(VideoAdapter, VesaInformation) {
  struct Case {
    const char* adapter;
    uint16_t version;  // 0: 4F00h does not answer
    bool windowFunction, windowB;
    uint16_t granularity;
  } cases[] = {{"gd5426", 0x102, true, false, 4}, {"vesa", 0x102, false, true, 64}, {"gd5426-vesa10", 0x100, true, false, 4},
               {"et4000", 0, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    VideoAdapter v(c.adapter);
    uint8_t info[256] = {};
    VideoRegs r;
    r.ax = 0x4F00;
    r.buffer = info;
    r.bufferSize = sizeof info;
    v.int10(r);
    if (!c.version) {
      EXPECT_NE(r.ax, 0x004F);
      continue;
    }
    ASSERT_EQ(r.ax, 0x004F);
    EXPECT_EQ(0, std::memcmp(info, "VESA", 4));
    EXPECT_EQ(info[4] | info[5] << 8, c.version);
    uint16_t off = info[0x0E] | info[0x0F] << 8, seg = info[0x10] | info[0x11] << 8;
    uint8_t first[2];
    ASSERT_TRUE(v.readFar(seg, off, first, 2));
    EXPECT_EQ(first[0] | first[1] << 8, 0x101);
    uint8_t mi[256] = {};
    r = {};
    r.ax = 0x4F01;
    r.cx = 0x101;
    r.buffer = mi;
    r.bufferSize = sizeof mi;
    v.int10(r);
    ASSERT_EQ(r.ax, 0x004F);
    EXPECT_EQ((mi[0x0C] | mi[0x0D] | mi[0x0E] | mi[0x0F]) != 0, c.windowFunction);  // WinFuncPtr
    EXPECT_EQ(mi[0x03] & 1, c.windowB ? 1 : 0);
    EXPECT_EQ(mi[0x04] | mi[0x05] << 8, c.granularity);
    EXPECT_EQ(mi[0x12] | mi[0x13] << 8, 640);
    EXPECT_EQ(mi[0x14] | mi[0x15] << 8, 480);
    // A mode the BIOS does not list is refused; so is window B where there is none.
    r = {};
    r.ax = 0x4F01;
    r.cx = 0x107;
    r.buffer = mi;
    r.bufferSize = sizeof mi;
    v.int10(r);
    EXPECT_EQ(r.ax, 0x014F);
    r = {};
    r.ax = 0x4F05;
    r.bx = 0x0001;
    r.dx = 1;
    v.int10(r);
    EXPECT_EQ(r.ax, c.windowB ? 0x004F : 0x014F);
  }
}

TEST(VideoAdapter, UnknownModeChangesNothing) {
  VideoAdapter v("et4000");
  v.memory()[10] = 0x77;
  setMode(v, 0x5F);  // a Cirrus number
  VideoRegs r;
  r.ax = 0x0F00;
  v.int10(r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(v.memory()[10], 0x77);
  EXPECT_EQ(v.scanOut().format, pc::PixelFormat::Text);
}

TEST(VideoAdapter, PersonalityList) {
  std::string help = pc::videoPersonalityHelp();
  for (const std::string& name : pc::videoPersonalityNames()) {
    EXPECT_TRUE(pc::isVideoPersonality(name));
    EXPECT_NE(help.find("  " + name + " "), std::string::npos) << name;
  }
  EXPECT_FALSE(pc::isVideoPersonality("voodoo"));
  EXPECT_EQ(VideoAdapter("voodoo").personalityName(), "gd5426");
}

// What the monitor shows: the DAC (through mask and attribute palette) in the palette modes, the
// pixel formats of the direct modes, the display start and the scan-line length.
TEST(VideoRender, PixelFormats) {
  struct Case {
    const char* adapter;
    uint8_t mode;
    std::vector<uint8_t> bytes;  // pixel (1, 0)
    uint8_t r, g, b;
  } cases[] = {
      {"gd5426", 0x5F, {200}, 255, 130, 4},                // DAC entry 200 = (63, 32, 1)
      {"gd5426", 0x66, {0x1F, 0x7C}, 255, 0, 255},          // 5-5-5: red 31, green 0, blue 31
      {"gd5426", 0x66, {0xE0, 0x03}, 0, 255, 0},            // green 31
      {"alg2101", 0x43, {0xE0, 0x07}, 0, 255, 0},           // 5-6-5: green 63
      {"alg2101", 0x43, {0x00, 0xF8}, 255, 0, 0},           // red 31
      {"gd5426", 0x71, {0x10, 0x20, 0x30}, 0x30, 0x20, 0x10},  // blue, green, red
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + " " + std::to_string(c.mode));
    VideoAdapter v(c.adapter);
    setMode(v, c.mode);
    setDac(v, 200, 63, 32, 1);
    std::memcpy(v.memory() + c.bytes.size(), c.bytes.data(), c.bytes.size());
    pc::RgbImage img;
    pc::renderScreen(v, img);
    pc::ScanOut s = v.scanOut();
    ASSERT_EQ(img.width, s.width);
    ASSERT_EQ(img.height, s.height);
    EXPECT_EQ(img.rgb[3], c.r);
    EXPECT_EQ(img.rgb[4], c.g);
    EXPECT_EQ(img.rgb[5], c.b);
    EXPECT_EQ(img.rgb[0] | img.rgb[1] | img.rgb[2], 0);  // pixel 0 is 0: black in every format
  }
}

TEST(VideoRender, MaskAttributesStartAndPitch) {
  VideoAdapter v("gd5426");
  setMode(v, 0x13);  // 320 x 200
  setDac(v, 0x12, 10, 20, 30);
  setDac(v, 0x02, 63, 63, 63);
  setDac(v, 0x05, 0, 0, 63);
  v.memory()[0] = 0x12;
  pc::RgbImage img;
  pc::renderScreen(v, img);
  EXPECT_EQ(img.rgb[0], pc::dacTo8(10));
  // The pixel mask keeps the low nibble only: entry 2.
  v.out(0x3C6, 0x0F);
  pc::renderScreen(v, img);
  EXPECT_EQ(img.rgb[0], 255);
  v.out(0x3C6, 0xFF);
  // Attribute register 2 = 5 maps the low nibble: entry 15h -> first nibble 1, second 5.
  v.in(0x3DA);
  v.out(0x3C0, 0x22);
  v.out(0x3C0, 0x05);
  setDac(v, 0x15, 1, 2, 3);
  pc::renderScreen(v, img);
  EXPECT_EQ(img.rgb[2], pc::dacTo8(3));
  // Display start 4 bytes further (CRTC 0Dh = 1): pixel 4 shows at the top left.
  v.memory()[4] = 0x05;
  v.out(0x3D4, 0x0D);
  v.out(0x3D5, 0x01);
  pc::renderScreen(v, img);
  EXPECT_EQ(img.rgb[2], 255);
  // Scan lines of 400 bytes (CRTC 13h = 50): row 1 starts at 404.
  v.out(0x3D4, 0x13);
  v.out(0x3D5, 50);
  v.memory()[404] = 0x05;
  pc::renderScreen(v, img);
  EXPECT_EQ(img.rgb[320 * 3 + 2], 255);
  EXPECT_EQ(pc::dacTo8(0), 0);
  EXPECT_EQ(pc::dacTo8(63), 255);
  EXPECT_EQ(pc::dacTo8(32), 130);
}

}  // namespace
