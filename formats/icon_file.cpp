// Icon reading and writing. An icon's bitmap is a BMP without the file header: a 40-byte header
// whose height counts the colour rows and the mask rows together, the palette, the colour rows
// and the one-bit transparency rows, each bottom-up and padded to a multiple of four bytes. An
// entry may instead hold a PNG file, which the PNG reader reads from its place in the icon.
#include "formats/icon_file.h"

#include <cstdint>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/file_source.h"
#include "formats/png_file.h"
#include "formats/safe_output.h"
#include "formats/tiff_reader.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

const unsigned char kIconFixedPalette[16][3] = {
    {0, 0, 0},       {96, 96, 96},    {192, 192, 192}, {0, 0, 128},
    {0, 128, 0},     {128, 0, 0},     {0, 0, 255},     {0, 255, 0},
    {255, 0, 0},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
    {128, 255, 255}, {255, 128, 255}, {255, 255, 128}, {255, 255, 255},
};

namespace {

constexpr int kSide = 32;
constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr uint32_t kLargestBitmapHeader = 124;  // the version 5 header
constexpr uint32_t kColourRowBytes = kSide / 2;
constexpr uint32_t kMaskRowBytes = kSide / 8;
constexpr uint32_t kImageBytes = kBitmapHeaderBytes + 16 * 4 + (kColourRowBytes + kMaskRowBytes) * kSide;
constexpr uint32_t kFileBytes = 6 + 16 + kImageBytes;

// Row bytes of a bitmap row of `bits` per pixel, padded to a multiple of four.
constexpr uint32_t paddedRow(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// The palette (red, green, blue) entry nearest a colour; the first on a tie.
int nearest(const uint8_t (*palette)[3], int count, const uint8_t* rgb) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d += palette[i][k] > rgb[k] ? palette[i][k] - rgb[k] : rgb[k] - palette[i][k];
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

IconPngReader iconPngReader = readPngAt;

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The side of an entry: a size byte of 0 stands for 256.
uint32_t sideOf(uint8_t size) { return size ? size : 256; }

// The directory entry of the picture: the largest, the one of more bits per pixel among equals,
// the first among those. False when the directory is cut short.
bool pickEntry(FileSource& file, uint16_t count, uint8_t chosen[16]) {
  uint64_t bestArea = 0;
  uint16_t bestBits = 0;
  // A count of 0 is read as one entry, as a lone entry always was.
  for (uint32_t i = 0; i < (count ? count : 1u); ++i) {
    uint8_t entry[16];  // width, height, colours, reserved, planes, bits, bytes, offset
    if (!file.read(entry, sizeof entry)) return false;
    const uint64_t area = uint64_t(sideOf(entry[0])) * sideOf(entry[1]);
    const uint16_t bits = le16(entry + 6);
    if (i == 0 || area > bestArea || (area == bestArea && bits > bestBits)) {
      bestArea = area;
      bestBits = bits;
      std::memcpy(chosen, entry, sizeof entry);
    }
  }
  return true;
}

// An icon is always read as RGB with overlay: a PNG entry's grey or opaque picture is made so,
// opaque where it has no alpha. Null with code 4 (the PNG's image is gone then too).
Image* asColourOverlay(Image* image) {
  if (image == nullptr || image->type == ColourOverlay) return image;
  Image* out = createImage(0, 0, image->height, image->width, ColourOverlay);
  if (out == nullptr) return failRead(image, ErrNoMemoryForImage);
  const uint32_t bytes = image->bytesPerPixel;
  const bool grey = image->type == Grey || image->type == GreyOverlay;
  const bool alpha = image->type == GreyOverlay;
  // Each image has a window of its own: a row of one stays lent while the other's is fetched.
  for (int r = 0; r < image->height; ++r) {
    const uint8_t* in = rowPointer(image, r);
    uint8_t* row = in != nullptr ? fillRowPointer(out, r) : nullptr;
    if (row == nullptr) {
      destroyImage(out);
      return failRead(image, ErrNoMemoryForImage);
    }
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint8_t* p = in + x * bytes;
      row[4 * x] = p[0];
      row[4 * x + 1] = grey ? p[0] : p[1];
      row[4 * x + 2] = grey ? p[0] : p[2];
      row[4 * x + 3] = alpha ? p[1] : 255;
    }
  }
  destroyImage(image);
  if (!flushImage(out)) return failRead(out, ErrNoMemoryForImage);
  return out;
}

}  // namespace

Image* readIcon(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  uint8_t header[6];  // reserved, type, count
  uint8_t entry[16];
  if (!file.read(header, sizeof header) || !pickEntry(file, le16(header + 4), entry))
    return failRead(nullptr, ErrFileRead);
  const uint32_t width = sideOf(entry[0]);
  const uint32_t height = sideOf(entry[1]);
  const uint32_t offset = le32(entry + 12);

  // An entry may hold a whole PNG file in place of the bitmap (never shorter than 40 bytes).
  uint8_t bitmap[kBitmapHeaderBytes];
  if (!file.seek(offset) || !file.read(bitmap, sizeof bitmap)) return failRead(nullptr, ErrFileRead);
  if (std::memcmp(bitmap, kPngSignature, sizeof kPngSignature) == 0) {
    if (iconPngReader == nullptr) return failRead(nullptr, ErrSubFormat);
    if (!file.seek(offset)) return failRead(nullptr, ErrFileRead);
    return asColourOverlay(iconPngReader(file, offset));
  }

  const uint32_t headerSize = le32(bitmap);
  const uint16_t bits = le16(bitmap + 14);
  const uint32_t coloursUsed = le32(bitmap + 32);
  if (headerSize < kBitmapHeaderBytes || headerSize > kLargestBitmapHeader || le32(bitmap + 16) != 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return failRead(nullptr, ErrSubFormat);

  Image* image = createImage(0, 0, int(height), int(width), ColourOverlay);
  if (image == nullptr) return failRead(nullptr, ErrNoMemoryForImage);
  uint8_t palette[256 * 4] = {};  // blue, green, red, 0; entries the file lacks stay black
  uint8_t line[paddedRow(256, 32)];
  if (!file.seek(offset + headerSize)) return failRead(image, ErrFileRead);
  if (bits <= 8) {
    uint32_t entries = 1u << bits;
    if (coloursUsed > 0 && coloursUsed < entries) entries = coloursUsed;
    if (!file.read(palette, entries * 4)) return failRead(image, ErrFileRead);
  }

  // 32-bit pixels carry their opacity; the others take it from the transparency rows.
  const bool ownAlpha = bits == 32;
  const uint32_t colourRow = paddedRow(width, bits);
  progressStart(int32_t(ownAlpha ? height : 2 * height));  // the colour rows, then the transparency rows
  // The colour pass writes every byte of each row (palette pixels opaque until their
  // transparency rows come), so its rows are filled without being read first.
  for (uint32_t k = 0; k < height; ++k) {
    uint8_t* row = fillRowPointer(image, int(height - 1 - k));
    if (row == nullptr) return failRead(image, ErrNoMemoryForImage);
    if (!file.read(line, colourRow)) return failRead(image, ErrFileRead);
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* out = row + 4 * x;
      if (bits >= 24) {
        const uint8_t* in = line + x * (bits / 8);  // blue, green, red(, alpha)
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = ownAlpha ? in[3] : 255;
        continue;
      }
      uint32_t index;
      if (bits == 8) index = line[x];
      else if (bits == 4) index = (line[x / 2] >> (x % 2 ? 0 : 4)) & 15;
      else index = (line[x / 8] >> (7 - x % 8)) & 1;
      const uint8_t* e = palette + 4 * index;
      out[0] = e[2];
      out[1] = e[1];
      out[2] = e[0];
      out[3] = 255;
    }
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
  const uint32_t maskRow = paddedRow(width, 1);
  for (uint32_t k = 0; k < height && !ownAlpha; ++k) {
    uint8_t* row = rowPointer(image, int(height - 1 - k));
    if (row == nullptr) return failRead(image, ErrNoMemoryForImage);
    markRowsDirty(image);
    if (!file.read(line, maskRow)) return failRead(image, ErrFileRead);
    for (uint32_t x = 0; x < width; ++x) row[4 * x + 3] = (line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    if (progressStep(1)) return failRead(image, ErrAborted);
  }
  if (!flushImage(image)) return failRead(image, ErrNoMemoryForImage);
  return image;
}

int writeIcon(Image* image, const char* path) {
  if (image == nullptr || (image->type != Colour && image->type != ColourOverlay) || image->width != kSide ||
      image->height != kSide) {
    errorCode = ErrUnsupportedType;
    return 0;
  }
  const uint32_t bytes = image->bytesPerPixel;

  // White and black first, then the image's colours in row order; a seventeenth distinct colour
  // means the fixed palette.
  uint8_t palette[16][3] = {{255, 255, 255}, {0, 0, 0}};
  int count = 2;
  bool fixed = false;
  for (int r = 0; r < kSide && !fixed; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) {
      flushImage(image);
      errorCode = ErrNoMemoryForImage;
      return 0;
    }
    for (int x = 0; x < kSide && !fixed; ++x) {
      const uint8_t* rgb = row + x * bytes;
      bool known = false;
      for (int i = 0; i < count && !known; ++i) known = std::memcmp(palette[i], rgb, 3) == 0;
      if (known) continue;
      if (count == 16) fixed = true;
      else std::memcpy(palette[count++], rgb, 3);
    }
  }
  if (fixed) {
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 3; ++k) palette[i][k] = kIconFixedPalette[i][2 - k];
    count = 16;
  }

  // The whole file is 766 bytes: it is built here and written in one go.
  uint8_t file[kFileBytes] = {};
  put16(file + 2, 1);  // type: icon
  put16(file + 4, 1);  // one image
  uint8_t* entry = file + 6;
  entry[0] = kSide;
  entry[1] = kSide;
  entry[2] = 16;  // colour count
  put16(entry + 4, 1);  // planes
  put16(entry + 6, 4);  // bits per pixel
  put32(entry + 8, kImageBytes);
  put32(entry + 12, 22);
  uint8_t* bitmap = file + 22;
  put32(bitmap, kBitmapHeaderBytes);
  put32(bitmap + 4, kSide);
  put32(bitmap + 8, 2 * kSide);  // the colour rows and the mask rows
  put16(bitmap + 12, 1);
  put16(bitmap + 14, 4);
  put32(bitmap + 20, (kColourRowBytes + kMaskRowBytes) * kSide);
  uint8_t* colours = bitmap + kBitmapHeaderBytes;
  for (int i = 0; i < 16; ++i) {  // blue, green, red, 0; unused entries stay black
    if (i >= count) continue;
    colours[4 * i] = palette[i][2];
    colours[4 * i + 1] = palette[i][1];
    colours[4 * i + 2] = palette[i][0];
  }
  uint8_t* xorRows = colours + 16 * 4;
  uint8_t* andRows = xorRows + kColourRowBytes * kSide;
  for (int r = 0; r < kSide; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) {
      flushImage(image);
      errorCode = ErrNoMemoryForImage;
      return 0;
    }
    uint8_t* colourRow = xorRows + (kSide - 1 - r) * kColourRowBytes;
    for (int x = 0; x < kSide; ++x) {
      const int index = nearest(palette, count, row + x * bytes);
      colourRow[x / 2] = uint8_t(colourRow[x / 2] | (x % 2 ? index : index << 4));
    }
    if (image->type == ColourOverlay) {
      // A pixel less than half opaque is transparent: its bit is 1.
      uint8_t inverted[kSide];
      for (int x = 0; x < kSide; ++x) inverted[x] = uint8_t(~row[x * bytes + 3]);
      packBits1(andRows + (kSide - 1 - r) * kMaskRowBytes, inverted, kSide);
    }
  }
  flushImage(image);

  SafeOutput out;
  if (!out.create(path) || !out.write(file, sizeof file) || !out.commit()) {
    out.abandon();
    return 0;
  }
  return 1;
}
