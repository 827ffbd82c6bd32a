// writeJfif: the markers of a baseline JFIF file, then the scan encoded in bands of 8 rows. Each
// band's rows are read straight from the image's row window into Y, Cb and Cr planes (up to
// 8192 columns at a time); the entropy bytes go through one 16384-byte buffer that is written
// out whenever fewer than two MCUs might fit.
#include "formats/jfif_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/jpeg_encoder.h"
#include "formats/jpeg_tables.h"
#include "formats/safe_output.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

const char kJfifComment[] = "Vistamorph JPEG writer";

namespace {

constexpr uint32_t kOutputBytes = 16384;
constexpr uint32_t kTileBytes = 64000;
constexpr uint32_t kWidestBand = 8192;  // columns: 192 KB of planes for a colour image

// The marker segments before the scan, built in a fixed buffer (they are under 1 KB).
class Segments {
 public:
  void byte(uint32_t v) {
    if (length_ < sizeof data_) data_[length_++] = uint8_t(v);
  }
  void word(uint32_t v) {
    byte(v >> 8);
    byte(v);
  }
  void bytes(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) byte(p[i]);
  }
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }

 private:
  uint8_t data_[1024];
  uint32_t length_ = 0;
};

void buildHeader(Segments& s, int planes, int width, int height) {
  const int tables = planes == 3 ? 2 : 1;
  s.word(0xFFD8);  // SOI
  s.word(0xFFE0);  // APP0
  s.word(16);
  s.bytes(reinterpret_cast<const uint8_t*>("JFIF"), 5);
  s.byte(1);  // version 1.01
  s.byte(1);
  s.byte(1);  // densities in dots per inch
  s.word(300);
  s.word(300);
  s.byte(0);  // no thumbnail
  s.byte(0);
  s.word(0xFFFE);  // COM
  s.word(uint32_t(2 + sizeof kJfifComment));
  s.bytes(reinterpret_cast<const uint8_t*>(kJfifComment), sizeof kJfifComment);
  s.word(0xFFDB);  // DQT, entries in zigzag order
  s.word(uint32_t(2 + 65 * tables));
  for (int i = 0; i < tables; ++i) {
    s.byte(uint32_t(i));
    for (int k = 0; k < 64; ++k) s.byte(jpegTables.quantTable[i][zigzagToNatural[k]]);
  }
  s.word(0xFFC0);  // SOF0
  s.word(uint32_t(8 + 3 * planes));
  s.byte(8);
  s.word(uint32_t(height));
  s.word(uint32_t(width));
  s.byte(uint32_t(planes));
  for (int i = 0; i < planes; ++i) {
    s.byte(uint32_t(i + 1));
    s.byte(0x11);  // 1 x 1 sampling
    s.byte(i == 0 ? 0 : 1);
  }
  s.word(0xFFDD);  // DRI: one row of MCUs per interval
  s.word(4);
  s.word(uint32_t((width + 7) / 8));
  s.word(0xFFC4);  // DHT
  s.word(uint32_t(2 + tables * (34 + 12 + 162)));
  for (int i = 0; i < tables; ++i) {
    const HuffTable* t = jpegTables.dcTable[i];
    s.byte(uint32_t(i));
    s.bytes(t->bits + 1, 16);
    s.bytes(t->huffVal, 12);
  }
  for (int i = 0; i < tables; ++i) {
    const HuffTable* t = jpegTables.acTable[i];
    s.byte(uint32_t(16 + i));
    s.bytes(t->bits + 1, 16);
    s.bytes(t->huffVal, 162);
  }
  s.word(0xFFDA);  // SOS
  s.word(uint32_t(6 + 2 * planes));
  s.byte(uint32_t(planes));
  for (int i = 0; i < planes; ++i) {
    s.byte(uint32_t(i + 1));
    s.byte(i == 0 ? 0 : 0x11);
  }
  s.byte(0);
  s.byte(63);
  s.byte(0);
}

enum ScanResult { ScanDone, ScanFailed, ScanAborted };

// The scan, MCU rows top to bottom, each ended by a restart marker except the last.
ScanResult encodeScan(Image* image, SafeOutput& out, int planes, uint8_t* output, uint8_t* band,
                      uint32_t chunk) {
  const int width = image->width, height = image->height;
  const int bandsDown = (height + 7) / 8;
  const uint32_t mcuBytes = uint32_t(planes) * kMaxBlockBytes;
  startEntropyOutput(output, kOutputBytes);
  auto writeOut = [&]() {
    const bool ok = out.write(output, entropyBytes());
    drainEntropyOutput();
    return ok;
  };
  for (int by = 0; by < bandsDown; ++by) {
    for (int left = 0; left < width; left += int(chunk)) {
      const int cols = std::min(int(chunk), width - left);
      // Straight from the image's rows (one copy fewer than a block); rows past the bottom
      // repeat the last one.
      for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rowPointer(image, std::min(by * 8 + r, height - 1));
        if (row == nullptr) {
          errorCode = ErrAssertion;
          return ScanFailed;
        }
        rowToPlanes(row + uint32_t(left) * uint32_t(planes), planes, cols, band, chunk, r);
      }
      const int blocks = (cols + 7) / 8;
      for (int b = 0; b < blocks;) {
        // The encoder transforms pairs of MCUs: the buffer goes out when fewer than two fit
        // (an empty buffer holds many), and counts short of the rest are even.
        uint32_t fit = entropyRoom() / mcuBytes;
        if (fit < 2) {
          if (!writeOut()) return ScanFailed;
          fit = entropyRoom() / mcuBytes;
        }
        int count = std::min(blocks - b, int(fit));
        if (count > 1 && count < blocks - b) count &= ~1;
        encodeBand(band + uint32_t(b) * 8, chunk, planes, count);
        b += count;
      }
      if (progressStep(blocks)) return ScanAborted;
    }
    fillLastByte();
    if (by + 1 < bandsDown) {
      if (entropyRoom() < mcuBytes && !writeOut()) return ScanFailed;
      const uint8_t marker[2] = {0xFF, uint8_t(0xD0 + by % 8)};
      jpegWriter.next[0] = marker[0];  // markers are not stuffed
      jpegWriter.next[1] = marker[1];
      jpegWriter.next += 2;
      for (int16_t& p : jpegTables.dcPredictor) p = 0;
    }
  }
  if (entropyOverflowed()) {  // the margins above make this impossible; never write a damaged scan
    errorCode = ErrFileWrite;
    return ScanFailed;
  }
  return writeOut() ? ScanDone : ScanFailed;
}

}  // namespace

int writeJfif(Image* image, const char* path) {
  if (image == nullptr || (image->type != Grey && image->type != Colour) || image->width == 0 ||
      image->height == 0) {
    errorCode = ErrUnsupportedType;
    return 0;
  }
  const int planes = image->type == Grey ? 1 : 3;
  if (!setupEncoderTables()) return 0;
  for (int i = 0; i < 3; ++i) {
    jpegTables.componentQuant[i] = uint8_t(i);
    jpegTables.componentDc[i] = i == 0 ? 0 : 1;
    jpegTables.componentAc[i] = i == 0 ? 0 : 1;
  }
  // Bands as wide as the image (each row is then read once) where that leaves room for two
  // row windows in conventional memory, else narrower, down to the width of a 64000-byte tile.
  const uint32_t padded = (uint32_t(image->width) + 7) & ~7u;
  const uint32_t narrowest = std::min(padded, (kTileBytes / (8u * uint32_t(planes))) & ~7u);
  uint32_t chunk = std::min(padded, kWidestBand);
  uint8_t* output = static_cast<uint8_t*>(farAlloc(kOutputBytes, 1));
  while (chunk > narrowest && uint32_t(planes) * 8 * chunk + 2 * kMaxWindowBytes > farLargestFree())
    chunk = std::max(narrowest, (chunk / 2) & ~7u);
  uint8_t* band = static_cast<uint8_t*>(farAlloc(uint32_t(planes) * 8 * chunk, 1));
  int result = 0;
  if (output == nullptr || band == nullptr) {
    errorCode = ErrNoMemoryForImage;
  } else {
    SafeOutput out;
    Segments header;
    buildHeader(header, planes, image->width, image->height);
    if (out.create(path) && out.write(header.data(), header.length())) {
      progressStart(int32_t(((image->width + 7) / 8) * ((image->height + 7) / 8)));
      const ScanResult scan = encodeScan(image, out, planes, output, band, chunk);
      static const uint8_t eoi[2] = {0xFF, 0xD9};
      if (scan == ScanAborted) {
        out.abandon();
        errorCode = ErrAborted;
        result = 1;
      } else if (scan == ScanDone && out.write(eoi, 2) && out.commit()) {
        errorCode = ErrUnspecified;
        result = 1;
      } else {
        out.abandon();
      }
    }
  }
  flushImage(image);
  farFree(band);
  farFree(output);
  freeJpegTables();
  return result;
}
