// The thumbnail reader. Rows are read straight into the image row; fifteen-bit pixels, two bytes
// in the file and three in the image, are expanded in place from the last pixel backwards.
#include "formats/thumbnail_reader.h"

#include <cstdint>

#include "formats/byte_order.h"
#include "formats/file_source.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

Image* readThumbnail(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  uint8_t h[12];  // 2 width, 4 height, 10 bytes per pixel; the rest not examined
  if (!file.read(h, sizeof h)) return failRead(nullptr, ErrBadFormat);
  const uint16_t width = le16(h + 2);
  const uint16_t height = le16(h + 4);
  const uint16_t bytes = le16(h + 10);
  if (bytes < 1 || bytes > 3 || width == 0 || height == 0) return failRead(nullptr, ErrBadFormat);
  // The rows have no fill bytes: a file too short for them is cut off, and no image is made.
  if (uint64_t(width) * height * bytes > file.size() - sizeof h) return failRead(nullptr, ErrBadFormat);
  Image* image = createImage(0, 0, height, width, bytes == 1 ? Grey : Colour);
  if (image == nullptr) return failRead(nullptr, ErrNoXmsMemory);
  progressStart(height);
  for (uint16_t r = 0; r < height; ++r) {
    uint8_t* row = fillRowPointer(image, r);  // written whole: not read first
    if (row == nullptr) return failRead(image, ErrBadFormat);
    if (!file.read(row, uint32_t(width) * bytes)) return failRead(image, ErrBadFormat);
    if (bytes == 2) {
      for (uint32_t x = width; x-- > 0;) {  // red in bits 0-4, green 5-9, blue 10-14
        const uint16_t w = le16(row + 2 * x);
        row[3 * x] = uint8_t((w & 31) * 8);
        row[3 * x + 1] = uint8_t(((w >> 5) & 31) * 8);
        row[3 * x + 2] = uint8_t(((w >> 10) & 31) * 8);
      }
    }
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
  if (!flushImage(image)) return failRead(image, ErrNoXmsMemory);
  return image;
}
