// Screen conversion for the frontends: one table lookup per pixel in the palette modes, bit
// expansion in the direct modes. Scan lines that run past the end of video memory wrap around,
// as the CRTC's address counter does.
#include "platform/screen_render.h"

#include <algorithm>
#include <cstring>

#include "platform/png_writer.h"
#include "platform/video_adapter.h"

namespace pc {

namespace {

// Turns the adapter's video memory into host pixels and finds out which parts of the screen need
// it. RowReader decodes single rows for both the full-screen renderers and the scaled drawing; it
// takes the mode and palette when it is built, so each pass makes a new one. ScreenWatch keeps a
// copy of the raw bytes and the display state and reports what differs since its last look as
// bands of rows. ScaledScreen maps such a band to a rectangle of the scaled picture and redraws
// just that; its layout() must have been called for the current screen size before draw().
constexpr uint32_t kMemory = VideoAdapter::kMemoryBytes;

// The top bits are repeated at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255 and 0 stays 0. A plain shift would leave white at 248.
inline uint32_t expand5(uint32_t v) { return v << 3 | v >> 2; }
inline uint32_t expand6(uint32_t v) { return v << 2 | v >> 4; }

// Rows of the visible picture as 0x00RRGGBB, the palette looked up once.
class RowReader {
 public:
  explicit RowReader(const VideoAdapter& a) : a_(a), s_(a.scanOut()) {
    if (s_.format == PixelFormat::Indexed8) {
      // In the 256-colour modes each nibble passes through the attribute palette registers.
      const uint8_t* dac = a.dac();
      for (int i = 0; i < 256; ++i) {
        uint8_t v = uint8_t(i) & a.pixelMask();
        // The registers supply four bits for each half of the index. If they hold their own
        // numbers, 0x3A splits into 3 and 10 and joins to 0x3A again, so the table is then the
        // plain DAC palette.
        uint8_t idx = uint8_t((a.attribute(v >> 4) & 0x0F) << 4 | (a.attribute(v & 0x0F) & 0x0F));
        const uint8_t* e = dac + idx * 3;
        lut_[i] = expand6(e[0]) << 16 | expand6(e[1]) << 8 | expand6(e[2]);
      }
    }
    bpp_ = bytesPerPixel(s_.format);
  }
  const ScanOut& scan() const { return s_; }
  // Text has no bytes per pixel. The 0 makes ScreenWatch's row length 0, which skips its memory
  // comparison.
  static int bytesPerPixel(PixelFormat f) {
    return f == PixelFormat::Indexed8 ? 1 : f == PixelFormat::Bgr24 ? 3 : f == PixelFormat::Text ? 0 : 2;
  }

  // Pixels [x0, x1) of row y, both inside the scan-out size.
  void read(int y, int x0, int x1, uint32_t* out) {
    const int n = x1 - x0;
    if (n <= 0) return;
    if (s_.format == PixelFormat::Text) {
      std::fill(out, out + n, 0u);
      return;
    }
    const uint32_t bytes = uint32_t(n) * bpp_;
    // The sum is formed in 64 bits, so that it cannot overflow before it is reduced to an address
    // in video memory.
    const uint32_t start = uint32_t((uint64_t(s_.start) + uint64_t(y) * s_.pitch + uint64_t(x0) * bpp_) % kMemory);
    const uint8_t* mem = a_.memory();
    const uint8_t* row = mem + start;
    // A row of 640 bytes that starts 100 bytes before the end takes 100 bytes there and 540 from
    // address 0. They are joined in a buffer so that the loops below can run straight on.
    if (start + bytes > kMemory) {
      wrapped_.resize(bytes);
      for (uint32_t i = 0; i < bytes; ++i) wrapped_[i] = mem[(start + i) % kMemory];
      row = wrapped_.data();
    }
    switch (s_.format) {
      case PixelFormat::Indexed8:
        for (int x = 0; x < n; ++x) out[x] = lut_[row[x]];
        break;
      case PixelFormat::Rgb555:
        for (int x = 0; x < n; ++x) {
          // Pixels are stored low byte first. In the 555 form the top bit is unused and masked
          // away; in 565 the red field reaches the top, so the shift alone isolates it.
          uint32_t w = row[2 * x] | row[2 * x + 1] << 8;
          out[x] = expand5((w >> 10) & 31) << 16 | expand5((w >> 5) & 31) << 8 | expand5(w & 31);
        }
        break;
      case PixelFormat::Rgb565:
        for (int x = 0; x < n; ++x) {
          uint32_t w = row[2 * x] | row[2 * x + 1] << 8;
          out[x] = expand5(w >> 11) << 16 | expand6((w >> 5) & 63) << 8 | expand5(w & 31);
        }
        break;
      case PixelFormat::Bgr24:
        for (int x = 0; x < n; ++x) out[x] = uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        break;
      case PixelFormat::Text:
        break;
    }
  }

 private:
  const VideoAdapter& a_;
  ScanOut s_;
  int bpp_ = 1;
  uint32_t lut_[256] = {};
  std::vector<uint8_t> wrapped_;  // a row that runs past the end of video memory
};

}  // namespace

// Resizes `out` to the screen and overwrites it with packed RGB rows without padding.
void renderScreen(const VideoAdapter& adapter, RgbImage& out) {
  ScanOut s = adapter.scanOut();
  out.width = s.width;
  out.height = s.height;
  out.rgb.resize(std::size_t(s.width) * s.height * 3);
  RowReader reader(adapter);
  std::vector<uint32_t> line(s.width);
  for (int y = 0; y < s.height; ++y) {
    reader.read(y, 0, s.width, line.data());
    uint8_t* p = out.rgb.data() + std::size_t(y) * s.width * 3;
    for (int x = 0; x < s.width; ++x, p += 3) {
      p[0] = uint8_t(line[x] >> 16);
      p[1] = uint8_t(line[x] >> 8);
      p[2] = uint8_t(line[x]);
    }
  }
}

// The pitch counts pixels, not bytes; what lies between the screen width and the pitch is left
// untouched.
void renderScreenXrgb(const VideoAdapter& adapter, uint32_t* pixels, int pitchPixels) {
  RowReader reader(adapter);
  for (int y = 0; y < reader.scan().height; ++y) reader.read(y, 0, reader.scan().width, pixels + std::size_t(y) * pitchPixels);
}

bool writeScreenshot(const VideoAdapter& adapter, const std::string& hostPath) {
  RgbImage img;
  renderScreen(adapter, img);
  return writePng(hostPath, img.width, img.height, img.rgb.data(), std::size_t(img.width) * 3);
}

}  // namespace pc

namespace pc {

// Compares display state first, then memory. On Everything the band list is empty and the caller
// has to redraw the whole screen; only on Bands does the list say where.
ScreenWatch::Change ScreenWatch::look(const VideoAdapter& v, std::vector<ScreenBand>& bands) {
  bands.clear();
  const ScanOut scan = v.scanOut();
  probe_.clear();
  const auto put = [this](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    probe_.insert(probe_.end(), b, b + n);
  };
  // The fields are added one by one, so that padding bytes in the struct cannot make two equal
  // states look different.
  put(&scan.format, sizeof scan.format);
  put(&scan.width, sizeof scan.width);
  put(&scan.height, sizeof scan.height);
  put(&scan.start, sizeof scan.start);
  put(&scan.pitch, sizeof scan.pitch);
  // The 256 palette entries of 3 bytes each. A change here, or in the registers below, can
  // recolour the screen while no byte of video memory changes.
  put(v.dac(), 768);
  const uint8_t state[3] = {v.pixelMask(), v.hiddenDac(), v.biosMode()};
  put(state, sizeof state);
  for (int i = 0; i < 0x15; ++i) probe_.push_back(v.attribute(i));

  const int bpp = RowReader::bytesPerPixel(scan.format);
  const size_t rowBytes = size_t(scan.width) * bpp;
  const uint8_t* mem = v.memory();
  // The visible bytes of row y (a copy in `wrapped` where it runs past the end of memory).
  std::vector<uint8_t> wrapped;
  // The pointer is good until the next call, which may reuse the buffer for another wrapped row.
  const auto rowOf = [&](int y) -> const uint8_t* {
    const uint64_t start = (uint64_t(scan.start) + uint64_t(y) * scan.pitch) % kMemory;
    if (start + rowBytes <= kMemory) return mem + start;
    wrapped.resize(rowBytes);
    for (size_t i = 0; i < rowBytes; ++i) wrapped[i] = mem[(start + i) % kMemory];
    return wrapped.data();
  };

  // The size and pitch are part of the state, so past this block pixels_ is known to have the
  // layout of the current screen.
  if (!valid_ || probe_ != state_) {
    state_.swap(probe_);
    valid_ = true;
    pixels_.resize(rowBytes * scan.height);
    for (int y = 0; y < scan.height && rowBytes; ++y) std::memcpy(pixels_.data() + y * rowBytes, rowOf(y), rowBytes);
    return Everything;
  }
  for (int y = 0; y < scan.height && rowBytes; ++y) {
    const uint8_t* now = rowOf(y);
    uint8_t* was = pixels_.data() + y * rowBytes;
    if (std::memcmp(now, was, rowBytes) == 0) continue;
    // Both searches end inside the row, because the comparison above found at least one differing
    // byte.
    size_t first = 0, last = rowBytes - 1;
    while (now[first] == was[first]) ++first;
    while (now[last] == was[last]) --last;
    std::memcpy(was + first, now + first, last + 1 - first);
    // Changed bytes become whole pixels: at 3 bytes per pixel, bytes 7 to 10 touch pixels 2 and 3,
    // so x0 is 2 and x1, which is exclusive, is 4.
    const int x0 = int(first / bpp), x1 = int(last / bpp) + 1;
    // Only directly adjacent rows are joined, and the band grows to cover both spans: columns 5 to
    // 8 in one row and 20 to 30 in the next give 5 to 30, unchanged pixels between them included.
    if (!bands.empty() && bands.back().y1 == y) {
      ScreenBand& b = bands.back();
      b.x0 = std::min(b.x0, x0);
      b.x1 = std::max(b.x1, x1);
      b.y1 = y + 1;
    } else {
      bands.push_back(ScreenBand{x0, y, x1, y + 1});
    }
  }
  return bands.empty() ? Nothing : Bands;
}

namespace {

// The first picture position that shows screen position i, for i = 0 .. n (n: past the end).
void firstShowing(const std::vector<int>& src, int n, std::vector<int>& first) {
  // Going down from the last position leaves the lowest one for each screen pixel; the second pass
  // gives pixels that are not shown the position of the next one that is. For 4 screen pixels on 2
  // positions, src is 1, 3 and the result 0, 0, 1, 1, 2: pixel 0 covers the empty span 0 to 0,
  // pixel 1 the span 0 to 1.
  first.assign(size_t(n) + 1, int(src.size()));
  for (int o = int(src.size()) - 1; o >= 0; --o) first[size_t(src[o])] = o;
  for (int i = n - 1; i >= 0; --i) first[i] = std::min(first[i], first[i + 1]);
}

}  // namespace

// Rebuilds the maps only when a size changes, so it can be called before every draw. Without
// screen pixels the view is set to 0 too, as its positions would have nothing to show.
void ScaledScreen::layout(int w, int h, int viewW, int viewH) {
  if (w == w_ && h == h_ && viewW == viewW_ && viewH == viewH_) return;
  w_ = std::max(0, w);
  h_ = std::max(0, h);
  viewW_ = w_ ? std::max(0, viewW) : 0;
  viewH_ = h_ ? std::max(0, viewH) : 0;
  // The pixel under the centre of picture pixel o: floor((o + 1/2) * n / size).
  const auto centres = [](int n, int size, std::vector<int>& src) {
    src.resize(size_t(size));
    // From 320 to 640, positions 0 and 1 give 0 and position 2 gives 1600 / 1280 = 1. The result
    // stays below n, since 2 * o + 1 is less than 2 * size.
    for (int o = 0; o < size; ++o) src[o] = int((int64_t(2 * o + 1) * n) / (2 * int64_t(size)));
  };
  centres(w_, viewW_, srcX_);
  centres(h_, viewH_, srcY_);
  firstShowing(srcX_, w_, firstX_);
  firstShowing(srcY_, h_, firstY_);
  line_.resize(size_t(w_));
}

// Returns the picture rectangle it drew, for the caller to present. It is a default band when the
// adapter's size no longer matches the layout or the band covers no picture position.
ScreenBand ScaledScreen::draw(const VideoAdapter& adapter, const ScreenBand& band, uint8_t* picture, int pitchBytes,
                              const HostPixelLayout& px) {
  RowReader reader(adapter);
  const ScanOut& s = reader.scan();
  ScreenBand out;
  if (s.width != w_ || s.height != h_ || viewW_ <= 0 || viewH_ <= 0) return out;
  const int x0 = std::clamp(band.x0, 0, w_), x1 = std::clamp(band.x1, x0, w_);
  const int y0 = std::clamp(band.y0, 0, h_), y1 = std::clamp(band.y1, y0, h_);
  // The end is the first position that shows the pixel after the band, so neighbouring bands meet
  // without gap or overlap.
  out = ScreenBand{firstX_[x0], firstY_[y0], firstX_[x1], firstY_[y1]};
  if (out.x1 <= out.x0 || out.y1 <= out.y0) return ScreenBand{};
  const bool plain = px.bytes == 4 && px.rShift == 16 && px.gShift == 8 && px.bShift == 0 && !px.rLoss &&
                     !px.gLoss && !px.bLoss;
  const size_t spanBytes = size_t(out.x1 - out.x0) * px.bytes;
  const uint8_t* previous = nullptr;  // the picture row drawn last and the screen row it shows
  int previousY = -1;
  for (int oy = out.y0; oy < out.y1; ++oy) {
    uint8_t* dst = picture + size_t(oy) * pitchBytes + size_t(out.x0) * px.bytes;
    const int sy = srcY_[oy];
    // When the picture is taller than the screen, several of its rows show the same screen row;
    // the repeats are copied instead of decoded again.
    if (sy == previousY) {
      std::memcpy(dst, previous, spanBytes);
      continue;
    }
    uint32_t* line = line_.data();
    reader.read(sy, x0, x1, line);
    const int n = x1 - x0;
    if (plain) {
      for (int i = 0; i < n; ++i) line[i] |= px.alpha;
    } else {
      for (int i = 0; i < n; ++i) {
        const uint32_t c = line[i];
        // Conversion comes before scaling, so a pixel is converted once however often it is shown.
        // For 16-bit 565, a red of 255 loses 3 bits to 31 and moves up by 11.
        line[i] = ((c >> 16 & 0xFF) >> px.rLoss) << px.rShift | ((c >> 8 & 0xFF) >> px.gLoss) << px.gShift |
                  ((c & 0xFF) >> px.bLoss) << px.bShift | px.alpha;
      }
    }
    const int* src = srcX_.data();
    switch (px.bytes) {
      case 4: {
        uint32_t* d = reinterpret_cast<uint32_t*>(dst);
        const int k = viewW_ / w_;
        // When the view is narrower than the screen, k is 0 and the test fails. At scale 2 the
        // span starts at twice x0 and is exactly 2 * n pixels long, so the simple loop fills it.
        if (k * w_ == viewW_ && k <= 2) {  // the common integer scales, without the column map
          if (k == 1) {
            std::memcpy(d, line, size_t(n) * 4);
          } else {
            for (int i = 0; i < n; ++i) d[2 * i] = d[2 * i + 1] = line[i];
          }
        } else {
          for (int ox = out.x0; ox < out.x1; ++ox) *d++ = line[src[ox] - x0];
        }
        break;
      }
      case 3:
        for (int ox = out.x0; ox < out.x1; ++ox, dst += 3) {
          const uint32_t c = line[src[ox] - x0];
          dst[0] = uint8_t(c);
          dst[1] = uint8_t(c >> 8);
          dst[2] = uint8_t(c >> 16);
        }
        break;
      default:
        for (int ox = out.x0; ox < out.x1; ++ox, dst += 2) {
          const uint32_t c = line[src[ox] - x0];
          dst[0] = uint8_t(c);
          dst[1] = uint8_t(c >> 8);
        }
        break;
    }
    // Worked out afresh because the 3- and 2-byte loops have moved dst to the end of the span.
    previous = picture + size_t(oy) * pitchBytes + size_t(out.x0) * px.bytes;
    previousY = sy;
  }
  return out;
}

}  // namespace pc
