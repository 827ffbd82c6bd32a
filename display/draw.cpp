// Drawing primitives. Everything ends in the run writer at the top of this file, which cuts a run
// of bytes where it crosses a 64 KB bank boundary (also inside a three-byte pixel) and selects the
// next bank; colours are converted once per call to the mode's screen form.
#include "display/draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/palette.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "store/image.h"

namespace {

// The window at A000h reaches 16 banks; nothing past them is touched.
constexpr uint32_t kReach = 16 * kBankBytes;
// Scratch for pattern runs, a whole number of 1-, 2- and 3-byte pixels.
constexpr uint32_t kChunk = 4032;

int bpp() { return displayGeometry.bytesPerPixel ? displayGeometry.bytesPerPixel : 1; }

void colourBytes(int colour, uint8_t out[3]) {
  uint32_t c = screenColour(uint8_t(colour));
  out[0] = uint8_t(c);
  out[1] = uint8_t(c >> 8);
  out[2] = uint8_t(c >> 16);
}

// `count` pixels of one colour (screen form, `n` bytes each) at a linear address, combined with
// the screen by `op`.
void patternRun(uint32_t address, const uint8_t* colour, int n, uint32_t count, int op) {
  if (op != OpCopy && op != OpAnd && op != OpOr && op != OpXor) return;
  uint8_t buf[kChunk];
  uint32_t bytes = count * uint32_t(n);
  bool filled = false;
  while (bytes) {
    uint32_t piece = std::min(bytes, kChunk);
    if (op == OpCopy) {
      if (!filled) {
        for (uint32_t i = 0; i < std::min(kChunk, bytes); ++i) buf[i] = colour[i % n];
        filled = true;
      }
    } else {
      readScreenBytes(address, buf, piece);
      for (uint32_t i = 0; i < piece; ++i) {
        uint8_t c = colour[i % n];
        buf[i] = op == OpAnd ? uint8_t(buf[i] & c) : op == OpOr ? uint8_t(buf[i] | c) : uint8_t(buf[i] ^ c);
      }
    }
    writeScreenBytes(address, buf, piece);
    address += piece;
    bytes -= piece;
  }
}

bool onScreen(int x, int y) { return x >= 0 && y >= 0 && x < displayGeometry.width && y < displayGeometry.height; }

// Clips a rectangle to the screen; false when nothing of it remains.
bool clipRect(int& x, int& y, int& width, int& height) {
  int x1 = std::min(x + width, int(displayGeometry.width)), y1 = std::min(y + height, int(displayGeometry.height));
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = x1 - x;
  height = y1 - y;
  return width > 0 && height > 0;
}

// Fills a new image band by band from the screen; destroys it and gives null on any failure.
Image* fillFromScreen(Image* image, int type) {
  if (!image) return nullptr;
  for (int r = 0; r < image->height;) {
    uint8_t* p = rowPointer(image, r);
    if (!p) {
      destroyImage(image);
      return nullptr;
    }
    int band = std::min(int(image->bufferFirstRow + image->bufferRows) - r, image->height - r);
    readScreenRows(p, image->rowBytes, band, image->width, image->x, image->y + r, type);
    markRowsDirty(image);
    r += band;
  }
  if (!flushImage(image)) {
    destroyImage(image);
    return nullptr;
  }
  return image;
}

}  // namespace

void writeScreenBytes(uint32_t address, const uint8_t* bytes, uint32_t count) {
  while (count && address < kReach) {
    uint32_t offset = address & 0xFFFF;
    uint32_t piece = std::min(count, kBankBytes - offset);
    selectBank(int(address >> 16));
    std::memcpy(videoWindow() + offset, bytes, piece);
    address += piece;
    bytes += piece;
    count -= piece;
  }
}

void readScreenBytes(uint32_t address, uint8_t* bytes, uint32_t count) {
  while (count && address < kReach) {
    uint32_t offset = address & 0xFFFF;
    uint32_t piece = std::min(count, kBankBytes - offset);
    selectBank(int(address >> 16));
    std::memcpy(bytes, videoWindow() + offset, piece);
    address += piece;
    bytes += piece;
    count -= piece;
  }
  if (count) std::memset(bytes, 0, count);
}

uint32_t screenAddress(int x, int y) {
  return uint32_t(y) * displayGeometry.bytesPerLine + uint32_t(x) * uint32_t(bpp());
}

void writePixelRun(int x, int y, const uint8_t* pixels, int count) {
  if (count > 0) writeScreenBytes(screenAddress(x, y), pixels, uint32_t(count) * uint32_t(bpp()));
}

int screenImageType() {
  if (isPaletteMode(screenMode)) return Screen256;
  if (is32KMode(screenMode)) return Screen32K;
  if (screenMode == Mode640x16M) return Screen16M;
  return 0;
}

void putPixel(int x, int y, int colour, int op) {
  // Not clipped by design; a pixel off the screen would land on another line, so it is dropped.
  if (!onScreen(x, y)) return;
  uint8_t c[3];
  colourBytes(colour, c);
  patternRun(screenAddress(x, y), c, bpp(), 1, op);
}

void drawHLine(int x0, int x1, int y, int colour, int op) {
  if (y < 0 || y >= displayGeometry.height) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, displayGeometry.width - 1);
  if (x1 < x0) return;
  uint8_t c[3];
  colourBytes(colour, c);
  patternRun(screenAddress(x0, y), c, bpp(), uint32_t(x1 - x0 + 1), op);
}

void drawVLine(int x, int y0, int y1, int colour, int op) {
  if (x < 0 || x >= displayGeometry.width) return;
  y0 = std::clamp(y0, 0, displayGeometry.height - 1);
  y1 = std::min(y1, displayGeometry.height - 1);
  uint8_t c[3];
  colourBytes(colour, c);
  uint32_t address = screenAddress(x, y0);
  int y = y0;
  do {
    patternRun(address, c, bpp(), 1, op);
    address += displayGeometry.bytesPerLine;
  } while (++y <= y1);
}

void drawFrame(int x0, int x1, int y0, int y1, int colour, int op) {
  // Each pixel of the outline is drawn once, also for frames one or two pixels across, so that an
  // XOR frame shows every edge.
  drawHLine(x0, x1, y0, colour, op);
  if (y1 != y0) drawHLine(x0, x1, y1, colour, op);
  if (y1 - y0 < 2 && y0 - y1 < 2) return;
  int top = std::min(y0, y1) + 1, bottom = std::max(y0, y1) - 1;
  drawVLine(x0, top, bottom, colour, op);
  if (x1 != x0) drawVLine(x1, top, bottom, colour, op);
}

void fillBox(int x0, int x1, int y0, int y1, int colour) {
  if (!(x1 > x0 && y1 > y0)) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, displayGeometry.width - 1);
  y1 = std::min(y1, displayGeometry.height - 1);
  if (x1 < x0 || y1 < y0) return;
  uint8_t c[3];
  colourBytes(colour, c);
  for (int y = y0; y <= y1; ++y) patternRun(screenAddress(x0, y), c, bpp(), uint32_t(x1 - x0 + 1), OpCopy);
}

void drawLine(int x0, int y0, int x1, int y1, int colour, int flags) {
  int op = flags & 0x18;
  int dx = x1 - x0, dy = y1 - y0;
  int ax = std::abs(dx), ay = std::abs(dy);
  int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
  int n = std::max(ax, ay);
  int ex = 0, ey = 0, x = x0, y = y0;
  bool skip = flags & LineSkipFirst;
  if (n == 0) return;
  for (int i = 0; i <= n; ++i) {
    bool moved = false;
    ex += ax;
    ey += ay;
    if (ex > n) {
      ex -= n;
      x += sx;
      moved = true;
    }
    if (ey > n) {
      ey -= n;
      y += sy;
      moved = true;
    }
    if (!moved) continue;
    if (skip)
      skip = false;
    else
      putPixel(x, y, colour, op);
  }
}

void drawCircle(int cx, int cy, int r, int colour, int op) {
  if (r < 0) return;
  if (r == 0) {
    putPixel(cx, cy, colour, op);
    return;
  }
  putPixel(cx, cy + r, colour, op);
  putPixel(cx, cy - r, colour, op);
  putPixel(cx + r, cy, colour, op);
  putPixel(cx - r, cy, colour, op);
  int x = 0, y = r, e = 0, dx = 1, dy = 2 * r - 1;
  while (x < y) {
    x += 1;
    e += dx;
    dx += 2;
    if (2 * e > dy) {
      y -= 1;
      e -= dy;
      dy -= 2;
    }
    if (x <= y) {
      putPixel(cx + x, cy + y, colour, op);
      putPixel(cx - x, cy + y, colour, op);
      putPixel(cx + x, cy - y, colour, op);
      putPixel(cx - x, cy - y, colour, op);
      if (x < y) {
        putPixel(cx + y, cy + x, colour, op);
        putPixel(cx - y, cy + x, colour, op);
        putPixel(cx + y, cy - x, colour, op);
        putPixel(cx - y, cy - x, colour, op);
      }
    }
  }
}

void clearScreen(int colour) {
  uint8_t c[3];
  colourBytes(colour, c);
  if (screenMode == Mode640x16M) {
    // Every scan line's visible pixels; the undisplayed tail of each line stays as it is.
    for (int y = 0; y < displayGeometry.height; ++y) patternRun(screenAddress(0, y), c, 3, displayGeometry.width, OpCopy);
    return;
  }
  uint32_t bytes = uint32_t(displayGeometry.height) * displayGeometry.bytesPerLine;
  patternRun(0, c, bpp(), bytes / uint32_t(bpp()), OpCopy);
}

void wipeScreen(int colour) {
  int w = displayGeometry.width, h = displayGeometry.height;
  if (w <= 0) return;
  int previous = -1;
  for (int i = 0; i < w / 2; ++i) {
    int d = h * i / w;
    drawVLine(i, d, h - d - 1, colour, OpCopy);
    drawVLine(w - 1 - i, d, h - d - 1, colour, OpCopy);
    if (d != previous) {
      drawHLine(i, w - 1 - i, d, colour, OpCopy);
      drawHLine(i, w - 1 - i, h - d - 1, colour, OpCopy);
    }
    previous = d;
  }
}

bool readScreenRows(uint8_t* buffer, uint32_t rowBytes, int rows, int width, int x, int y, int type) {
  if (!buffer || rows <= 0 || width <= 0 || screenMode == NoMode) return false;
  int raw = screenImageType();
  if (type != raw && type != Colour) return false;
  int n = bpp();
  uint8_t dac[768];
  if (type == Colour && isPaletteMode(screenMode)) readDacBlock(dac);
  bool alg = displayChip == ChipALG2101;
  static uint8_t line[kChunk];
  for (int k = 0; k < rows; ++k) {
    uint8_t* out = buffer + uint32_t(k) * rowBytes;
    uint32_t address = screenAddress(x, y + k);
    if (type == raw) {
      readScreenBytes(address, out, uint32_t(width) * uint32_t(n));
      continue;
    }
    for (int done = 0; done < width;) {
      int count = std::min(width - done, int(kChunk) / n);
      readScreenBytes(address + uint32_t(done * n), line, uint32_t(count * n));
      uint8_t* o = out + 3 * done;
      for (int i = 0; i < count; ++i, o += 3) {
        if (n == 1) {
          const uint8_t* e = dac + 3 * line[i];
          o[0] = uint8_t(e[0] * 4);
          o[1] = uint8_t(e[1] * 4);
          o[2] = uint8_t(e[2] * 4);
        } else if (n == 2) {
          unsigned w = line[2 * i] | line[2 * i + 1] << 8;
          if (alg) {
            o[0] = uint8_t(((w >> 11) & 31) << 3);
            o[1] = uint8_t(((w >> 5) & 63) << 2);
          } else {
            o[0] = uint8_t(((w >> 10) & 31) << 3);
            o[1] = uint8_t(((w >> 5) & 31) << 3);
          }
          o[2] = uint8_t((w & 31) << 3);
        } else {
          o[0] = line[3 * i + 2];
          o[1] = line[3 * i + 1];
          o[2] = line[3 * i];
        }
      }
      done += count;
    }
  }
  return true;
}

Image* grabScreen(int x, int y, int width, int height) {
  if (screenMode == NoMode || !clipRect(x, y, width, height)) return nullptr;
  return fillFromScreen(createImage(x, y, height, width, Colour), Colour);
}

Image* saveScreenArea(int x, int y, int width, int height) {
  int type = screenImageType();
  if (!type || !clipRect(x, y, width, height)) return nullptr;
  return fillFromScreen(createImage(x, y, height, width, type), type);
}

bool restoreScreenArea(Image*& image) {
  if (!image || image->type != screenImageType()) return false;
  bool ok = true;
  for (int r = 0; r < image->height;) {
    uint8_t* p = rowPointer(image, r);
    if (!p) {
      ok = false;
      break;
    }
    int band = std::min(int(image->bufferFirstRow + image->bufferRows) - r, image->height - r);
    drawImageRows(p, image->rowBytes, band, image->width, image->x, image->y + r, image->type);
    r += band;
  }
  destroyImage(image);
  image = nullptr;
  return ok;
}
