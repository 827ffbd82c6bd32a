// Screen conversion for the frontends: one table lookup per pixel in the palette modes, bit
// expansion in the direct modes. Scan lines that run past the end of video memory wrap around,
// as the CRTC's address counter does.
#include "platform/screen_render.h"

#include "platform/png_writer.h"
#include "platform/video_adapter.h"

namespace pc {

namespace {

constexpr uint32_t kMemory = VideoAdapter::kMemoryBytes;

inline uint32_t expand5(uint32_t v) { return v << 3 | v >> 2; }
inline uint32_t expand6(uint32_t v) { return v << 2 | v >> 4; }

// Calls put(x, y, 0xRRGGBB) for every visible pixel, row by row.
template <class Put>
void convert(const VideoAdapter& a, Put put) {
  ScanOut s = a.scanOut();
  const uint8_t* mem = a.memory();
  if (s.format == PixelFormat::Text) {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) put(x, y, 0u);
    return;
  }
  uint32_t lut[256];
  if (s.format == PixelFormat::Indexed8) {
    // In the 256-colour modes each nibble passes through the attribute palette registers.
    const uint8_t* dac = a.dac();
    for (int i = 0; i < 256; ++i) {
      uint8_t v = uint8_t(i) & a.pixelMask();
      uint8_t idx = uint8_t((a.attribute(v >> 4) & 0x0F) << 4 | (a.attribute(v & 0x0F) & 0x0F));
      const uint8_t* e = dac + idx * 3;
      lut[i] = expand6(e[0]) << 16 | expand6(e[1]) << 8 | expand6(e[2]);
    }
  }
  int bpp = s.format == PixelFormat::Indexed8 ? 1 : s.format == PixelFormat::Bgr24 ? 3 : 2;
  uint32_t rowBytes = uint32_t(s.width) * bpp;
  std::vector<uint8_t> wrapped;
  for (int y = 0; y < s.height; ++y) {
    uint32_t start = uint32_t((uint64_t(s.start) + uint64_t(y) * s.pitch) % kMemory);
    const uint8_t* row = mem + start;
    if (start + rowBytes > kMemory) {
      wrapped.resize(rowBytes);
      for (uint32_t i = 0; i < rowBytes; ++i) wrapped[i] = mem[(start + i) % kMemory];
      row = wrapped.data();
    }
    switch (s.format) {
      case PixelFormat::Indexed8:
        for (int x = 0; x < s.width; ++x) put(x, y, lut[row[x]]);
        break;
      case PixelFormat::Rgb555:
        for (int x = 0; x < s.width; ++x) {
          uint32_t w = row[2 * x] | row[2 * x + 1] << 8;
          put(x, y, expand5((w >> 10) & 31) << 16 | expand5((w >> 5) & 31) << 8 | expand5(w & 31));
        }
        break;
      case PixelFormat::Rgb565:
        for (int x = 0; x < s.width; ++x) {
          uint32_t w = row[2 * x] | row[2 * x + 1] << 8;
          put(x, y, expand5(w >> 11) << 16 | expand6((w >> 5) & 63) << 8 | expand5(w & 31));
        }
        break;
      case PixelFormat::Bgr24:
        for (int x = 0; x < s.width; ++x)
          put(x, y, uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x]);
        break;
      case PixelFormat::Text:
        break;
    }
  }
}

}  // namespace

void renderScreen(const VideoAdapter& adapter, RgbImage& out) {
  ScanOut s = adapter.scanOut();
  out.width = s.width;
  out.height = s.height;
  out.rgb.resize(std::size_t(s.width) * s.height * 3);
  uint8_t* base = out.rgb.data();
  int w = s.width;
  convert(adapter, [base, w](int x, int y, uint32_t c) {
    uint8_t* p = base + (std::size_t(y) * w + x) * 3;
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
  });
}

void renderScreenXrgb(const VideoAdapter& adapter, uint32_t* pixels, int pitchPixels) {
  convert(adapter, [pixels, pitchPixels](int x, int y, uint32_t c) { pixels[std::size_t(y) * pitchPixels + x] = c; });
}

bool writeScreenshot(const VideoAdapter& adapter, const std::string& hostPath) {
  RgbImage img;
  renderScreen(adapter, img);
  return writePng(hostPath, img.width, img.height, img.rgb.data(), std::size_t(img.width) * 3);
}

}  // namespace pc
