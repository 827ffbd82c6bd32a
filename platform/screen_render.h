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

}  // namespace pc
