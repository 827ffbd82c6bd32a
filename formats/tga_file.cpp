// TGA reading and writing. Pixels are read (and run-length packets expanded) straight into the
// image row, whose pixels are never smaller than the file's, then converted in place from the
// last pixel backwards. Rows are written whole, in file order: they are filled, never read first.
#include "formats/tga_file.h"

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

constexpr uint32_t kHeaderBytes = 18;

enum TgaImageType : uint8_t {
  TgaMapped = 1, TgaTrueColour = 2, TgaGrey = 3,
  TgaMappedRle = 9, TgaTrueColourRle = 10, TgaGreyRle = 11,
};

// Run-length packets in progress: they may run on from one row into the next.
struct RleState {
  uint8_t left = 0;  // pixels still to come from the current packet
  bool repeat = false;
  uint8_t pixel[4] = {};
};

// Reads one row of `width` pixels of b bytes into row; false on a short file.
bool readPixels(FileSource& file, uint8_t* row, uint32_t width, uint32_t b, bool rle, RleState& run) {
  if (!rle) return file.read(row, width * b);
  for (uint32_t x = 0; x < width;) {
    if (run.left == 0) {
      const int h = file.byte();  // bit 7: a repeat of the next pixel; count in bits 0-6, less 1
      if (h < 0) return false;
      run.left = uint8_t((h & 127) + 1);
      run.repeat = (h & 128) != 0;
      if (run.repeat && !file.read(run.pixel, b)) return false;
    }
    uint32_t take = run.left;
    if (take > width - x) take = width - x;
    if (run.repeat) {
      for (uint32_t k = 0; k < take; ++k) std::memcpy(row + (x + k) * b, run.pixel, b);
    } else if (!file.read(row + x * b, take * b)) {
      return false;
    }
    x += take;
    run.left = uint8_t(run.left - take);
  }
  return true;
}

// The part of a colour map that byte indexes reach: entries of c bytes (blue, green, red[,
// attribute]) or words, placed by the index that names them (the map's first entry stands for
// index `first`); indexes outside [first, end) read black.
struct ColourMap {
  uint8_t entries[256 * 4] = {};
  uint32_t first = 0, end = 0;
  uint32_t c = 0;
};

// The file's b-byte pixels at the front of row become the image type's pixels, last first.
void convertRow(uint8_t* row, uint32_t width, uint32_t b, int type, const ColourMap& map) {
  if (type == GreyOverlay) return;  // grey and alpha bytes are already in the image's order
  const uint32_t out = type == Grey ? 1 : type == Colour ? 3 : 4;
  for (uint32_t x = width; x-- > 0;) {
    const uint8_t* in = row + x * b;
    uint8_t pixel[4] = {0, 0, 0, 255};
    if (b == 1 && type == Grey) {
      pixel[0] = in[0];
    } else if (b == 1) {
      if (in[0] >= map.first && in[0] < map.end) {
        const uint8_t* e = map.entries + in[0] * map.c;
        if (map.c == 2) {
          const uint16_t w = le16(e);
          pixel[0] = uint8_t(((w >> 10) & 31) * 8);
          pixel[1] = uint8_t(((w >> 5) & 31) * 8);
          pixel[2] = uint8_t((w & 31) * 8);
        } else {
          pixel[0] = e[2];
          pixel[1] = e[1];
          pixel[2] = e[0];
          if (map.c == 4) pixel[3] = e[3];
        }
      } else {
        pixel[0] = pixel[1] = pixel[2] = 0;  // an index past the map reads black
      }
    } else if (b == 2) {
      const uint16_t w = le16(in);
      pixel[0] = uint8_t(((w >> 10) & 31) * 8);
      pixel[1] = uint8_t(((w >> 5) & 31) * 8);
      pixel[2] = uint8_t((w & 31) * 8);
      pixel[3] = (w & 0x8000) ? 255 : 0;
    } else {
      pixel[0] = in[2];
      pixel[1] = in[1];
      pixel[2] = in[0];
      if (b == 4) pixel[3] = in[3];
    }
    std::memcpy(row + x * out, pixel, out);
  }
}

void mirrorRow(uint8_t* row, uint32_t width, uint32_t bytes) {
  for (uint32_t a = 0, z = width - 1; a < z; ++a, --z)
    for (uint32_t k = 0; k < bytes; ++k) {
      const uint8_t t = row[a * bytes + k];
      row[a * bytes + k] = row[z * bytes + k];
      row[z * bytes + k] = t;
    }
}

}  // namespace

Image* readTga(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  uint8_t h[kHeaderBytes];
  if (!file.read(h, kHeaderBytes)) return failRead(nullptr, ErrBadFormat);
  const uint8_t idLength = h[0];
  const uint8_t mapType = h[1];
  const uint8_t imageType = h[2];
  const uint16_t mapFirst = le16(h + 3);  // the index the map's first entry stands for
  const uint16_t mapLength = le16(h + 5);
  const uint32_t c = (uint32_t(h[7]) + 7) / 8;
  const uint16_t width = le16(h + 12);
  const uint16_t height = le16(h + 14);
  const uint32_t b = (uint32_t(h[16]) + 7) / 8;
  const uint8_t descriptor = h[17];  // bit 5: first row on top; bit 4: right to left
  if (h[16] < 8 || b > 4) return failRead(nullptr, ErrUnsupportedType);
  // Other image types (none, Huffman-coded) are not plain or run-length pixels.
  const bool rle = imageType == TgaMappedRle || imageType == TgaTrueColourRle || imageType == TgaGreyRle;
  if (!rle && imageType != TgaMapped && imageType != TgaTrueColour && imageType != TgaGrey)
    return failRead(nullptr, ErrUnsupportedType);
  if (width == 0 || height == 0) return failRead(nullptr, ErrBadFormat);

  // Only the entries for indexes below 256 can be reached by a byte index.
  ColourMap map;
  if (!file.skip(idLength)) return failRead(nullptr, ErrBadFormat);
  if (mapType != 0) {
    if (c < 2 || c > 4) return failRead(nullptr, ErrUnsupportedType);
    map.c = c;
    map.first = std::min<uint32_t>(mapFirst, 256);
    const uint32_t reached = std::min<uint32_t>(mapLength, 256 - map.first);
    map.end = map.first + reached;
    if (!file.read(map.entries + map.first * c, reached * c) || !file.skip((mapLength - reached) * c))
      return failRead(nullptr, ErrBadFormat);
  }
  const bool greyImage = imageType == TgaGrey || imageType == TgaGreyRle;
  if (greyImage && b > 2) return failRead(nullptr, ErrUnsupportedType);
  int type = Colour;
  if (b == 1 && mapType == 0) type = Grey;
  else if (greyImage && b == 2) type = GreyOverlay;  // grey byte, then its alpha, as stored
  // A 16-bit pixel's top bit is its opacity only when the header counts an attribute bit.
  else if ((b == 2 && (descriptor & 0x0F) != 0) || b == 4 || (b == 1 && c == 4)) type = ColourOverlay;
  // What the file can hold: plain pixels need b bytes each, a run-length packet (a header and
  // at least one pixel) gives at most 128. A file too short is cut off, and no image is made.
  const uint64_t pixels = uint64_t(width) * height;
  const uint64_t least = rle ? (pixels + 127) / 128 * (1 + b) : pixels * b;
  if (least > file.size() - file.tell()) return failRead(nullptr, ErrBadFormat);
  // A row wider than the store's window cannot be had at all.
  uint16_t channels = 0, bytesPerPixel = 0;
  imageTypeLayout(type, channels, bytesPerPixel);
  if (uint32_t(width) * bytesPerPixel > kMaxWindowBytes) return failRead(nullptr, ErrNoMemoryForImage);
  Image* image = createImage(0, 0, height, width, type);
  if (image == nullptr) return failRead(nullptr, ErrNoMemoryForImage);

  const bool topDown = (descriptor & 0x20) != 0;
  RleState run;
  progressStart(height);
  for (uint32_t k = 0; k < height; ++k) {
    const int r = int(topDown ? k : height - 1 - k);
    uint8_t* row = fillRowPointer(image, r);
    if (row == nullptr) return failRead(image, ErrNoMemoryForImage);
    if (!readPixels(file, row, width, b, rle, run)) return failRead(image, ErrBadFormat);
    convertRow(row, width, b, type, map);
    if (descriptor & 0x10) mirrorRow(row, width, image->bytesPerPixel);
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
  if (!flushImage(image)) return failRead(image, ErrNoXmsMemory);
  return image;
}

int writeTga(Image* image, const char* path) {
  if (image == nullptr || (image->type != Grey && image->type != GreyOverlay && image->type != Colour &&
                            image->type != ColourOverlay)) {
    errorCode = ErrUnsupportedType;
    return 0;
  }
  const uint32_t bytes = image->bytesPerPixel;
  const uint32_t rowBytes = image->rowBytes;
  auto* line = static_cast<uint8_t*>(farAlloc(rowBytes, 1));
  if (line == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return 0;
  }
  uint8_t h[kHeaderBytes] = {};
  h[2] = image->type == Grey || image->type == GreyOverlay ? TgaGrey : TgaTrueColour;
  h[12] = uint8_t(image->width);
  h[13] = uint8_t(image->width >> 8);
  h[14] = uint8_t(image->height);
  h[15] = uint8_t(image->height >> 8);
  h[16] = uint8_t(bytes * 8);
  // Eight attribute bits for the overlay byte; rows bottom-up. Grey with overlay is stored as
  // the grey byte and then its overlay, as the image holds them.
  h[17] = image->type == ColourOverlay || image->type == GreyOverlay ? 8 : 0;

  SafeOutput out;
  bool ok = out.create(path) && out.write(h, kHeaderBytes);
  bool aborted = false;
  if (ok) progressStart(image->height);
  for (int r = image->height - 1; ok && r >= 0; --r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) {
      ok = false;
      errorCode = ErrAssertion;
      break;
    }
    std::memcpy(line, row, rowBytes);
    if (bytes >= 3)
      for (uint32_t x = 0; x < image->width; ++x) {
        line[x * bytes] = row[x * bytes + 2];
        line[x * bytes + 2] = row[x * bytes];
      }
    ok = out.write(line, rowBytes);
    if (ok && progressStep(1)) aborted = true;
    if (aborted) break;
  }
  farFree(line);
  flushImage(image);
  return out.finish(ok, aborted);
}
