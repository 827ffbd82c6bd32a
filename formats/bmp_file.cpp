// BMP reading and writing. Rows are stored bottom-up and padded to a multiple of four bytes;
// palette pixels are read packed into the image row and expanded in place from the end.
#include "formats/bmp_file.h"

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

// The packed bytes of a file row, before the pad.
uint32_t packedBytes(uint32_t width, uint16_t bits) {
  switch (bits) {
    case 24: return width * 3;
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
  if (headerSize < kInfoHeaderBytes || headerSize > kLargestInfoHeader) return failRead(nullptr, ErrUnsupportedType);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return failRead(nullptr, ErrUnsupportedType);
  if (compression != 0) return failRead(nullptr, ErrUnsupportedCompression);
  // A negative height is a top-down file.
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -int64_t(height) : int64_t(height);
  if (width < 1 || width > 0xFFFF || rows < 1 || rows > 0xFFFF) return failRead(nullptr, ErrBadFormat);

  // The rows are stored plainly: a file too short to hold them (the last row's pad aside) is
  // cut off, and no image is made for it.
  const uint64_t packedRow = packedBytes(uint32_t(width), bits);
  if (uint64_t(dataOffset) + (packedRow + padOf(uint32_t(packedRow))) * uint64_t(rows - 1) + packedRow > file.size())
    return failRead(nullptr, ErrBadFormat);

  Image* image = createImage(0, 0, int(rows), width, Colour);
  if (image == nullptr) return failRead(nullptr, ErrNoMemoryForImage);

  uint8_t palette[256 * 4] = {};
  if (bits != 24) {
    // The palette follows the header; a file may hold fewer entries than its depth allows
    // (colours used, or what fits before the pixels), the rest stay black.
    const uint32_t paletteStart = kFileHeaderBytes + headerSize;
    uint32_t entries = 1u << bits;
    if (coloursUsed > 0 && coloursUsed < entries) entries = coloursUsed;
    if (dataOffset > paletteStart && (dataOffset - paletteStart) / 4 < entries)
      entries = (dataOffset - paletteStart) / 4;
    if (!file.seek(paletteStart) || !file.read(palette, entries * 4)) return failRead(image, ErrBadFormat);
  }

  const uint32_t packed = packedBytes(uint32_t(width), bits);
  const uint32_t pad = padOf(packed);
  if (!file.seek(dataOffset)) return failRead(image, ErrBadFormat);
  progressStart(int32_t(rows));
  for (int64_t k = 0; k < rows; ++k) {
    const int r = int(topDown ? k : rows - 1 - k);
    uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return failRead(image, ErrAssertion);
    markRowsDirty(image);
    if (!file.read(row, packed)) return failRead(image, ErrBadFormat);
    // The last row's pad may be missing from files that end early.
    if (!file.skip(pad) && k + 1 < rows) return failRead(image, ErrBadFormat);
    expandRow(row, uint32_t(width), bits, palette);
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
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
