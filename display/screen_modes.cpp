// Screen modes and display adapters: the VESA path, the SVGA chip probes, the mode set with its
// refusals, bank selection and its save/restore, the palette register copies and text mode at exit.
// Everything reaches the adapter through its ports and INT 10h, as on the real machine.
#include "display/screen_modes.h"

#include "display/input.h"

#include <cstring>

#include "display/draw.h"
#include "display/palette.h"
#include "display/text.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"
#include "store/error_code.h"

ScreenMode screenMode = NoMode;
DisplayChip displayChip = ChipUnknown;
DisplayGeometry displayGeometry;
ModeSetStatus modeSetStatus = StatusNotSet;
int16_t vesaVersion = 0;
VesaWindowInfo vesaWindowInfo;

namespace {

int bankCache = -1;  // the bank last selected; -1 forces the next selectBank to write
bool paletteSaved = false;
uint8_t savedDac[768];
uint8_t savedAttributes[17];

pc::VideoAdapter& adapter() { return pc::machine().video(); }
uint8_t inb(uint16_t port) { return adapter().in(port); }
void outb(uint16_t port, uint8_t v) { adapter().out(port, v); }
void bios(pc::VideoRegs& r) { adapter().int10(r); }

constexpr uint16_t kSeq = 0x3C4, kGfx = 0x3CE;
uint16_t crtcPort() { return (inb(0x3CC) & 1) ? 0x3D4 : 0x3B4; }

uint8_t readIndexed(uint16_t port, uint8_t index) {
  outb(port, index);
  return inb(port + 1);
}
void writeIndexed(uint16_t port, uint8_t index, uint8_t v) {
  outb(port, index);
  outb(port + 1, v);
}
uint8_t rdSeq(uint8_t i) { return readIndexed(kSeq, i); }
void wrSeq(uint8_t i, uint8_t v) { writeIndexed(kSeq, i, v); }
uint8_t rdGfx(uint8_t i) { return readIndexed(kGfx, i); }
void wrGfx(uint8_t i, uint8_t v) { writeIndexed(kGfx, i, v); }
uint8_t rdCrtc(uint8_t i) { return readIndexed(crtcPort(), i); }
void wrCrtc(uint8_t i, uint8_t v) { writeIndexed(crtcPort(), i, v); }

// The attribute controller: reading the input status register resets the index/data flip-flop;
// bit 5 of the index keeps the screen on.
uint16_t statusPort() { return crtcPort() + 6; }
uint8_t rdAttr(uint8_t i) {
  inb(statusPort());
  outb(0x3C0, i | 0x20);
  uint8_t v = inb(0x3C1);
  inb(statusPort());
  return v;
}
void wrAttr(uint8_t i, uint8_t v) {
  inb(statusPort());
  outb(0x3C0, i | 0x20);
  outb(0x3C0, v);
  inb(statusPort());
}

struct ModeInfo {
  uint16_t width, height, bytesPerPixel, bytesPerLine;
  uint16_t vesaNumber;
};
const ModeInfo kModes[8] = {
    {0, 0, 0, 0, 0},           {640, 480, 1, 640, 0x101}, {800, 600, 1, 800, 0x103},
    {1024, 768, 1, 1024, 0x105}, {640, 480, 2, 1280, 0x110}, {800, 600, 2, 1600, 0x113},
    {320, 200, 1, 320, 0x13},  {640, 480, 3, 2048, 0x112},
};

const char* const kModeNames[8] = {
    "Unknown VGA mode",
    "VGA 640 x 480, 256 colours",
    "SVGA 800 x 600, 256 colours",
    "SVGA 1024 x 768, 256 colours",
    "SVGA 640 x 480, 32K colours",
    "SVGA 800 x 600, 32K colours",
    "VGA 320 x 200, 256 clrs",
    "SVGA 640 x 480, 16.7M colours",
};

const char* const kChipNames[23] = {
    "Unknown", "ET4000",   "ET3000",  "TVGA8800", "TVGA8900", "PVGA1A",    "CT82C451",  "CT82C452",
    "CT82C453", "CT82C455", "CT82C456", "VEGA",    "VRAM",     "V7VGAV5",   "V1024i",    "Unknown",
    "S3-86C911", "ALG2101", "CL-GD5420", "CL-GD5422", "CL-GD5424", "CL-GD5426", "VESA",
};

const char* const kStatusTexts[5] = {
    "Unknown VGA error",
    "Chip not supported yet",
    "This adapter does not support this mode",
    "Mode not supported on this card",
    "Sierra HiColor DAC not found",
};

// BIOS mode numbers by chip (rows) and ScreenMode 1..5, 7 (columns 0..4, 5); 0: none.
uint16_t modeNumber(int chip, int mode) {
  static const uint16_t table[][6] = {
      /* 1 ET4000   */ {0x2E, 0x30, 0x38, 0x2E, 0x30, 0},
      /* 2 ET3000   */ {0x2E, 0x30, 0, 0, 0, 0},
      /* 3 TVGA8800 */ {0x5D, 0, 0, 0, 0, 0},
      /* 4 TVGA8900 */ {0x5D, 0x5E, 0x62, 0, 0, 0},
      /* 5 PVGA1A   */ {0x5F, 0, 0, 0, 0, 0},
      /* Video 7    */ {0x67, 0x69, 0, 0, 0, 0},
      /* 16 S3      */ {0x201, 0x203, 0x205, 0x301, 0, 0},
      /* 17 ALG2101 */ {0x2A, 0x2C, 0x31, 0x43, 0x44, 0},
      /* 18 GD5420  */ {0x5F, 0x5C, 0x60, 0x66, 0x67, 0},
      /* 19-21      */ {0x5F, 0x5C, 0x60, 0x66, 0x67, 0x71},
  };
  int row;
  switch (chip) {
    case 1: case 2: case 3: case 4: case 5: row = chip - 1; break;
    case 11: case 12: case 13: case 14: row = 5; break;
    case 16: row = 6; break;
    case 17: row = 7; break;
    case 18: row = 8; break;
    case 19: case 20: case 21: row = 9; break;
    default: return 0;
  }
  int column = mode == 7 ? 5 : mode - 1;
  if (column < 0 || column > 5) return 0;
  return table[row][column];
}

bool isCirrus(int chip) { return chip >= ChipGD5420 && chip <= ChipGD5426; }

int biosGetMode() {
  pc::VideoRegs r;
  r.ax = 0x0F00;
  bios(r);
  return r.al();
}

void biosSetMode(int number) {
  pc::VideoRegs r;
  r.ax = uint16_t(number & 0xFF);
  bios(r);
}

// INT 10h AH=00h, successful when AH=0Fh reports the same number afterwards.
bool setModeByBios(int number) {
  biosSetMode(number);
  return biosGetMode() == (number & 0xFF);
}

// The extended call for mode numbers of 100h and more (and the HiColor modes).
bool setModeExtended(int number, int chip) {
  pc::VideoRegs r;
  if (chip == ChipS3 || isCirrus(chip)) {
    r.ax = 0x4F02;
    r.bx = uint16_t(number);
    bios(r);
    pc::VideoRegs q;
    q.ax = 0x4F03;
    bios(q);
    return (q.bx & 0x7FFF) == (number & 0x7FFF);
  }
  r.ax = 0x10F0;
  r.bx = uint16_t(number & 0xFF);
  bios(r);
  // The Tseng HiColor call returns nothing to rely on; the mode it reports afterwards does.
  return biosGetMode() == (number & 0x7F);
}

bool sierraDacPresent() {
  inb(0x3C8);
  for (int i = 0; i < 4; ++i) inb(0x3C6);
  outb(0x3C6, 0xFF);
  inb(0x3C8);
  outb(0x3C6, 0x00);
  for (int i = 0; i < 4; ++i) inb(0x3C6);
  uint8_t kept = inb(0x3C6);
  outb(0x3C6, 0x00);
  outb(0x3C6, 0xFF);
  return kept != 0;
}

// The chip probes in their fixed order. Returns false with the status set when no chip can be
// used; otherwise displayChip holds the result (possibly unchanged by the Cirrus probe).
bool detectChip() {
  // Trident: SR0E inverts bit 1 on write.
  uint8_t first = rdSeq(0x0E);
  wrSeq(0x0E, 0x00);
  uint8_t back = rdSeq(0x0E);
  wrSeq(0x0E, first ^ 0x02);
  if ((back & 0x0F) == 2) {
    wrSeq(0x0B, 0x00);
    uint8_t version = rdSeq(0x0B);
    displayChip = (version >= 3 && version <= 0x22) ? ChipTVGA8900 : ChipTVGA8800;
    return true;
  }
  // Tseng: the key, then a writable bit in AR16; CRTC 33h exists on the ET4000 only.
  outb(0x3BF, 0x03);
  outb(crtcPort() + 4, 0xA0);
  uint8_t a = rdAttr(0x16);
  wrAttr(0x16, a ^ 0x10);
  uint8_t b = rdAttr(0x16);
  wrAttr(0x16, a);
  if (b == (a ^ 0x10)) {
    uint8_t c = rdCrtc(0x33);
    wrCrtc(0x33, c ^ 0x0F);
    uint8_t d = rdCrtc(0x33);
    wrCrtc(0x33, c);
    displayChip = d == (c ^ 0x0F) ? ChipET4000 : ChipET3000;
    return true;
  }
  // Paradise: the BIOS signature, then CRTC 2Bh must not be a plain scratch register.
  char signature[4];
  if (adapter().readFar(0xC000, 0x007D, signature, 4) && std::memcmp(signature, "VGA=", 4) == 0) {
    wrGfx(0x0F, 0x05);
    wrCrtc(0x29, 0x85);
    wrSeq(0x06, 0x48);
    uint8_t s = rdCrtc(0x2B);
    wrCrtc(0x2B, 0xAA);
    uint8_t t = rdCrtc(0x2B);
    wrCrtc(0x2B, s);
    if (t == 0xAA) {
      modeSetStatus = StatusNoModeNumber;
      return false;
    }
    wrSeq(0x11, rdSeq(0x11) | 0x80);
    wrGfx(0x0B, rdGfx(0x0B) | 0x08);
    displayChip = ChipPVGA1A;
    return true;
  }
  // Video 7: with the extensions on, CRTC 1Fh reads CRTC 0Ch XOR EAh.
  wrSeq(0x06, 0xEA);
  uint8_t c0c = rdCrtc(0x0C);
  wrCrtc(0x0C, 0x55);
  rdCrtc(0x0C);
  uint8_t id = rdCrtc(0x1F);
  wrCrtc(0x0C, c0c);
  wrSeq(0x06, 0xAE);
  if (id == 0xBF) {
    wrSeq(0x06, 0xEA);
    uint8_t rev = rdSeq(0x8E);
    wrSeq(0x06, 0xAE);
    if (rev > 0x40 && rev < 0x4A) displayChip = ChipV1024i;
    else if (rev >= 0x50 && rev <= 0x59) displayChip = ChipV7VGAV5;
    else if (rev >= 0x70 && rev <= 0x7E) displayChip = ChipVRAM;
    else if (rev >= 0x80 && rev <= 0xFE) displayChip = ChipVEGA;
    else displayChip = ChipUnknown;
    return true;
  }
  // S3: the chip id appears in CRTC 30h once CRTC 38h is unlocked.
  wrCrtc(0x38, 0x48);
  if (rdCrtc(0x30) == 0x81) {
    displayChip = ChipS3;
    wrCrtc(0x39, 0xA0);
    wrCrtc(0x41, rdCrtc(0x41) | 0x10);
    wrCrtc(0x39, 0x00);
    return true;
  }
  // Cirrus Logic: SR06 reads 0Fh locked and 12h unlocked.
  uint8_t sr06 = rdSeq(0x06);
  wrSeq(0x06, 0xF0);
  bool cirrus = false;
  if (rdSeq(0x06) == 0x0F) {
    wrSeq(0x06, 0xFA);
    cirrus = rdSeq(0x06) == 0x12;
  }
  if (cirrus) {
    switch (rdCrtc(0x27)) {
      case 0x8A: displayChip = ChipGD5420; break;
      case 0x8C: displayChip = ChipGD5422; break;
      case 0x94: displayChip = ChipGD5424; break;
      case 0x90: displayChip = ChipGD5426; break;
      default: break;  // an unlisted revision keeps the chip found before
    }
    return true;
  }
  wrSeq(0x06, sr06);
  // Avance Logic.
  if (rdCrtc(0x1A) >= 0xC0) {
    displayChip = ChipALG2101;
    return true;
  }
  modeSetStatus = StatusNoChip;
  return false;
}

// The VESA attempt. Returns 1 when the mode was set, 0 to continue with the chip probes, -1 when
// the mode set fails here. `geometry` receives the mode's geometry.
int tryVesa(int mode, DisplayGeometry& geometry) {
  uint8_t info[256] = {};
  pc::VideoRegs r;
  r.ax = 0x4F00;
  r.buffer = info;
  r.bufferSize = sizeof info;
  bios(r);
  bool present = r.ax == 0x004F && std::memcmp(info, "VESA", 4) == 0;
  vesaVersion = present ? int16_t(info[4] | info[5] << 8) : 0;
  if (!present) return 0;
  if (uint16_t(vesaVersion) < 0x0101) {
    vesaVersion = 0;
    return 0;
  }
  uint16_t wanted = kModes[mode].vesaNumber;
  uint16_t listOffset = uint16_t(info[0x0E] | info[0x0F] << 8), listSegment = uint16_t(info[0x10] | info[0x11] << 8);
  bool listed = false;
  // A list without its terminator, or pointing nowhere readable, ends where it can no longer be read.
  for (int i = 0; i < 1024; ++i) {
    uint8_t entry[2];
    if (!adapter().readFar(listSegment, uint16_t(listOffset + 2 * i), entry, 2)) break;
    uint16_t number = uint16_t(entry[0] | entry[1] << 8);
    if (number == 0xFFFF) break;
    if ((number & 0x1FF) == (wanted & 0x1FF)) {
      listed = true;
      break;
    }
  }
  if (!listed) return 0;

  uint8_t modeInfo[256] = {};
  pc::VideoRegs q;
  q.ax = 0x4F01;
  q.cx = wanted;
  q.buffer = modeInfo;
  q.bufferSize = sizeof modeInfo;
  bios(q);
  if (q.ax != 0x004F) return 0;  // no description of a listed mode: the chip probes decide
  auto word = [&](int at) { return uint16_t(modeInfo[at] | modeInfo[at + 1] << 8); };
  VesaWindowInfo w;
  w.funcOffset = word(0x0C);
  w.funcSegment = word(0x0E);
  w.hasWindowB = modeInfo[0x03] & 1;
  w.granularityKb = word(0x04);
  if (w.granularityKb == 0 || w.granularityKb > 64) w.granularityKb = 64;  // nonsense: whole banks
  geometry.bytesPerLine = word(0x10);
  geometry.width = word(0x12);
  geometry.height = word(0x14);
  geometry.bytesPerPixel = kModes[mode].bytesPerPixel;
  geometry.pixelsPerLine = is32KMode(mode) ? geometry.bytesPerLine / 2 : geometry.bytesPerLine;

  if (mode == Mode640x16M) return -1;

  pc::VideoRegs s;
  s.ax = 0x4F02;
  s.bx = wanted;
  bios(s);
  if (s.ax != 0x004F) {
    modeSetStatus = StatusBiosRefused;
    return -1;
  }
  vesaWindowInfo = w;
  displayChip = ChipVESA;
  return 1;
}

DisplayGeometry standardGeometry(int mode, int chip) {
  const ModeInfo& m = kModes[mode];
  DisplayGeometry g;
  g.width = m.width;
  g.height = m.height;
  g.bytesPerPixel = m.bytesPerPixel;
  g.bytesPerLine = m.bytesPerLine;
  if (chip == ChipS3 && (mode == 1 || mode == 2 || mode == 3)) g.bytesPerLine = 1024;
  if (chip == ChipS3 && mode == 4) g.bytesPerLine = 2048;
  g.pixelsPerLine = mode == Mode640x16M ? 640 : uint16_t(g.bytesPerLine / g.bytesPerPixel);
  return g;
}

}  // namespace

int setScreenMode(int mode, int fontHeight, int clearColour, const uint8_t* paletteSource, unsigned flags) {
  int previous = biosGetMode();
  modeSetStatus = StatusNotSet;
  if (mode < 1 || mode > 7) {
    modeSetStatus = StatusNoModeNumber;
    return 0;
  }
  DisplayGeometry geometry;
  bool done = false;
  if (vesaVersion != -1) {
    int v = tryVesa(mode, geometry);
    if (v < 0) {
      if (modeSetStatus == StatusBiosRefused) biosSetMode(previous);
      return 0;
    }
    done = v > 0;
  }
  if (!done) {
    modeSetStatus = StatusNoModeNumber;
    bool keep = flags & KeepVideoMemory;
    if (mode == Mode320x256) {
      modeSetStatus = StatusBiosRefused;
      if (!setModeByBios(0x13 | (keep ? 0x80 : 0))) {
        biosSetMode(previous);
        return 0;
      }
    } else {
      if (!detectChip()) return 0;
      int number = modeNumber(displayChip, mode);
      if (number == 0) {
        biosSetMode(previous);
        return 0;
      }
      modeSetStatus = StatusBiosRefused;
      bool ok;
      if (is32KMode(mode) && !isCirrus(displayChip)) {
        if (displayChip == ChipALG2101) {
          ok = setModeByBios(number);
        } else if (!sierraDacPresent()) {
          modeSetStatus = StatusNoSierraDac;
          return 0;
        } else {
          ok = setModeExtended(number, displayChip);
        }
      } else if (number >= 0x100) {
        // Extended numbers ask to keep memory with bit 15, as the VESA call defines it.
        ok = setModeExtended(number | (keep ? 0x8000 : 0), displayChip);
      } else {
        ok = setModeByBios(number | (keep ? 0x80 : 0));
      }
      if (!ok) {
        biosSetMode(previous);
        return 0;
      }
      if (isCirrus(displayChip)) {
        wrGfx(0x0B, rdGfx(0x0B) & ~0x01);
        if (mode == 4 || mode == 5 || mode == 7) {
          for (int i = 0; i < 4; ++i) inb(0x3C6);
          outb(0x3C6, mode == 7 ? 0xE5 : 0xE0);  // the DAC's colour format
        }
      }
    }
    geometry = standardGeometry(mode, displayChip);
  }
  modeSetStatus = StatusNotSet;
  screenMode = ScreenMode(mode);
  displayGeometry = geometry;
  bankCache = -1;
  if (!(flags & KeepPaletteRegisters)) savePaletteRegisters();
  if (!(flags & KeepPalette)) loadPalette(5, paletteSource);
  if (!(flags & KeepScreen)) clearScreen(clearColour);
  setFontHeight(fontHeight);
  return previous;
}

int initDisplay(int mode, int fontHeight, int clearColour, const uint8_t* paletteSource) {
  int previous = setScreenMode(mode, fontHeight, clearColour, paletteSource, 0);
  if (previous == 0) {
    errorCode = ErrGraphicsModeNotAvailable;
    return 0;
  }
  loadPalette(1, nullptr);
  setFontHeight(fontHeight);
  setTextGrid();
  if (!startMouse(previous)) return 0;  // no mouse: error 20, back in text mode
  return previous;
}

void restoreTextMode(int biosMode) {
  restorePaletteRegisters();
  biosSetMode(biosMode ? biosMode : 3);
  pc::VideoRegs r;
  r.ax = 0x0500;
  bios(r);
  screenMode = NoMode;
  displayGeometry = DisplayGeometry{};
  bankCache = -1;
}

// ---- Banks ----

namespace {

void moveVesaWindow(uint16_t position, bool viaBios) {
  for (int w = 0; w < (vesaWindowInfo.hasWindowB ? 2 : 1); ++w) {
    pc::VideoRegs r;
    r.bx = uint16_t(w);
    r.dx = position;
    if (!viaBios && (vesaWindowInfo.funcSegment || vesaWindowInfo.funcOffset)) {
      adapter().callFar(vesaWindowInfo.funcSegment, vesaWindowInfo.funcOffset, r);
    } else {
      r.ax = 0x4F05;
      bios(r);
    }
  }
}

void setVideo7Bank(int b) {
  wrSeq(0x06, 0xEA);
  if (displayChip == ChipV7VGAV5) {
    wrSeq(0xF9, b & 1);
    uint8_t misc = inb(0x3CC);
    outb(0x3C2, uint8_t((misc & ~0x20) | ((b & 2) << 4)));
    uint8_t f6 = rdSeq(0xF6);
    wrSeq(0xF6, uint8_t((f6 & 0xF0) | (b & 0x0C) | ((b >> 2) & 3)));
  } else {
    wrSeq(0xE9, uint8_t(b * 16));
    wrSeq(0xE8, uint8_t(b * 16));
  }
  wrSeq(0x06, 0xAE);
}

void writeBank(int b, bool viaBios) {
  switch (displayChip) {
    case ChipET4000: outb(0x3CD, uint8_t(b * 0x11)); break;
    case ChipET3000: outb(0x3CD, uint8_t((b & 7) * 9 + 0x40)); break;
    case ChipTVGA8800:
    case ChipTVGA8900: wrSeq(0x0E, uint8_t(b ^ 2)); break;
    case ChipPVGA1A:
      wrGfx(0x09, uint8_t(b * 16));
      wrGfx(0x0A, uint8_t(b * 16));
      break;
    case ChipVEGA:
    case ChipVRAM:
    case ChipV7VGAV5:
    case ChipV1024i: setVideo7Bank(b); break;
    case ChipS3:
      wrCrtc(0x38, 0x48);
      wrCrtc(0x35, uint8_t(b & 0x0F));
      break;
    case ChipALG2101: outb(0x3D7, uint8_t(b & 0x0F)); break;
    case ChipGD5420:
    case ChipGD5422:
    case ChipGD5424:
    case ChipGD5426: wrGfx(0x09, uint8_t(b * 16)); break;
    case ChipVESA: moveVesaWindow(uint16_t(b * 64 / vesaWindowInfo.granularityKb), viaBios); break;
    default: break;  // one bank only (320 x 200)
  }
}

}  // namespace

void selectBank(int bank, bool viaBios) {
  if (bank == bankCache) return;
  writeBank(bank, viaBios);
  bankCache = bank;
}

int currentBank() { return bankCache; }

uint16_t saveBankState() {
  switch (displayChip) {
    case ChipET4000:
    case ChipET3000: return inb(0x3CD);
    case ChipTVGA8800:
    case ChipTVGA8900: return uint16_t(0x11 * (rdSeq(0x0E) & 0x0F));
    case ChipPVGA1A: return uint16_t(rdGfx(0x09) | (rdGfx(0x0A) >> 4));
    case ChipVEGA:
    case ChipVRAM:
    case ChipV1024i: {  // the write bank, as setVideo7Bank sets it
      wrSeq(0x06, 0xEA);
      uint16_t b = rdSeq(0xE8) >> 4;
      wrSeq(0x06, 0xAE);
      return b;
    }
    case ChipV7VGAV5: {
      wrSeq(0x06, 0xEA);
      uint16_t b = uint16_t(((rdSeq(0xF6) & 3) << 2) | ((inb(0x3CC) >> 4) & 2) | (rdSeq(0xF9) & 1));
      wrSeq(0x06, 0xAE);
      return b;
    }
    case ChipS3:
      wrCrtc(0x38, 0x48);
      return rdCrtc(0x35) & 0x0F;
    case ChipALG2101: return inb(0x3D7) & 0x0F;
    case ChipGD5420:
    case ChipGD5422:
    case ChipGD5424:
    case ChipGD5426: return rdGfx(0x09) >> 4;
    case ChipVESA: {
      pc::VideoRegs r;
      r.ax = 0x4F05;
      r.bx = 0x0100;
      bios(r);
      return uint16_t(uint32_t(r.dx) * vesaWindowInfo.granularityKb / 64);
    }
    default: return 0;
  }
}

void restoreBankState(uint16_t state, bool viaBios) {
  switch (displayChip) {
    case ChipET4000:
    case ChipET3000: outb(0x3CD, uint8_t(state)); break;
    case ChipTVGA8800:
    case ChipTVGA8900: wrSeq(0x0E, uint8_t((state & 0xFF) ^ 2)); break;
    case ChipPVGA1A:
      wrGfx(0x09, uint8_t(state & 0xF0));
      wrGfx(0x0A, uint8_t(state * 16));
      break;
    case ChipVEGA:
    case ChipVRAM:
    case ChipV7VGAV5:
    case ChipV1024i: setVideo7Bank(state & 0x0F); break;
    case ChipS3:
      wrCrtc(0x38, 0x48);
      wrCrtc(0x35, uint8_t(state & 0x0F));
      break;
    case ChipALG2101: outb(0x3D7, uint8_t(state & 0x0F)); break;
    case ChipGD5420:
    case ChipGD5422:
    case ChipGD5424:
    case ChipGD5426: wrGfx(0x09, uint8_t(state * 16)); break;
    case ChipVESA: moveVesaWindow(uint16_t(uint32_t(state) * 64 / vesaWindowInfo.granularityKb), viaBios); break;
    default: break;
  }
  // The registers now hold what the interrupted code had; it reselects on its next bank change.
  bankCache = -1;
}

uint8_t* videoWindow() { return adapter().window(); }

uint32_t pixelLinearAddress(int x, int y) {
  return uint32_t(y) * displayGeometry.bytesPerLine + uint32_t(x) * displayGeometry.bytesPerPixel;
}

PixelAddress pixelAddress(int x, int y) {
  uint32_t a = pixelLinearAddress(x, y);
  return PixelAddress{uint16_t(a >> 16), uint16_t(a & 0xFFFF)};
}

// ---- Texts ----

const char* screenModeName(int mode) { return kModeNames[(mode >= 0 && mode <= 7) ? mode : 0]; }
const char* chipName(int chip) { return kChipNames[(chip >= 0 && chip <= 22) ? chip : 0]; }
const char* chipName() { return chipName(displayChip); }
const char* modeSetErrorText(int status) { return kStatusTexts[(status >= 0 && status <= 4) ? status : 0]; }
const char* modeSetErrorText() { return modeSetErrorText(modeSetStatus); }

// ---- Palette register copies ----

void savePaletteRegisters() {
  pc::VideoRegs r;
  r.ax = 0x1017;
  r.bx = 0;
  r.cx = 256;
  r.buffer = savedDac;
  r.bufferSize = sizeof savedDac;
  bios(r);
  pc::VideoRegs a;
  a.ax = 0x1009;
  a.buffer = savedAttributes;
  a.bufferSize = sizeof savedAttributes;
  bios(a);
  paletteSaved = true;
}

void restorePaletteRegisters() {
  if (!paletteSaved) return;
  pc::VideoRegs r;
  r.ax = 0x1012;
  r.bx = 0;
  r.cx = 256;
  r.buffer = savedDac;
  r.bufferSize = sizeof savedDac;
  bios(r);
  pc::VideoRegs a;
  a.ax = 0x1002;
  a.buffer = savedAttributes;
  a.bufferSize = sizeof savedAttributes;
  bios(a);
}

bool paletteRegistersSaved() { return paletteSaved; }
