// TGA reading and writing. Pixels are read (and run-length packets expanded) straight into the
// image row, whose pixels are never smaller than the file's, then converted in place from the
// last pixel backwards.
#include "formats/tga_file.h"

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

// The file's b-byte pixels at the front of row become the image type's pixels, last first.
// The colour map holds up to 256 entries of c bytes (blue, green, red[, attribute]) or words.
void convertRow(uint8_t* row, uint32_t width, uint32_t b, int type, const uint8_t* map, uint32_t mapEntries,
                uint32_t c) {
  if (type == GreyOverlay) return;  // grey and alpha bytes are already in the image's order
  const uint32_t out = type == Grey ? 1 : type == Colour ? 3 : 4;
  for (uint32_t x = width; x-- > 0;) {
    const uint8_t* in = row + x * b;
    uint8_t pixel[4] = {0, 0, 0, 255};
    if (b == 1 && type == Grey) {
      pixel[0] = in[0];
    } else if (b == 1) {
      if (in[0] < mapEntries) {
        const uint8_t* e = map + in[0] * c;
        if (c == 2) {
          const uint16_t w = le16(e);
          pixel[0] = uint8_t(((w >> 10) & 31) * 8);
          pixel[1] = uint8_t(((w >> 5) & 31) * 8);
          pixel[2] = uint8_t((w & 31) * 8);
        } else {
          pixel[0] = e[2];
          pixel[1] = e[1];
          pixel[2] = e[0];
          if (c == 4) pixel[3] = e[3];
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
  const uint16_t mapLength = le16(h + 5);  // the first entry's index (3) is not used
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

  // Only the first 256 entries of a map can be reached by a byte index.
  uint8_t map[256 * 4] = {};
  uint32_t mapEntries = 0;
  if (!file.skip(idLength)) return failRead(nullptr, ErrBadFormat);
  if (mapType != 0) {
    if (c < 2 || c > 4) return failRead(nullptr, ErrUnsupportedType);
    mapEntries = mapLength < 256 ? mapLength : 256;
    if (!file.read(map, mapEntries * c) || !file.skip((mapLength - mapEntries) * c))
      return failRead(nullptr, ErrBadFormat);
  }
  const bool greyImage = imageType == TgaGrey || imageType == TgaGreyRle;
  if (greyImage && b > 2) return failRead(nullptr, ErrUnsupportedType);
  int type = Colour;
  if (b == 1 && mapType == 0) type = Grey;
  else if (greyImage && b == 2) type = GreyOverlay;  // grey byte, then its alpha, as stored
  else if (b == 2 || b == 4 || (b == 1 && c == 4)) type = ColourOverlay;
  // What the file can hold: plain pixels need b bytes each, a run-length packet (a header and
  // at least one pixel) gives at most 128. A file too short is cut off, and no image is made.
  const uint64_t pixels = uint64_t(width) * height;
  const uint64_t least = rle ? (pixels + 127) / 128 * (1 + b) : pixels * b;
  if (least > file.size() - file.tell()) return failRead(nullptr, ErrBadFormat);
  Image* image = createImage(0, 0, height, width, type);
  if (image == nullptr) return failRead(nullptr, ErrNoXmsMemory);

  const bool topDown = (descriptor & 0x20) != 0;
  RleState run;
  progressStart(height);
  for (uint32_t k = 0; k < height; ++k) {
    const int r = int(topDown ? k : height - 1 - k);
    uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return failRead(image, ErrAssertion);
    markRowsDirty(image);
    if (!readPixels(file, row, width, b, rle, run)) return failRead(image, ErrBadFormat);
    convertRow(row, width, b, type, map, mapEntries, c);
    if (descriptor & 0x10) mirrorRow(row, width, image->bytesPerPixel);
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
  if (!flushImage(image)) return failRead(image, ErrNoXmsMemory);
  return image;
}

int writeTga(Image* image, const char* path) {
  if (image == nullptr || (image->type != Grey && image->type != Colour && image->type != ColourOverlay)) {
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
  h[2] = image->type == Grey ? TgaGrey : TgaTrueColour;
  h[12] = uint8_t(image->width);
  h[13] = uint8_t(image->width >> 8);
  h[14] = uint8_t(image->height);
  h[15] = uint8_t(image->height >> 8);
  h[16] = uint8_t(bytes * 8);
  h[17] = image->type == ColourOverlay ? 8 : 0;  // eight attribute bits; rows bottom-up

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
