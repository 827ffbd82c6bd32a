// Draws the desktop logo, the name "Vistamorph" in thick strokes with a dithered shadow on a
// 512 x 32 grey image (the strip the board leaves below its scroll bar in every mode: 34 rows),
// and saves it with our TIFF writer as a bilevel PackBits file:
//   make_logo data/vmorph.lgo
// The desktop recolours the logo with its own gradient (non-zero pixels take the gradient, zero
// pixels its inverse), so two levels are all it needs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/picture_tool.h"
#include "store/image.h"

namespace {

constexpr int kWidth = 512, kHeight = 32;

struct Point {
  float x, y;
};
// A glyph: polylines in units (x to the right, y down; cap height 0, x-height 2.5, baseline 6,
// descender 8) and its advance.
struct Glyph {
  std::vector<std::vector<Point>> strokes;
  float advance;
};

const Glyph kGlyphs[] = {
    {{{{0, 0}, {2, 6}, {4, 0}}}, 5},                                                  // V
    {{{{1, 2.5f}, {1, 6}}, {{1, 0.8f}, {1, 1.1f}}}, 2},                               // i
    {{{{3.5f, 2.5f}, {0.5f, 2.5f}, {0.5f, 4.25f}, {3.5f, 4.25f}, {3.5f, 6}, {0.5f, 6}}}, 4.5f},  // s
    {{{{1.5f, 0.5f}, {1.5f, 6}, {3, 6}}, {{0.5f, 2.5f}, {3, 2.5f}}}, 4},              // t
    {{{{0.5f, 2.5f}, {3.5f, 2.5f}, {3.5f, 6}, {0.5f, 6}, {0.5f, 4.25f}, {3.5f, 4.25f}}}, 4.5f},  // a
    {{{{0.5f, 6}, {0.5f, 2.5f}, {4.5f, 2.5f}, {4.5f, 6}}, {{2.5f, 2.5f}, {2.5f, 6}}}, 5.5f},     // m
    {{{{0.5f, 2.5f}, {3.5f, 2.5f}, {3.5f, 6}, {0.5f, 6}, {0.5f, 2.5f}}}, 4.5f},       // o
    {{{{0.5f, 6}, {0.5f, 2.5f}, {3, 2.5f}}}, 4},                                      // r
    {{{{0.5f, 8}, {0.5f, 2.5f}, {3.5f, 2.5f}, {3.5f, 5}, {0.5f, 5}}}, 4.5f},          // p
    {{{{0.5f, 0}, {0.5f, 6}}, {{0.5f, 2.5f}, {3.5f, 2.5f}, {3.5f, 6}}}, 4.5f},        // h
};

float distanceToSegment(Point p, Point a, Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// 255 inside a stroke, a checker pattern in its shadow (down and to the right), else 0.
std::vector<uint8_t> drawLogo() {
  float total = 0;
  for (const Glyph& g : kGlyphs) total += g.advance;
  const float unit = 3.4f;            // pixels per unit, down
  const float stretch = 1.8f;         // and this many times as many across: an extended face
  const float half = 1.3f / unit;     // half the stroke width, in units
  const float shadow = 1.0f / unit;   // shadow offset, in units
  const float left = (kWidth - total * unit * stretch) / 2 / (unit * stretch), top = 2.0f / unit;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Point p = {x / (unit * stretch) - left, y / unit - top};
      bool ink = false, shade = false;
      float origin = 0;
      for (const Glyph& g : kGlyphs) {
        for (const auto& stroke : g.strokes)
          for (size_t k = 0; k < stroke.size(); ++k) {
            const Point a = {stroke[k].x + origin, stroke[k].y};
            const Point b = k + 1 < stroke.size() ? Point{stroke[k + 1].x + origin, stroke[k + 1].y} : a;
            ink = ink || distanceToSegment(p, a, b) <= half;
            shade = shade || distanceToSegment({p.x - shadow, p.y - shadow}, a, b) <= half;
          }
        origin += g.advance;
      }
      pixels[size_t(y) * kWidth + x] = ink ? 255 : (shade && (x + y) % 2 == 0) ? 255 : 0;
    }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_logo OUT.lgo\n");
    return 2;
  }
  const std::vector<uint8_t> pixels = drawLogo();
  return writePicture("make_logo", argv[1], kWidth, kHeight, Grey, TiffPackBits, [&](uint8_t* row, int y) {
    std::copy_n(pixels.begin() + long(y) * kWidth, kWidth, row);
  });
}
