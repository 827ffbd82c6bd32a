// Text drawing: each glyph row is one 8-pixel run of text and background colour, written through
// the run writer of the drawing primitives. Glyphs come from the character generator (INT 10h
// AX=1130h); without an answer from the BIOS the adapter's built-in code page 437 font is used.
#include "display/text.h"

#include <cstring>

#include "display/draw.h"
#include "display/palette.h"
#include "display/screen_modes.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"

int16_t currentFontHeight = 8;
int16_t textColumns = 0;
int16_t textRows = 0;

namespace {

// The glyph table of the current height: 256 x currentFontHeight bytes, or null.
const uint8_t* glyphTable() {
  int h = currentFontHeight;
  pc::VideoAdapter& video = pc::machine().video();
  pc::VideoRegs r;
  r.ax = 0x1130;
  r.bx = uint16_t((h == 8 ? 0x03 : h == 16 ? 0x06 : 0x02) << 8);
  const uint8_t* table = nullptr;
  if (video.int10(r)) table = video.farPointer(r.es, r.bp, size_t(256) * size_t(h));
  return table ? table : pc::VideoAdapter::font(h);
}

struct Cell {
  uint8_t fg[3], bg[3];
  int bytes;  // per pixel
};

void cellColours(Cell& c, int colour, int background) {
  uint32_t f = screenColour(uint8_t(colour)), b = screenColour(uint8_t(background));
  for (int i = 0; i < 3; ++i) {
    c.fg[i] = uint8_t(f >> (8 * i));
    c.bg[i] = uint8_t(b >> (8 * i));
  }
  c.bytes = displayGeometry.bytesPerPixel ? displayGeometry.bytesPerPixel : 1;
}

void drawGlyph(const uint8_t* glyphs, uint8_t ch, int y, int x, const Cell& c) {
  uint8_t run[8 * 3];
  for (int r = 0; r < currentFontHeight; ++r) {
    uint8_t bits = glyphs ? glyphs[ch * currentFontHeight + r] : 0;
    uint8_t* o = run;
    for (int b = 0; b < 8; ++b, bits = uint8_t(bits << 1)) {
      const uint8_t* src = (bits & 0x80) ? c.fg : c.bg;
      for (int i = 0; i < c.bytes; ++i) *o++ = src[i];
    }
    writePixelRun(x, y + r, run, 8);
  }
}

}  // namespace

void setFontHeight(int h) {
  if (h != 8 && h != 14 && h != 16) h = 14;
  currentFontHeight = int16_t(h);
}

void setTextGrid() {
  textColumns = int16_t(displayGeometry.width / 8);
  textRows = int16_t(displayGeometry.height / currentFontHeight);
}

void drawChars(const char* text, int y, int x, int colour, int background, int count) {
  if (!text || count <= 0 || screenMode == NoMode) return;
  const uint8_t* glyphs = glyphTable();
  Cell c;
  cellColours(c, colour, background);
  // A string shorter than count ends at its terminator: the remaining cells are drawn as
  // character 0 (blank), never read from beyond it.
  bool ended = false;
  for (int i = 0; i < count; ++i, x += 8) {
    uint8_t ch = ended ? 0 : uint8_t(text[i]);
    if (ch == 0) ended = true;
    drawGlyph(glyphs, ch, y, x, c);
  }
}

void drawText(const char* text, int y, int x, int colour, int background, int width) {
  if (!text || screenMode == NoMode) return;
  int len = int(std::strlen(text));
  const uint8_t* glyphs = glyphTable();
  Cell c;
  cellColours(c, colour, background);
  for (int i = 0; i < len || i < width; ++i, x += 8) drawGlyph(glyphs, i < len ? uint8_t(text[i]) : ' ', y, x, c);
}

void drawChar(uint8_t character, int y, int x, int colour, int background) {
  if (screenMode == NoMode) return;
  Cell c;
  cellColours(c, colour, background);
  drawGlyph(glyphTable(), character, y, x, c);
}

void drawCellChar(uint8_t character, int row, int column, int colour, int background) {
  drawChar(character, row * currentFontHeight, column * 8, colour, background);
}
