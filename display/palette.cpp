// Palette loads and colour conversions. In the palette modes the DAC holds the palette; in the
// direct-colour modes the SoftPalette does, and indices are converted through it when drawn.
#include "display/palette.h"

#include <cstring>

#include "display/screen_modes.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"

namespace {

bool chip17() { return displayChip == ChipALG2101; }

uint8_t videoIn(uint16_t port) { return pc::machine().video().in(port); }
void videoOut(uint16_t port, uint8_t v) { pc::machine().video().out(port, v); }

// INT 10h AX=1017h (read) or 1012h (write) over all 256 DAC entries.
void dacBlock(uint16_t function, uint8_t* buffer) {
  pc::VideoRegs r;
  r.ax = function;
  r.bx = 0;
  r.cx = 256;
  r.buffer = buffer;
  r.bufferSize = 768;
  pc::machine().video().int10(r);
}

// Port 3DAh bit 3 is the vertical retrace. The wait is bounded so that an adapter whose retrace
// bit never moves cannot hang the program.
void waitRetraceStart() {
  for (int i = 0; i < 100000 && (videoIn(0x3DA) & 0x08); ++i) {
  }
  for (int i = 0; i < 100000 && !(videoIn(0x3DA) & 0x08); ++i) {
  }
}

// Writes `count` DAC entries from `first` with triples from `rgb`.
void writeDac(int first, int count, const uint8_t* rgb) {
  if (count <= 0) return;
  waitRetraceStart();
  videoOut(0x3C8, uint8_t(first));
  for (int i = 0; i < count * 3; ++i) videoOut(0x3C9, uint8_t(rgb[i] & 0x3F));
}

// Attribute palette registers 0..15 to identity, so that entries 0..15 map to DAC 0..15.
void identityAttributes() {
  waitRetraceStart();
  videoIn(0x3DA);  // reset the index/data flip-flop
  for (int i = 0; i < 16; ++i) {
    videoOut(0x3C0, uint8_t(i));
    videoOut(0x3C0, uint8_t(i));
  }
  videoOut(0x3C0, 0x20);  // give the palette back to the display
}

void fillTriples(uint8_t* out, int count, uint8_t r, uint8_t g, uint8_t b) {
  for (int i = 0; i < count; ++i) {
    out[3 * i] = r;
    out[3 * i + 1] = g;
    out[3 * i + 2] = b;
  }
}

void greyRampTriples(uint8_t* out) {
  for (int i = 0; i < 16; ++i) fillTriples(out + 3 * i, 1, greyRampLevels[i], greyRampLevels[i], greyRampLevels[i]);
}

void copySix(uint8_t* out, const uint8_t* in, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = in[i] & 0x3F;
}

struct SoftInit {
  SoftInit() { standardPalette(SoftPalette); }
};

}  // namespace

uint8_t SoftPalette[768];
static SoftInit softInit;

void standardPalette(uint8_t out[768]) {
  greyRampTriples(out);
  std::memcpy(out + 3 * UiColours, standardUiColours, sizeof standardUiColours);
  for (int b = 0; b < 6; ++b)
    for (int g = 0; g < 6; ++g)
      for (int r = 0; r < 6; ++r)
        fillTriples(out + 3 * (ColourCube + r + 6 * g + 36 * b), 1, cubeLevels[r], cubeLevels[g], cubeLevels[b]);
  fillTriples(out + 3 * WhiteEntries, 8, 63, 63, 63);
}

void loadPalette(int kind, const uint8_t* source) {
  if (kind < 0 || kind > 7) return;
  if ((kind == 2 || kind == 6 || kind == 7) && !source) return;
  uint8_t table[768];
  int first = 0, count = 0;  // the DAC entries this kind writes in a palette mode
  switch (kind) {
    case 0: fillTriples(table, 16, 0, 0, 0); count = 16; break;
    case 1: greyRampTriples(table); count = 16; break;
    case 2: copySix(table, source, 48); count = 16; break;
    case 3: fillTriples(table, 256, 31, 31, 31); count = 256; break;
    case 4:
      for (int k = 0; k < 256; ++k) fillTriples(table + 3 * k, 1, uint8_t(k / 4), uint8_t(k / 4), uint8_t(k / 4));
      count = 256;
      break;
    case 5: standardPalette(table); count = 256; break;
    case 6: fillTriples(table, 256, source[0] & 0x3F, source[1] & 0x3F, source[2] & 0x3F); count = 256; break;
    case 7:
      copySix(table + 3 * UiColours, source, 48);
      greyRampTriples(table);
      first = 0;
      count = 32;
      break;
  }
  if (isPaletteMode(screenMode)) {
    writeDac(first, count, table + 3 * first);
  } else if (kind == 5) {
    std::memcpy(SoftPalette, table, sizeof SoftPalette);
  } else if (kind == 7) {
    std::memcpy(SoftPalette + 3 * UiColours, table + 3 * UiColours, 48);
  } else if (kind == 3 || kind == 4 || kind == 6) {
    writeDac(16, 240, table + 48);  // not displayed in these modes, kept for the DAC copies
  }
  identityAttributes();
  static const uint8_t black[3] = {0, 0, 0};
  writeDac(16, 1, black);
}

void readDacBlock(uint8_t* buffer) { dacBlock(0x1017, buffer); }

void writeDacBlock(const uint8_t* buffer) {
  uint8_t copy[768];  // the BIOS call takes a writable buffer
  std::memcpy(copy, buffer, sizeof copy);
  dacBlock(0x1012, copy);
}

void indexToScreen24(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
  out[0] = b;
  out[1] = g;
  out[2] = r;
}

void indexToScreen24(uint8_t index, uint8_t out[3]) {
  const uint8_t* p = SoftPalette + 3 * index;
  out[0] = uint8_t(p[2] * 4);
  out[1] = uint8_t(p[1] * 4);
  out[2] = uint8_t(p[0] * 4);
}

uint16_t colourToWord16(uint8_t r, uint8_t g, uint8_t b, bool alg) {
  if (alg) return uint16_t((r / 8) << 11 | (g / 4) << 5 | b / 8);
  return uint16_t((r / 8) << 10 | (g / 8) << 5 | b / 8);
}

uint16_t softToWord16(uint8_t index, bool alg) {
  const uint8_t* p = SoftPalette + 3 * index;
  if (alg) return uint16_t((p[0] / 2) << 11 | p[1] << 5 | p[2] / 2);
  return uint16_t((p[0] / 2) << 10 | (p[1] / 2) << 5 | p[2] / 2);
}

uint16_t indexToScreen16(uint8_t r, uint8_t g, uint8_t b) { return colourToWord16(r, g, b, chip17()); }

uint16_t indexToScreen16(uint8_t index) { return softToWord16(index, chip17()); }

uint8_t cubeInterpolated(uint8_t v) {
  int l = v / 43, o = v - 43 * l;
  if (l == 5) return 63;
  return uint8_t((o * cubeLevels[l + 1] - cubeLevels[l] * (o - 43)) / 43);
}

void setPaletteEntryFromColour(int entry, uint8_t r, uint8_t g, uint8_t b) {
  if (entry < 0 || entry > 255) return;
  const uint8_t rgb[3] = {cubeInterpolated(r), cubeInterpolated(g), cubeInterpolated(b)};
  writeDac(entry, 1, rgb);
}

void setPaletteEntryFromColour(int entry, uint8_t grey) { setPaletteEntryFromColour(entry, grey, grey, grey); }

uint32_t screenColour(uint8_t index) {
  int m = screenMode;
  if (is32KMode(m)) return indexToScreen16(index);
  if (m == 7) {
    uint8_t b[3];
    indexToScreen24(index, b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
  }
  return index;
}
