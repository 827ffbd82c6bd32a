// The colour cube picture and Hist-cube. The picture is filled band by band through its row
// window, each band costing one pass over the source, so that neither image need be held whole;
// positions come from two offset tables computed once per picture.
#include "ops/colour_cube.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "store/error_code.h"
#include "store/progress.h"

CubeHooks cubeHooks;

CubeProjection cubeProjection(double length, double angle) {
  CubeProjection p;
  const double rad = angle * 6.284 / 360.0;
  const double fx = length * std::cos(rad) / 256.0, fy = length * std::sin(rad) / 256.0;
  for (int v = 0; v < 256; ++v) {
    p.dx[v] = int16_t(v * fx);
    p.dy[v] = int16_t(v * fy);
  }
  p.ox = int(256.0 * fx + 0.99);
  p.oy = int(256.0 * fy + 0.99);
  return p;
}

namespace {

// A white line into the picture, Bresenham steps, clipped to it.
bool plotWhiteLine(Image* picture, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  bool ok = true;
  for (int x = x0, y = y0;;) {
    if (x >= 0 && y >= 0 && x < picture->width && y < picture->height) {
      uint8_t* row = rowPointer(picture, y);
      if (!row) {
        ok = false;
        break;
      }
      std::memset(row + size_t(x) * picture->bytesPerPixel, 255, 3);
      markRowsDirty(picture);
    }
    if (x == x1 && y == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
  return flushImage(picture) && ok;
}

bool plotEdges(Image* picture, const CubeProjection& p, int first, int last) {
  const int H = picture->height, ox = p.ox, oy = p.oy;
  const int edges[12][4] = {
      {ox, H - oy - 1, ox, H - oy - 258},               // hidden
      {ox + 257, H - oy - 1, ox, H - oy - 1},           // hidden
      {0, H - 1, ox, H - oy - 1},                       // hidden
      {0, H - 1, 0, H - 258},
      {0, H - 258, 257, H - 258},
      {257, H - 258, 257, H - 1},
      {257, H - 1, 0, H - 1},
      {ox, H - oy - 258, ox + 257, H - oy - 258},
      {ox + 257, H - oy - 258, ox + 257, H - oy - 1},
      {0, H - 258, ox, H - oy - 258},
      {257, H - 258, ox + 257, H - oy - 258},
      {257, H - 1, ox + 257, H - oy - 1},
  };
  for (int e = first; e <= last; ++e)
    if (!plotWhiteLine(picture, edges[e][0], edges[e][1], edges[e][2], edges[e][3])) return false;
  return true;
}

}  // namespace

Image* cubePicture(Image* image, int d, double length, double angle, int flags) {
  if (!image || (image->type != Colour && image->type != ColourOverlay) || d < 0 || d > 2) return nullptr;
  const bool oblique = (flags & CubeOblique) != 0;
  const CubeProjection p = cubeProjection(length, angle);
  const int W = oblique ? p.ox + 258 : 256, H = oblique ? p.oy + 258 : 256;
  if (W <= 0 || H <= 0) return nullptr;
  Image* picture = createImage(0, 0, H, W, Colour);
  if (!picture) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  if (!thresholdImage(picture, 256) || (oblique && !plotEdges(picture, p, 0, 2))) {
    destroyImage(picture);
    return nullptr;
  }
  const int hp = cubeHorizontalPlane(d), vp = cubeVerticalPlane(d);
  const int sbpp = image->bytesPerPixel, pbpp = picture->bytesPerPixel;
  const uint32_t prow = picture->rowBytes;
  progressStart(H);
  bool ok = true;
  for (int first = 0, end = 0; first < H && ok; first = end) {
    // Each image has its own row window, so the band stays put while the source is read.
    uint8_t* band = bandAt(picture, first, end);
    if (!band) {
      ok = false;
      break;
    }
    end = std::min(end, H);
    for (int sy = 0; sy < image->height && ok; ++sy) {
      const uint8_t* src = rowPointer(image, sy);
      if (!src) {
        ok = false;
        break;
      }
      for (int sx = 0; sx < image->width; ++sx) {
        const uint8_t* s = src + size_t(sx) * sbpp;
        const int h = s[hp], v = s[vp], z = s[d];
        int x, y;
        if (oblique) {
          x = h + p.dx[z] + 1;
          y = H - v - p.dy[z] - 2;
        } else {
          x = h;
          y = 255 - v;
        }
        if (y < first || y >= end || x >= W || x < 0) continue;
        uint8_t* t = band + uint32_t(y - first) * prow + size_t(x) * pbpp;
        const bool empty = (t[0] | t[1] | t[2]) == 0;
        if (empty || (oblique ? z < t[d] : z > t[d])) std::memcpy(t, s, 3);
      }
    }
    markRowsDirty(picture);
    if (ok && progressStep(end - first)) ok = false;
  }
  flushImage(image);
  ok = flushImage(picture) && ok;
  if (ok && oblique) ok = plotEdges(picture, p, 3, 11);
  if (!ok) {
    destroyImage(picture);
    return nullptr;
  }
  return picture;
}

namespace {

// A Grey image with value(x, y) in every pixel, or null.
template <class F>
Image* greyRamp(int width, int height, F&& value) {
  Image* ramp = createImage(0, 0, height, width, Grey);
  if (!ramp) return nullptr;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rowPointer(ramp, y);
    if (!row) {
      destroyImage(ramp);
      return nullptr;
    }
    for (int x = 0; x < width; ++x) row[x] = uint8_t(value(x, y));
    markRowsDirty(ramp);
  }
  flushImage(ramp);
  return ramp;
}

bool pasteAt(Image* piece, Image* whole, int x, int y) {
  piece->x = int16_t(whole->x + x);
  piece->y = int16_t(whole->y + y);
  return pasteImage(piece, whole);
}

// The 8 x 8 square of the depth plane's pure colour at (x, y) of the image.
bool fillSquare(Image* image, int x, int y, int plane) {
  for (int r = y; r < y + 8; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (!row) return false;
    for (int c = x; c < x + 8; ++c) {
      uint8_t* px = row + size_t(c) * image->bytesPerPixel;
      px[0] = px[1] = px[2] = 0;
      px[plane] = 255;
    }
    markRowsDirty(image);
  }
  return flushImage(image);
}

}  // namespace

int16_t histCubeCommand(CommandEntry& entry, int source) {
  (void)source;
  Image* image = currentImage;
  if (!image || image->type != Colour) return NothingChanged;
  if (!cubeHooks.roomForImage || !cubeHooks.addImage || !cubeHooks.roomForImage()) return NothingChanged;
  const int choice = entry.params[0], flags = entry.params[1];
  if (choice < 0) return NothingChanged;
  const int margin = flags == 1 ? 7 : 8;
  const int cornerX = flags == 1 ? 7 : 8, cornerY = flags == 1 ? 1 : 0;

  // The axis labels: a ramp growing to the right, and one growing upwards.
  Image* across = greyRamp(256, 8, [](int x, int) { return x; });
  Image* upward = greyRamp(8, 256, [](int, int y) { return 255 - y; });
  Image* acrossStrip = createImage(0, 0, 8, 256, Colour);
  Image* upwardStrip = createImage(0, 0, 256, 8, Colour);
  const bool labels = across && upward && acrossStrip && upwardStrip;

  int added = 0;
  const int firstPlane = choice > 2 ? 0 : choice, lastPlane = choice > 2 ? 2 : choice;
  for (int j = firstPlane; j <= lastPlane && labels; ++j) {
    Image* cube = cubePicture(image, j, 100, 30, flags);
    if (!cube) break;
    Image* framed = createImage(0, 0, cube->height + margin, cube->width + margin, Colour);
    if (!framed) {
      destroyImage(cube);
      break;
    }
    // Black under everything, so that an odd flag value other than 1 (whose pieces leave a
    // strip uncovered) shows no stale storage either.
    bool ok = thresholdImage(framed, 256) && pasteAt(cube, framed, cornerX, cornerY);
    destroyImage(cube);
    ok = ok && thresholdImage(acrossStrip, 256) && thresholdImage(upwardStrip, 256) &&
         insertPlane(acrossStrip, across, cubeHorizontalPlane(j)) && insertPlane(upwardStrip, upward, cubeVerticalPlane(j));
    ok = ok && pasteAt(acrossStrip, framed, 8, framed->height - 8) && pasteAt(upwardStrip, framed, 0, framed->height - 264);
    ok = ok && fillSquare(framed, 0, framed->height - 8, j);
    if (!ok) {
      destroyImage(framed);
      break;
    }
    framed->x = image->x;
    framed->y = image->y;
    if (!cubeHooks.addImage(framed, j)) break;
    ++added;
  }
  for (Image* i : {across, upward, acrossStrip, upwardStrip})
    if (i) destroyImage(i);
  return added > 0 ? BoardRedrawn : NothingChanged;
}
