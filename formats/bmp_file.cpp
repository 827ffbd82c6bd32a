// BMP reading and writing. Rows are stored bottom-up and padded to a multiple of four bytes;
// palette pixels are read packed into the image row and expanded in place from the end, 16- and
// 32-bit pixels are read into a row of their own and taken apart by their bit masks, and
// run-length rows (RLE8, RLE4) are expanded into a row of palette indexes first. Every row is
// written whole, in file order, so the image's rows are filled without being read first.
#include "formats/bmp_file.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/file_source.h"
#include "formats/safe_output.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kLargestInfoHeader = 124;

// The compression field.
enum BmpCompression : uint32_t {
  BmpRgb = 0, BmpRle8 = 1, BmpRle4 = 2, BmpBitFields = 3, BmpAlphaBitFields = 6,
};

// The packed bytes of a file row, before the pad.
uint32_t packedBytes(uint32_t width, uint16_t bits) {
  switch (bits) {
    case 32: return width * 4;
    case 24: return width * 3;
    case 16: return width * 2;
    case 8: return width;
    case 4: return (width + 1) / 2;
    default: return (width + 7) / 8;
  }
}

uint32_t padOf(uint32_t bytes) { return (4 - bytes % 4) % 4; }

// Expands a row of packed pixels in place to R, G, B, from the last pixel backwards.
void expandRow(uint8_t* row, uint32_t width, uint16_t bits, const uint8_t* palette) {
  for (uint32_t x = width; x-- > 0;) {
    uint8_t* pixel = row + 3 * x;
    if (bits == 24) {
      const uint8_t blue = pixel[0];
      pixel[0] = pixel[2];
      pixel[2] = blue;
      continue;
    }
    uint32_t index;
    if (bits == 8) index = row[x];
    else if (bits == 4) index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    else index = (row[x / 8] >> (7 - x % 8)) & 1;
    const uint8_t* entry = palette + 4 * index;  // blue, green, red, reserved
    pixel[0] = entry[2];
    pixel[1] = entry[1];
    pixel[2] = entry[0];
  }
}

// One channel of 16- and 32-bit pixels: its mask, where it starts and its largest value. A
// channel's value is scaled to a byte as v * 255 / largest, so 5 bits of 31 give 255.
struct Channel {
  uint32_t mask = 0;
  uint8_t shift = 0;
  uint32_t largest = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    while (!((m >> shift) & 1)) ++shift;
    largest = m >> shift;
  }
  uint8_t of(uint32_t pixel) const {
    if (largest == 0) return 0;
    return uint8_t(uint64_t((pixel & mask) >> shift) * 255 / largest);
  }
};

// 16- or 32-bit pixels of a file row into R, G, B (and the overlay byte when `bytes` is 4).
void unpackRow(const uint8_t* in, uint8_t* row, uint32_t width, uint16_t bits, const Channel* channels,
               uint32_t bytes) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t pixel = bits == 16 ? le16(in + 2 * x) : le32(in + 4 * x);
    uint8_t* out = row + bytes * x;
    for (uint32_t k = 0; k < bytes; ++k) out[k] = channels[k].of(pixel);
  }
}

// A run-length coded bitmap (RLE8 or RLE4): pairs of a count and a palette index (two
// alternating nibbles in RLE4), or 0 and an escape: 0 ends the row, 1 the bitmap, 2 moves on by
// the next two bytes (right, down), 3 and more is that many literal indexes padded to a whole
// word. Pixels the codes skip take palette entry 0. A row reaches as far as its stored form
// would, pad included: encoders that code the pad (ImageMagick does) write pixels there, which
// are dropped. A run or move past that, or past the last row, is damage.
class RleReader {
 public:
  RleReader(FileSource& file, Image* image, uint32_t width, uint32_t rows, bool topDown, bool rle4,
            const uint8_t* palette)
      : file_(file), image_(image), width_(width), rows_(rows), topDown_(topDown), rle4_(rle4), palette_(palette) {
    const uint32_t bytes = packedBytes(width, rle4 ? 4 : 8);
    reach_ = (bytes + padOf(bytes)) * (rle4 ? 2 : 1);
  }
  ~RleReader() { farFree(indexes_); }

  // True when every row was filled; false with errorCode set (4, 6, 7 or 27).
  bool read() {
    indexes_ = static_cast<uint8_t*>(farAlloc(width_, 1));
    if (indexes_ == nullptr) return fail(ErrNoMemoryForImage);
    std::memset(indexes_, 0, width_);
    while (row_ < rows_) {
      uint8_t code[2];
      if (!file_.read(code, 2)) return fail(ErrBadFormat);
      if (code[0] > 0) {
        if (code[0] > reach_ - x_) return fail(ErrBadFormat);
        for (uint32_t k = 0; k < code[0]; ++k)
          put(x_ + k, rle4_ ? uint8_t(k % 2 ? code[1] & 15 : code[1] >> 4) : code[1]);
        x_ += code[0];
        continue;
      }
      switch (code[1]) {
        case 0:
          if (!endRow()) return false;
          break;
        case 1:
          while (row_ < rows_)
            if (!endRow()) return false;
          break;
        case 2: {
          uint8_t move[2];  // right, down
          if (!file_.read(move, 2)) return fail(ErrBadFormat);
          if (move[0] > reach_ - x_ || move[1] >= rows_ - row_) return fail(ErrBadFormat);
          const uint32_t x = x_ + move[0];
          for (uint32_t k = 0; k < move[1]; ++k)
            if (!endRow()) return false;
          x_ = x;
          break;
        }
        default: {
          const uint32_t n = code[1];
          if (n > reach_ - x_) return fail(ErrBadFormat);
          uint8_t literal[255];
          const uint32_t bytes = rle4_ ? (n + 1) / 2 : n;
          if (!file_.read(literal, bytes) || !file_.skip(bytes % 2)) return fail(ErrBadFormat);
          for (uint32_t k = 0; k < n; ++k)
            put(x_ + k, rle4_ ? uint8_t(literal[k / 2] >> (k % 2 ? 0 : 4) & 15) : literal[k]);
          x_ += n;
          break;
        }
      }
    }
    return true;
  }

 private:
  bool fail(int16_t code) {
    errorCode = code;
    return false;
  }

  void put(uint32_t x, uint8_t index) {
    if (x < width_) indexes_[x] = index;  // past the picture: in the row's pad
    touched_ = true;
  }

  // The row's indexes become its colours; the next row starts empty.
  bool endRow() {
    uint8_t* row = fillRowPointer(image_, int(topDown_ ? row_ : rows_ - 1 - row_));
    if (row == nullptr) return fail(ErrAssertion);
    if (!touched_ && width_ > 0) {
      // A row no code reached (the rest of a bitmap ended early, a move down) is entry 0 all
      // along: one pixel, then doubling copies.
      row[0] = palette_[2];
      row[1] = palette_[1];
      row[2] = palette_[0];
      const size_t total = size_t(width_) * 3;
      for (size_t done = 3; done < total;) {
        const size_t n = std::min(done, total - done);
        std::memcpy(row + done, row, n);
        done += n;
      }
    } else {
      for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* entry = palette_ + 4 * indexes_[x];  // blue, green, red, reserved
        row[3 * x] = entry[2];
        row[3 * x + 1] = entry[1];
        row[3 * x + 2] = entry[0];
      }
      std::memset(indexes_, 0, width_);
    }
    touched_ = false;
    ++row_;
    x_ = 0;
    if (progressStep(1)) return fail(ErrAborted);
    return true;
  }

  FileSource& file_;
  Image* image_;
  uint32_t width_, rows_;
  uint32_t reach_ = 0;  // the pixels a row may hold, its pad included
  bool topDown_, rle4_;
  const uint8_t* palette_;
  uint8_t* indexes_ = nullptr;
  uint32_t row_ = 0;  // in file order
  uint32_t x_ = 0;
  bool touched_ = false;  // a code has put an index into the current row
};

}  // namespace

Image* readBmp(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
  if (!file.read(header, kFileHeaderBytes)) return failRead(nullptr, ErrFileRead);
  if (header[0] != 'B' || header[1] != 'M') return failRead(nullptr, ErrUnsupportedType);
  if (!file.read(header + kFileHeaderBytes, kInfoHeaderBytes)) return failRead(nullptr, ErrFileRead);
  const uint8_t* info = header + kFileHeaderBytes;
  const uint32_t dataOffset = le32(header + 10);
  const uint32_t headerSize = le32(info);
  const int32_t width = int32_t(le32(info + 4));
  const int32_t height = int32_t(le32(info + 8));
  const uint16_t bits = le16(info + 14);
  const uint32_t compression = le32(info + 16);
  const uint32_t coloursUsed = le32(info + 32);
  // The 12-byte OS/2 header has other fields at these places; none is longer than version 5's.
  // The 64-byte OS/2 header numbers its compressions otherwise.
  if (headerSize < kInfoHeaderBytes || headerSize > kLargestInfoHeader || (headerSize == 64 && compression != BmpRgb))
    return failRead(nullptr, ErrSubFormat);
  const bool masked = compression == BmpBitFields || compression == BmpAlphaBitFields;
  const bool rle = compression == BmpRle8 || compression == BmpRle4;
  const bool known = (compression == BmpRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
                                                bits == 32)) ||
                     (compression == BmpRle8 && bits == 8) || (compression == BmpRle4 && bits == 4) ||
                     (masked && (bits == 16 || bits == 32));
  if (!known) return failRead(nullptr, ErrSubFormat);
  // A negative height is a top-down file.
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -int64_t(height) : int64_t(height);
  if (width < 1 || width > 0xFFFF || rows < 1 || rows > 0xFFFF) return failRead(nullptr, ErrBadFormat);

  // The bit masks of 16- and 32-bit pixels (red, green, blue, alpha): fixed without bit fields,
  // else just after the 40-byte header, inside the longer headers or after the short one. An
  // alpha mask comes with headers from version 3 on, or with the alpha bit fields.
  uint32_t masks[4] = {0, 0, 0, 0};
  if (bits == 16 && !masked) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits == 32 && !masked) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  } else if (masked) {
    uint8_t fields[16] = {};
    const bool withAlpha = compression == BmpAlphaBitFields || headerSize >= 56;
    if (!file.read(fields, withAlpha ? 16 : 12)) return failRead(nullptr, ErrBadFormat);
    for (int k = 0; k < 4; ++k) masks[k] = le32(fields + 4 * k);
  }
  const bool alpha = masks[3] != 0;
  const int type = alpha ? ColourOverlay : Colour;
  // A row wider than the store's window cannot be had at all.
  if (uint64_t(width) * (alpha ? 4 : 3) > kMaxWindowBytes) return failRead(nullptr, ErrNoMemoryForImage);

  // Plain rows: a file too short to hold them (the last row's pad aside) is cut off, and no
  // image is made for it.
  const uint64_t packedRow = packedBytes(uint32_t(width), bits);
  if (!rle &&
      uint64_t(dataOffset) + (packedRow + padOf(uint32_t(packedRow))) * uint64_t(rows - 1) + packedRow > file.size())
    return failRead(nullptr, ErrBadFormat);
  if (rle && dataOffset >= file.size()) return failRead(nullptr, ErrBadFormat);

  Image* image = createImage(0, 0, int(rows), width, type);
  if (image == nullptr) return failRead(nullptr, ErrNoMemoryForImage);

  uint8_t palette[256 * 4] = {};
  if (bits <= 8) {
    // The palette follows the header; a file may hold fewer entries than its depth allows
    // (colours used, or what fits before the pixels), the rest stay black.
    const uint32_t paletteStart = kFileHeaderBytes + headerSize;
    uint32_t entries = 1u << bits;
    if (coloursUsed > 0 && coloursUsed < entries) entries = coloursUsed;
    if (dataOffset > paletteStart && (dataOffset - paletteStart) / 4 < entries)
      entries = (dataOffset - paletteStart) / 4;
    if (!file.seek(paletteStart) || !file.read(palette, entries * 4)) return failRead(image, ErrBadFormat);
  }

  if (!file.seek(dataOffset)) return failRead(image, ErrBadFormat);
  progressStart(int32_t(rows));
  if (rle) {
    RleReader reader(file, image, uint32_t(width), uint32_t(rows), topDown, compression == BmpRle4, palette);
    if (!reader.read()) return failRead(image, errorCode);
    if (!flushImage(image)) return failRead(image, ErrNoMemoryForImage);
    return image;
  }

  const uint32_t packed = uint32_t(packedRow);
  const uint32_t pad = padOf(packed);
  // 16- and 32-bit rows are read into a row of their own, the others straight into the image.
  uint8_t* line = nullptr;
  Channel channels[4];
  if (bits == 16 || bits == 32) {
    line = static_cast<uint8_t*>(farAlloc(packed, 1));
    if (line == nullptr) return failRead(image, ErrNoMemoryForImage);
    for (int k = 0; k < 4; ++k) channels[k] = Channel(masks[k]);
  }
  for (int64_t k = 0; k < rows; ++k) {
    const int r = int(topDown ? k : rows - 1 - k);
    uint8_t* row = fillRowPointer(image, r);
    int16_t failure = 0;
    if (row == nullptr) failure = ErrAssertion;
    else if (!file.read(line != nullptr ? line : row, packed)) failure = ErrBadFormat;
    // The last row's pad may be missing from files that end early.
    else if (!file.skip(pad) && k + 1 < rows) failure = ErrBadFormat;
    if (failure != 0) {
      farFree(line);
      return failRead(image, failure);
    }
    if (line != nullptr) unpackRow(line, row, uint32_t(width), bits, channels, image->bytesPerPixel);
    else expandRow(row, uint32_t(width), bits, palette);
    if (progressStep(1)) {
      farFree(line);
      return failRead(image, ErrAborted);
    }
  }
  farFree(line);
  if (!flushImage(image)) return failRead(image, ErrNoMemoryForImage);
  return image;
}

int writeBmp(Image* image, const char* path) {
  if (image == nullptr || image->type != Colour) {
    errorCode = ErrUnsupportedType;
    return 0;
  }
  const uint32_t rowBytes = uint32_t(image->width) * 3;
  const uint32_t pad = padOf(rowBytes);
  auto* line = static_cast<uint8_t*>(farAlloc(rowBytes + pad, 1));
  if (line == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return 0;
  }
  std::memset(line + rowBytes, 0, pad);

  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, kFileHeaderBytes + kInfoHeaderBytes + (rowBytes + pad) * image->height);
  put32(header + 10, kFileHeaderBytes + kInfoHeaderBytes);
  uint8_t* info = header + kFileHeaderBytes;
  put32(info, kInfoHeaderBytes);
  put32(info + 4, image->width);
  put32(info + 8, image->height);
  put16(info + 12, 1);   // planes
  put16(info + 14, 24);  // bits per pixel; compression, sizes and colour counts stay 0

  SafeOutput out;
  bool ok = out.create(path) && out.write(header, sizeof header);
  bool aborted = false;
  if (ok) progressStart(image->height);
  for (int r = image->height - 1; ok && r >= 0; --r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) {
      ok = false;
      errorCode = ErrAssertion;
      break;
    }
    // B, G, R into a row of our own: the store's window may be dirty and must not change.
    for (uint32_t x = 0; x < image->width; ++x) {
      line[3 * x] = row[3 * x + 2];
      line[3 * x + 1] = row[3 * x + 1];
      line[3 * x + 2] = row[3 * x];
    }
    ok = out.write(line, rowBytes + pad);
    if (ok && progressStep(1)) aborted = true;
    if (aborted) break;
  }
  farFree(line);
  flushImage(image);
  return out.finish(ok, aborted);
}
