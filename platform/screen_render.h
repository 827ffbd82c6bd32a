// The picture a monitor would show of the emulated adapter: the visible area of the current mode,
// from its display start and scan-line length, converted to 8-bit RGB. Palette modes go through
// the pixel mask, the attribute palette and the DAC; 6-bit DAC values become (v << 2) | (v >> 4).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class VideoAdapter;

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows width x 3 bytes apart
};

// The 8-bit value of a 6-bit DAC value: 0 stays 0, 63 becomes 255.
constexpr uint8_t dacTo8(uint8_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }

// A text mode shows as a black 640 x 400 picture (its characters are not emulated).
void renderScreen(const VideoAdapter& adapter, RgbImage& out);
// The same into 32-bit pixels 0x00RRGGBB, rows `pitchPixels` apart (for window frontends);
// `pixels` must hold pitchPixels x height entries of the scanOut size.
void renderScreenXrgb(const VideoAdapter& adapter, uint32_t* pixels, int pitchPixels);
// A PNG of the screen as shown.
bool writeScreenshot(const VideoAdapter& adapter, const std::string& hostPath);

// Screen pixels [x0, x1) of the rows [y0, y1).
struct ScreenBand {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What of the screen changed since the last look: it keeps a copy of everything the picture
// depends on (the scan-out, the palette state and the visible bytes), so that a window redraws
// and sends only the rows that changed instead of the whole screen at every frame.
class ScreenWatch {
 public:
  enum Change { Nothing, Bands, Everything };
  // Compares the screen with the copy and takes the differences into it. Everything: the first
  // look, after forget(), or when the mode, its place or the palette changed. Bands: `bands`
  // (cleared first) holds the changed rows, consecutive rows joined, each with the columns that
  // changed in any of them.
  Change look(const VideoAdapter& adapter, std::vector<ScreenBand>& bands);
  // The next look reports everything.
  void forget() { valid_ = false; }

 private:
  std::vector<uint8_t> state_, probe_;
  std::vector<uint8_t> pixels_;  // the visible bytes, rows packed
  bool valid_ = false;
};

// A host pixel of 2, 3 or 4 bytes (little-endian): each 8-bit channel less its `loss` low bits
// at bit `shift`, and `alpha` ORed in. The default is 0x00RRGGBB.
struct HostPixelLayout {
  int bytes = 4;
  int rShift = 16, gShift = 8, bShift = 0;
  int rLoss = 0, gLoss = 0, bLoss = 0;
  uint32_t alpha = 0;
};

// The screen scaled into a picture of viewW x viewH host pixels, each showing the screen pixel
// under its centre (nearest, as a renderer scales without smoothing).
class ScaledScreen {
 public:
  // The picture's size for a screen of w x h; recomputes the pixel maps when it changed.
  void layout(int w, int h, int viewW, int viewH);
  // Draws the screen pixels of `band` (clamped to the screen) into the picture at `picture`, rows
  // `pitchBytes` apart, and returns the picture's pixels that show them (empty when none).
  ScreenBand draw(const VideoAdapter& adapter, const ScreenBand& band, uint8_t* picture, int pitchBytes,
                  const HostPixelLayout& pixel);

 private:
  int w_ = 0, h_ = 0, viewW_ = 0, viewH_ = 0;
  std::vector<int> srcX_, srcY_;      // the screen column (row) under each picture column (row)
  std::vector<int> firstX_, firstY_;  // the first picture column (row) showing screen column i
  std::vector<uint32_t> line_;        // one screen row's pixels, as host pixels
};

}  // namespace pc
