// Screen modes on every adapter personality: detection paths, mode numbers and refusals, the
// geometry, bank selection and its save/restore, palette register copies and the display start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"
#include "store/error_code.h"

namespace {

class ScreenModes : public ::testing::Test {
 protected:
  // A fresh machine with the given personality; the Part's globals back at their start values.
  pc::VideoAdapter& boot(const std::string& adapter, bool noVesa = false) {
    scope_.reset();
    pc::HostOptions options;
    options.headless = true;
    options.adapter = adapter;
    scope_ = std::make_unique<pc::MachineScope>(options);
    screenMode = NoMode;
    displayChip = ChipUnknown;
    modeSetStatus = StatusNotSet;
    vesaVersion = noVesa ? -1 : 0;
    return pc::machine().video();
  }
  std::unique_ptr<pc::MachineScope> scope_;
};

struct ModeSetCase {
  const char* adapter;
  bool noVesa;
  int mode;
  int chip;        // expected displayChip afterwards
  int status;      // expected modeSetStatus; 0 with a success
  bool ok;
  int vesa;        // expected vesaVersion afterwards
  int bytesPerLine;
  const char* why;
};

const ModeSetCase kModeSets[] = {
    // The default card: every mode but 16.7M through VESA 1.2.
    {"gd5426", false, 1, ChipVESA, 0, true, 0x102, 640, "VESA 101h"},
    {"gd5426", false, 2, ChipVESA, 0, true, 0x102, 800, "VESA 103h"},
    {"gd5426", false, 3, ChipVESA, 0, true, 0x102, 1024, "VESA 105h"},
    {"gd5426", false, 4, ChipVESA, 0, true, 0x102, 1280, "VESA 110h"},
    {"gd5426", false, 5, ChipVESA, 0, true, 0x102, 1600, "VESA 113h"},
    {"gd5426", false, 6, ChipUnknown, 0, true, 0x102, 320, "mode 6 is BIOS 13h without detection"},
    {"gd5426", false, 7, ChipUnknown, 0, false, 0x102, 0, "VESA lists 112h: 16.7M refused although Cirrus"},
    {"gd5426", true, 7, ChipGD5426, 0, true, -1, 2048, "/nv: the Cirrus path sets 71h"},
    {"gd5426", true, 1, ChipGD5426, 0, true, -1, 640, "/nv: Cirrus 5Fh"},
    {"gd5426-vesa10", false, 3, ChipGD5426, 0, true, 0, 1024, "VESA 1.0 is not used"},
    {"gd5426-novesa", false, 4, ChipGD5426, 0, true, 0, 1280, "Cirrus 32K without a Sierra test"},
    {"gd5424", false, 7, ChipGD5424, 0, true, 0, 2048, "GD5424 has 71h"},
    {"gd5422", false, 5, ChipGD5422, 0, true, 0, 1600, "GD5422 67h"},
    {"gd5420", false, 7, ChipGD5420, 2, false, 0, 0, "GD5420 has no 16.7M number"},
    {"gd5420", false, 2, ChipGD5420, 0, true, 0, 800, "GD5420 5Ch"},
    {"gd54xx", false, 1, ChipUnknown, 2, false, 0, 0, "Cirrus of unlisted revision keeps chip 0"},
    {"vesa", false, 1, ChipVESA, 0, true, 0x102, 1024, "geometry from the VESA mode information"},
    {"vesa", false, 5, ChipUnknown, 1, false, 0x102, 0, "113h not listed: probes find nothing"},
    {"et4000", false, 3, ChipET4000, 0, true, 0, 1024, "ET4000 38h"},
    {"et4000", false, 4, ChipET4000, 4, false, 0, 0, "ET4000 32K without a Sierra DAC"},
    {"et4000", false, 7, ChipET4000, 2, false, 0, 0, "ET4000 has no 16.7M"},
    {"et4000-sierra", false, 4, ChipET4000, 0, true, 0, 1280, "ET4000 HiColor through 10F0h"},
    {"et4000-sierra", false, 5, ChipET4000, 0, true, 0, 1600, "ET4000 HiColor 800 x 600"},
    {"et3000", false, 2, ChipET3000, 0, true, 0, 800, "Tseng without CRTC 33h"},
    {"et3000", false, 3, ChipET3000, 2, false, 0, 0, "ET3000 has no 1024 x 768"},
    {"tvga8800", false, 1, ChipTVGA8800, 0, true, 0, 640, "Trident version 2"},
    {"tvga8800", false, 2, ChipTVGA8800, 2, false, 0, 0, "TVGA8800 has only 5Dh"},
    {"tvga8900", false, 3, ChipTVGA8900, 0, true, 0, 1024, "Trident version 3"},
    {"tvga8900-512k", false, 3, ChipTVGA8900, 3, false, 0, 0, "the BIOS refuses 62h"},
    {"pvga1a", false, 1, ChipPVGA1A, 0, true, 0, 640, "Paradise signature"},
    {"paradise-2b", false, 1, ChipUnknown, 2, false, 0, 0, "CRTC 2Bh read back AAh"},
    {"v7-vega", false, 2, ChipVEGA, 0, true, 0, 800, "SR8E 80h"},
    {"v7-vram", false, 1, ChipVRAM, 0, true, 0, 640, "SR8E 70h"},
    {"v7-v5", false, 2, ChipV7VGAV5, 0, true, 0, 800, "SR8E 50h"},
    {"v7-1024i", false, 1, ChipV1024i, 0, true, 0, 640, "SR8E 45h"},
    {"v7-unknown", false, 1, ChipUnknown, 2, false, 0, 0, "SR8E 20h gives chip 0"},
    {"s3-911", false, 2, ChipS3, 0, true, 0, 1024, "S3 lines of 1024 bytes"},
    {"s3-911", false, 4, ChipS3, 0, true, 0, 2048, "S3 301h after the Sierra test"},
    {"s3-911", false, 5, ChipS3, 2, false, 0, 0, "S3 has no 800 x 600 32K"},
    {"alg2101", false, 5, ChipALG2101, 0, true, 0, 1600, "ALG 44h by AH=00h"},
    {"alg2101", false, 7, ChipALG2101, 2, false, 0, 0, "ALG has no 16.7M"},
    {"vga", false, 1, ChipUnknown, 1, false, 0, 0, "no chip answers"},
    {"vga", false, 6, ChipUnknown, 0, true, 0, 320, "mode 6 on a plain VGA"},
};

TEST_F(ScreenModes, DetectionPathsAndRefusals) {
  for (const ModeSetCase& c : kModeSets) {
    SCOPED_TRACE(std::string(c.adapter) + " mode " + std::to_string(c.mode) + ": " + c.why);
    pc::VideoAdapter& video = boot(c.adapter, c.noVesa);
    int result = setScreenMode(c.mode, 14, 0, nullptr, 0);
    EXPECT_EQ(result != 0, c.ok);
    EXPECT_EQ(displayChip, c.chip);
    EXPECT_EQ(modeSetStatus, c.status);
    EXPECT_EQ(vesaVersion, c.vesa);
    if (c.ok) {
      EXPECT_EQ(result, 3);  // the text mode found at start
      EXPECT_EQ(screenMode, c.mode);
      EXPECT_EQ(displayGeometry.bytesPerLine, c.bytesPerLine);
      pc::ScanOut s = video.scanOut();
      EXPECT_EQ(s.width, displayGeometry.width);
      EXPECT_EQ(s.height, displayGeometry.height);
      EXPECT_EQ(s.pitch, displayGeometry.bytesPerLine);
      pc::PixelFormat format = isPaletteMode(c.mode) ? pc::PixelFormat::Indexed8
                               : c.mode == 7         ? pc::PixelFormat::Bgr24
                               : c.chip == ChipALG2101 ? pc::PixelFormat::Rgb565
                                                       : pc::PixelFormat::Rgb555;
      EXPECT_EQ(s.format, format);
    } else {
      EXPECT_EQ(screenMode, NoMode);
      EXPECT_EQ(video.scanOut().format, pc::PixelFormat::Text);  // still (or again) in text mode
      EXPECT_STREQ(modeSetErrorText(), modeSetErrorText(c.status));
    }
  }
}

TEST_F(ScreenModes, GeometryPerMode) {
  struct Case {
    const char* adapter;
    bool noVesa;
    int mode;
    DisplayGeometry g;
  } cases[] = {
      {"gd5426", true, 1, {640, 480, 1, 640, 640}},   {"gd5426", true, 2, {800, 600, 1, 800, 800}},
      {"gd5426", true, 3, {1024, 768, 1, 1024, 1024}}, {"gd5426", true, 4, {640, 480, 2, 1280, 640}},
      {"gd5426", true, 5, {800, 600, 2, 1600, 800}},  {"gd5426", true, 6, {320, 200, 1, 320, 320}},
      {"gd5426", true, 7, {640, 480, 3, 2048, 640}},  {"s3-911", false, 1, {640, 480, 1, 1024, 1024}},
      {"s3-911", false, 4, {640, 480, 2, 2048, 1024}},  // S3: 2048-byte lines of 32K pixels
      {"vesa", false, 4, {640, 480, 2, 2048, 1024}},    // VESA: BytesPerScanLine halved
      {"vesa", false, 1, {640, 480, 1, 1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + " mode " + std::to_string(c.mode));
    boot(c.adapter, c.noVesa);
    ASSERT_NE(setScreenMode(c.mode, 14, 0, nullptr, 0), 0);
    EXPECT_EQ(displayGeometry.width, c.g.width);
    EXPECT_EQ(displayGeometry.height, c.g.height);
    EXPECT_EQ(displayGeometry.bytesPerPixel, c.g.bytesPerPixel);
    EXPECT_EQ(displayGeometry.bytesPerLine, c.g.bytesPerLine);
    EXPECT_EQ(displayGeometry.pixelsPerLine, c.g.pixelsPerLine);
  }
}

TEST_F(ScreenModes, Texts) {
  EXPECT_STREQ(screenModeName(0), "Unknown VGA mode");
  EXPECT_STREQ(screenModeName(2), "SVGA 800 x 600, 256 colours");
  EXPECT_STREQ(screenModeName(6), "VGA 320 x 200, 256 clrs");
  EXPECT_STREQ(screenModeName(7), "SVGA 640 x 480, 16.7M colours");
  EXPECT_STREQ(screenModeName(9), "Unknown VGA mode");
  EXPECT_STREQ(screenModeName(-1), "Unknown VGA mode");
  EXPECT_STREQ(chipName(16), "S3-86C911");
  EXPECT_STREQ(chipName(22), "VESA");
  EXPECT_STREQ(chipName(23), "Unknown");
  EXPECT_STREQ(modeSetErrorText(4), "Sierra HiColor DAC not found");
  EXPECT_STREQ(modeSetErrorText(7), "Unknown VGA error");
  EXPECT_STREQ(modeSetErrorText(-1), "Unknown VGA error");
}

TEST_F(ScreenModes, PixelAddressAtBankBoundaries) {
  struct Case {
    int mode, x, y, bank, offset;
    const char* why;
  } cases[] = {
      {2, 0, 81, 0, 65536 - 736, "mode 2 row 81 starts 736 bytes before the end of bank 0"},
      {2, 799, 81, 1, 63, "... and its last pixel ends 64 bytes into bank 1"},
      {1, 255, 102, 0, 65535, "mode 1 row 102: 256 bytes in bank 0"},
      {1, 256, 102, 1, 0, "... then bank 1"},
      {7, 0, 32, 1, 0, "mode 7 row 32 begins bank 1"},
      {7, 639, 479, 14, (479 * 2048 + 1917) & 0xFFFF, "the last pixel is in bank 14"},
      {5, 100, 300, int((300 * 1600 + 200) >> 16), (300 * 1600 + 200) & 0xFFFF, "32K: two bytes a pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    boot("gd5426", true);
    ASSERT_NE(setScreenMode(c.mode, 14, 0, nullptr, 0), 0);
    PixelAddress a = pixelAddress(c.x, c.y);
    EXPECT_EQ(a.bank, c.bank);
    EXPECT_EQ(a.offset, c.offset);
  }
}

// Writes through the window after selectBank land at bank x 64 KB; a three-byte pixel cut at the
// boundary lands on consecutive bytes; the bank state survives an interrupting bank change.
TEST_F(ScreenModes, BankSelectionPerChip) {
  struct Case {
    const char* adapter;
    bool noVesa;
    int mode;
  } cases[] = {
      {"gd5426", false, 3},        // VESA through the window function, 4 KB granularity
      {"vesa", false, 3},          // VESA through 4F05h, 64 KB granularity, window B
      {"gd5426", true, 3},         // Cirrus GR09
      {"et4000", false, 3},        // 3CDh nibbles
      {"et3000", false, 2},        // 3CDh three-bit fields
      {"tvga8900", false, 3},      // SR0E with bit 1 inverted
      {"pvga1a", false, 1},        // GR09/GR0A in 4 KB units
      {"v7-vega", false, 2},       // SRE8/SRE9
      {"v7-v5", false, 2},         // SRF9, Miscellaneous Output bit 5, SRF6
      {"s3-911", false, 3},        // CRTC 35h
      {"alg2101", false, 3},       // port 3D7h
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    pc::VideoAdapter& video = boot(c.adapter, c.noVesa);
    ASSERT_NE(setScreenMode(c.mode, 14, 0, nullptr, 0), 0);
    // The last bank the mode uses; PVGA1A and ET3000 cards reach no further.
    int maxBank = int((uint32_t(displayGeometry.height) * displayGeometry.bytesPerLine - 1) >> 16);
    for (int b : {1, 0, maxBank / 2, maxBank}) {
      SCOPED_TRACE("bank " + std::to_string(b));
      selectBank(b);
      EXPECT_EQ(currentBank(), b);
      EXPECT_EQ(video.windowOffset(), uint32_t(b) << 16);
      EXPECT_EQ(video.readWindowOffset(), uint32_t(b) << 16);
      videoWindow()[0] = uint8_t(0xA0 + b);
      videoWindow()[0xFFFF] = uint8_t(0xB0 + b);
      EXPECT_EQ(video.memory()[(b << 16)], 0xA0 + b);
      EXPECT_EQ(video.memory()[(b << 16) + 0xFFFF], 0xB0 + b);
    }
    // A pixel of three bytes cut at the end of bank 2.
    const uint8_t pixel[3] = {0x11, 0x22, 0x33};
    selectBank(2);
    videoWindow()[0xFFFF] = pixel[0];
    selectBank(3);
    std::memcpy(videoWindow(), pixel + 1, 2);
    EXPECT_EQ(0, std::memcmp(video.memory() + 0x2FFFF, pixel, 3));
    // Save, let "interrupt" code select another bank, restore (also through the BIOS path).
    for (bool viaBios : {false, true}) {
      selectBank(4);
      uint16_t state = saveBankState();
      selectBank(maxBank, viaBios);
      EXPECT_EQ(video.windowOffset(), uint32_t(maxBank) << 16);
      restoreBankState(state, viaBios);
      EXPECT_EQ(video.windowOffset(), 4u << 16);
      EXPECT_EQ(video.readWindowOffset(), 4u << 16);
      selectBank(4);  // the cache was invalidated: this must still work
      EXPECT_EQ(video.windowOffset(), 4u << 16);
    }
  }
}

TEST_F(ScreenModes, SelectBankWritesOnlyOnChange) {
  pc::VideoAdapter& video = boot("gd5426-novesa");
  ASSERT_NE(setScreenMode(3, 14, 0, nullptr, 0), 0);
  selectBank(2);
  // Move the bank behind the program's back: selecting the same bank again writes nothing.
  video.out(0x3CE, 0x09);
  video.out(0x3CF, 5 * 16);
  selectBank(2);
  EXPECT_EQ(video.windowOffset(), 5u << 16);
  selectBank(3);
  EXPECT_EQ(video.windowOffset(), 3u << 16);
}

TEST_F(ScreenModes, KeepVideoMemoryFlag) {
  struct Case {
    const char* adapter;
    int mode;
  } cases[] = {{"gd5426-novesa", 1}, {"s3-911", 2}, {"gd5426-novesa", 6}};
  for (const Case& c : cases) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.adapter) + (keep ? " keep" : " clear"));
      pc::VideoAdapter& video = boot(c.adapter);
      video.memory()[1234] = 0x5A;
      unsigned flags = KeepPalette | KeepScreen | (keep ? KeepVideoMemory : 0);
      ASSERT_NE(setScreenMode(c.mode, 14, 0, nullptr, flags), 0);
      EXPECT_EQ(video.memory()[1234], keep ? 0x5A : 0);
    }
  }
}

TEST_F(ScreenModes, CirrusProgramsDacFormat) {
  struct Case {
    int mode;
    uint8_t hidden;
  } cases[] = {{4, 0xE0}, {5, 0xE0}, {7, 0xE5}, {1, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    pc::VideoAdapter& video = boot("gd5426", true);
    ASSERT_NE(setScreenMode(c.mode, 14, 0, nullptr, 0), 0);
    EXPECT_EQ(video.hiddenDac(), c.hidden);
    EXPECT_EQ(video.pixelMask(), 0xFF);
  }
}

// The copy is taken right after the mode set (the BIOS palette of the mode) and put back at exit.
TEST_F(ScreenModes, PaletteRegisterCopies) {
  pc::VideoAdapter& video = boot("gd5426");
  ASSERT_EQ(setScreenMode(1, 14, 0, nullptr, KeepPalette), 3);
  EXPECT_TRUE(paletteRegistersSaved());
  uint8_t dacAtModeSet[768];
  std::memcpy(dacAtModeSet, video.dac(), 768);
  pc::VideoRegs r;
  r.ax = 0x1010;  // DAC entry 1 = (1, 2, 3)
  r.bx = 1;
  r.dx = 0x0100;
  r.cx = 0x0203;
  video.int10(r);
  r = {};
  r.ax = 0x1001;  // overscan 9
  r.bx = 0x0900;
  video.int10(r);
  restorePaletteRegisters();
  EXPECT_EQ(0, std::memcmp(video.dac(), dacAtModeSet, 768));
  EXPECT_EQ(video.overscan(), 0);
  restoreTextMode(0);
  EXPECT_EQ(video.biosMode(), 3);
  EXPECT_EQ(video.scanOut().format, pc::PixelFormat::Text);
  EXPECT_EQ(screenMode, NoMode);
}

TEST_F(ScreenModes, InitDisplay) {
  boot("vga");
  errorCode = 0;
  EXPECT_EQ(initDisplay(1, 14), 0);
  EXPECT_EQ(errorCode, ErrGraphicsModeNotAvailable);

  struct Case {
    int mode, font, columns, rows;
  } cases[] = {{6, 8, 40, 25}, {1, 14, 80, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    pc::VideoAdapter& video = boot("gd5426");
    errorCode = 0;
    EXPECT_EQ(initDisplay(c.mode, c.font), 3);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(currentFontHeight, c.font);
    EXPECT_EQ(textColumns, c.columns);
    EXPECT_EQ(textRows, c.rows);
    // Palette kind 1: the grey ramp in entries 0-15, ending in white.
    EXPECT_EQ(video.dac()[15 * 3], 63);
  }
}

}  // namespace
