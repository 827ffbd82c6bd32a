// The TIFF reader. The directory is read into a TiffInfo, validated against what the strip
// decoders can handle, and the strips are decoded row by row into a new image. Every exit
// states its errorCode; every array and buffer is released on every path.
#include "formats/tiff_reader.h"

#include <cstring>

#include "formats/byte_order.h"
#include "formats/ccitt.h"
#include "formats/file_source.h"
#include "formats/jpeg_decoder.h"
#include "formats/jpeg_idct.h"
#include "formats/jpeg_tables.h"
#include "formats/packbits.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "store/image.h"

namespace {

enum TiffKind : int16_t { KindNone = 0, KindB = 'B', KindG = 'G', KindP = 'P', KindR = 'R', KindY = 'Y' };

enum TiffTag : uint16_t {
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfiguration = 284,
  TagColorMap = 320,
  TagJpegQTables = 519,
  TagJpegDCTables = 520,
  TagJpegACTables = 521,
  TagYCbCrSubSampling = 530,
};

enum TiffType : uint16_t { TypeShort = 3, TypeLong = 4 };

enum Compression : uint32_t { CompNone = 1, CompCcitt = 2, CompJpeg = 6, CompPackBits = 32773 };

constexpr uint32_t kMaxCompressedStrip = 32768;  // compressed strips are buffered whole, below this

// A counted array of 32-bit values in conventional memory.
struct TiffArray {
  uint32_t count = 0;
  uint32_t* values = nullptr;
  void release() {
    farFree(values);
    values = nullptr;
    count = 0;
  }
};

struct TiffInfo {
  int16_t kind = KindNone;
  FileSource file;
  uint32_t imageWidth = 0;
  uint32_t imageLength = 0;
  uint32_t compression = CompNone;
  uint32_t photometric = 0;
  bool photometricGiven = false;  // without the tag, samples read as this program writes them
  uint32_t samplesPerPixel = 1;
  uint32_t rowsPerStrip = 0;
  uint32_t planarConfiguration = 1;
  uint32_t stripCount = 0;
  TiffArray stripByteCounts, stripOffsets, bitsPerSample;
  TiffArray jpegQTables, jpegDCTables, jpegACTables;
  uint32_t colorMapOffset = 0;
  uint16_t* colorMap = nullptr;  // red, green, blue thirds of colorMapEntries values each
  uint32_t colorMapEntries = 0;
  uint32_t subSampling = 0x00010001;  // YCbCrSubSampling: horizontal | vertical << 16
  uint8_t* entries = nullptr;         // the raw 12-byte directory entries
  uint16_t entryCount = 0;

  ~TiffInfo() {
    stripByteCounts.release();
    stripOffsets.release();
    bitsPerSample.release();
    jpegQTables.release();
    jpegDCTables.release();
    jpegACTables.release();
    farFree(colorMap);
    farFree(entries);
  }
};

bool fail(int16_t code) {
  errorCode = code;
  return false;
}

// Reads the array of one tag. Absent tags and unusable types leave the array empty (true);
// false with errorCode 4 or 10 when memory or the file gives out.
bool readArray(TiffInfo& info, uint16_t tag, TiffArray& out) {
  const uint8_t* entry = nullptr;
  for (uint16_t i = 0; i < info.entryCount && entry == nullptr; ++i)
    if (le16(info.entries + 12 * i) == tag) entry = info.entries + 12 * i;
  if (entry == nullptr) return true;
  const uint16_t type = le16(entry + 2);
  const uint32_t count = le32(entry + 4);
  const uint8_t* field = entry + 8;
  if (count == 0) return true;
  if (count != 1 && type != TypeShort && type != TypeLong) return true;
  auto* values = static_cast<uint32_t*>(farAlloc(count, sizeof(uint32_t)));
  if (values == nullptr) return fail(ErrNoMemoryForImage);
  if (count == 1) {
    values[0] = le32(field);
  } else {
    const uint32_t width = type == TypeShort ? 2 : 4;
    // Values that fit the 4-byte field are stored in it, as TIFF requires; others at its offset.
    if (uint64_t(count) * width <= 4) {
      for (uint32_t k = 0; k < count; ++k) values[k] = width == 2 ? le16(field + 2 * k) : le32(field);
    } else {
      if (!info.file.seek(le32(field))) {
        farFree(values);
        return fail(ErrFileRead);
      }
      uint8_t chunk[256];
      uint32_t done = 0;
      while (done < count) {
        uint32_t take = count - done;
        if (take > sizeof chunk / width) take = sizeof chunk / width;
        if (!info.file.read(chunk, take * width)) {
          farFree(values);
          return fail(ErrFileRead);
        }
        for (uint32_t k = 0; k < take; ++k)
          values[done + k] = width == 2 ? le16(chunk + 2 * k) : le32(chunk + 4 * k);
        done += take;
      }
    }
  }
  out.values = values;
  out.count = count;
  return true;
}

// Header, directory and arrays. False with errorCode set.
bool readDirectory(TiffInfo& info) {
  uint8_t header[8];
  if (!info.file.read(header, 8)) return fail(ErrFileRead);
  const uint32_t directory = le32(header + 4);
  if (header[0] != 'I' || header[1] != 'I' || directory == 0) return fail(ErrUnsupportedType);
  uint16_t count = 0;
  if (!info.file.seek(directory) || !info.file.u16le(count)) return fail(ErrFileRead);
  info.entries = static_cast<uint8_t*>(farAlloc(count ? count : 1, 12));
  if (info.entries == nullptr) return fail(ErrNoMemoryForImage);
  info.entryCount = count;
  if (!info.file.read(info.entries, uint32_t(count) * 12)) return fail(ErrFileRead);

  uint32_t colorMapCount = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = info.entries + 12 * i;
    const uint32_t value = le32(entry + 8);
    switch (le16(entry)) {
      case TagImageWidth: info.imageWidth = value; break;
      case TagImageLength: info.imageLength = value; break;
      case TagCompression: info.compression = value; break;
      case TagPhotometric: info.photometric = value; info.photometricGiven = true; break;
      case TagSamplesPerPixel: info.samplesPerPixel = value; break;
      case TagRowsPerStrip: info.rowsPerStrip = value; break;
      case TagPlanarConfiguration: info.planarConfiguration = value; break;
      case TagColorMap:
        info.colorMapOffset = value;
        colorMapCount = le32(entry + 4);
        break;
      case TagYCbCrSubSampling: info.subSampling = uint32_t(entry[8]) | uint32_t(entry[10]) << 16; break;
      default: break;  // NewSubfileType and every other tag are not needed
    }
  }
  if (!readArray(info, TagBitsPerSample, info.bitsPerSample) ||
      !readArray(info, TagStripByteCounts, info.stripByteCounts) ||
      !readArray(info, TagStripOffsets, info.stripOffsets))
    return false;
  // BitsPerSample defaults to 1 in TIFF, and bilevel writers leave it out.
  if (info.bitsPerSample.count == 0) {
    info.bitsPerSample.values = static_cast<uint32_t*>(farAlloc(1, sizeof(uint32_t)));
    if (info.bitsPerSample.values == nullptr) return fail(ErrNoMemoryForImage);
    info.bitsPerSample.values[0] = 1;
    info.bitsPerSample.count = 1;
  }
  if (info.compression == CompJpeg &&
      (!readArray(info, TagJpegQTables, info.jpegQTables) ||
       !readArray(info, TagJpegDCTables, info.jpegDCTables) ||
       !readArray(info, TagJpegACTables, info.jpegACTables)))
    return false;

  // The map has 3 * 2^bits values; one that is short or of another size counts as missing.
  if (info.bitsPerSample.count == 1 && info.colorMapOffset != 0 && info.photometric == 3) {
    const uint32_t bits = info.bitsPerSample.values[0];
    const uint32_t entries = bits >= 1 && bits <= 8 ? 1u << bits : 0;
    if (entries != 0 && colorMapCount == 3 * entries) {
      info.colorMap = static_cast<uint16_t*>(farAlloc(3 * entries, sizeof(uint16_t)));
      if (info.colorMap == nullptr) return fail(ErrNoMemoryForImage);
      uint8_t raw[2];
      bool ok = info.file.seek(info.colorMapOffset);
      for (uint32_t k = 0; ok && k < 3 * entries; ++k) {
        ok = info.file.read(raw, 2);
        info.colorMap[k] = le16(raw);
      }
      if (ok) {
        info.colorMapEntries = entries;
      } else {
        farFree(info.colorMap);
        info.colorMap = nullptr;
      }
    }
  }
  return true;
}

uint64_t packedRowBytes(const TiffInfo& info, uint32_t samples) {
  return (uint64_t(info.imageWidth) * samples * info.bitsPerSample.values[0] + 7) / 8;
}

uint32_t stripsPerPlane(const TiffInfo& info) {
  return uint32_t((uint64_t(info.imageLength) + info.rowsPerStrip - 1) / info.rowsPerStrip);
}

bool validate(TiffInfo& info) {
  // With one sample a pixel, the planar layout is the interleaved one.
  if (info.samplesPerPixel == 1) info.planarConfiguration = 1;
  if (info.rowsPerStrip == 0) {
    if (info.stripOffsets.count > 1) return fail(ErrBadFormat);
    info.rowsPerStrip = info.imageLength;
  }
  if (info.stripByteCounts.count == 0) {
    if (info.rowsPerStrip != info.imageLength) return fail(ErrBadFormat);
    auto* one = static_cast<uint32_t*>(farAlloc(1, sizeof(uint32_t)));
    if (one == nullptr) return fail(ErrNoMemoryForImage);
    const uint64_t bytes = ((uint64_t(info.imageWidth) * info.samplesPerPixel * info.bitsPerSample.values[0] + 7) *
                            info.rowsPerStrip) / 8;
    one[0] = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
    info.stripByteCounts.values = one;
    info.stripByteCounts.count = 1;
  }
  if (info.imageWidth == 0 || info.imageLength == 0 || info.stripByteCounts.count == 0 ||
      info.stripOffsets.count == 0 || info.bitsPerSample.count == 0 || info.rowsPerStrip == 0)
    return fail(ErrBadFormat);

  const uint32_t bits = info.bitsPerSample.values[0];
  const uint32_t samples = info.samplesPerPixel;
  switch (info.compression) {
    case CompNone: break;
    case CompCcitt:
      if (samples != 1 || bits != 1) return fail(ErrUnsupportedCompression);
      break;
    case CompPackBits:
      if (samples != 1 || (bits != 1 && bits != 8)) return fail(ErrUnsupportedCompression);
      break;
    case CompJpeg:
      if (bits != 8 || (samples != 1 && samples != 3)) return fail(ErrUnsupportedCompression);
      break;
    default: return fail(ErrUnsupportedCompression);
  }

  if (info.stripByteCounts.count == 1 && info.stripOffsets.count > 1) {
    const uint32_t n = info.stripOffsets.count;
    auto* widened = static_cast<uint32_t*>(farAlloc(n, sizeof(uint32_t)));
    if (widened == nullptr) return fail(ErrNoMemoryForImage);
    const uint32_t value = info.stripByteCounts.values[0];
    for (uint32_t k = 0; k < n; ++k) widened[k] = value;
    const uint32_t rest = info.imageLength % info.rowsPerStrip;
    if (rest != 0) widened[n - 1] = uint32_t(uint64_t(value / info.rowsPerStrip) * rest);
    info.stripByteCounts.release();
    info.stripByteCounts.values = widened;
    info.stripByteCounts.count = n;
  }

  if (info.photometric == 3) {
    info.kind = KindP;
    // The expansion to RGB handles 1, 2, 4 and 8-bit indices, interleaved only.
    if (info.colorMap == nullptr || samples != 1 || info.planarConfiguration != 1) return fail(ErrBadFormat);
  } else if (info.photometric == 2 || info.photometric == 6 || samples == 3) {
    info.kind = info.photometric == 6 ? KindY : KindR;
    if (bits != 8 || (info.planarConfiguration != 1 && info.planarConfiguration != 2)) return fail(ErrBadFormat);
    // Rows are read as three 8-bit samples per pixel; anything else would not fit an RGB row.
    if (samples != 3) return fail(ErrBadFormat);
    if (info.bitsPerSample.count == 1) {
      auto* three = static_cast<uint32_t*>(farAlloc(3, sizeof(uint32_t)));
      if (three == nullptr) return fail(ErrNoMemoryForImage);
      three[0] = three[1] = three[2] = bits;
      info.bitsPerSample.release();
      info.bitsPerSample.values = three;
      info.bitsPerSample.count = 3;
    }
    for (uint32_t k = 0; k < 3 && k < info.bitsPerSample.count; ++k)
      if (info.bitsPerSample.values[k] != 8) return fail(ErrBadFormat);
    if (info.compression == CompJpeg && info.planarConfiguration != 1) return fail(ErrBadFormat);
    // Uncompressed YCbCr is converted pixel by pixel: subsampled layouts are not read.
    if (info.kind == KindY && info.compression != CompJpeg && info.subSampling != 0x00010001)
      return fail(ErrSubFormat);
  } else if (bits != 1) {
    info.kind = KindG;
    if (samples != 1 || (bits != 4 && bits != 8) || info.photometric > 1) return fail(ErrBadFormat);
  } else {
    info.kind = KindB;
    if (samples != 1 || info.photometric > 1) return fail(ErrBadFormat);
  }
  if (info.kind == KindP && info.compression == CompJpeg) return fail(ErrBadFormat);

  if (info.compression == CompJpeg &&
      (info.jpegQTables.count != samples || info.jpegDCTables.count != samples ||
       info.jpegACTables.count != samples))
    return fail(ErrJpegTables);

  info.stripCount = info.stripByteCounts.count;
  // Every row must come from some strip: too few strips would leave rows never written.
  const uint64_t needed = uint64_t(stripsPerPlane(info)) * (info.planarConfiguration == 2 ? 3 : 1);
  if (info.stripCount < needed || info.stripOffsets.count < needed) return fail(ErrBadFormat);
  info.stripCount = uint32_t(needed);
  // Image records hold 16-bit sizes; a larger image cannot be held at all.
  if (info.imageWidth > 0xFFFF || info.imageLength > 0xFFFF) return fail(ErrNoMemoryForImage);
  return true;
}

// The fewest bytes a strip of `rows` rows can be coded in: what the decoder consumes at the
// least for them (uncompressed rows are read whole; a PackBits packet of two bytes fills at most
// 128, and a row may end early only within 128 bytes of its end; a CCITT row takes a byte at
// least and no code covers more than 1664 pixels in 6 bits; a JPEG block takes a DC and an
// end-of-block code of a bit at least).
uint64_t leastStripBytes(const TiffInfo& info, uint32_t rows) {
  const uint64_t width = info.imageWidth;
  switch (info.compression) {
    case CompPackBits: {
      const uint64_t rowBytes = packedRowBytes(info, 1);
      const uint64_t filled = rowBytes > 128 ? rowBytes - 127 : 1;
      return rows * 2 * ((filled + 127) / 128);
    }
    case CompCcitt: {
      const uint64_t perRow = width * 6 / (1664 * 8);
      return rows * (perRow > 1 ? perRow : 1);
    }
    case CompJpeg: return (uint64_t(rows) + 7) / 8 * ((width + 7) / 8) * info.samplesPerPixel * 2 / 8;
    default: return rows * packedRowBytes(info, info.planarConfiguration == 2 ? 1 : info.samplesPerPixel);
  }
}

// What the file can really hold, before an image is made for it: every strip lies inside the
// file and can hold its rows, and the strips together fit the file (strips that share their
// bytes would let a small file claim gigabytes of rows). False with errorCode set.
bool checkStrips(TiffInfo& info) {
  const bool compressed = info.compression != CompNone;
  if (compressed)
    for (uint32_t i = 0; i < info.stripCount; ++i)
      if (info.stripByteCounts.values[i] >= kMaxCompressedStrip) return fail(ErrStripLength);
  const uint32_t perPlane = stripsPerPlane(info);
  const uint64_t fileSize = info.file.size();
  uint64_t total = 0;
  for (uint32_t i = 0; i < info.stripCount; ++i) {
    const uint32_t first = (i % perPlane) * info.rowsPerStrip;
    const uint32_t rows = info.rowsPerStrip < info.imageLength - first ? info.rowsPerStrip : info.imageLength - first;
    const uint64_t least = leastStripBytes(info, rows);
    // Uncompressed rows are read whole whatever the byte count says.
    const uint64_t extent = compressed ? info.stripByteCounts.values[i] : least;
    if (info.stripOffsets.values[i] + extent > fileSize) return fail(ErrFileRead);
    if (compressed && extent < least) {
      switch (info.compression) {
        case CompPackBits: return fail(ErrPackbits);
        case CompCcitt: return fail(ErrCcitt);
        default: return fail(ErrJpegData);
      }
    }
    total += extent;
  }
  if (total > fileSize) return fail(ErrBadFormat);
  return true;
}

// Loads the directory's JPEG tables into the shared table set; component i uses table i.
bool loadJpegTables(TiffInfo& info) {
  freeJpegTables();
  for (uint32_t j = 0; j < info.samplesPerPixel; ++j) {
    // The 64 values come in zigzag order, as in every JPEG quantisation table.
    uint8_t zigzag[64];
    if (!info.file.seek(info.jpegQTables.values[j]) || !info.file.read(zigzag, 64)) return fail(ErrBadFormat);
    for (int k = 0; k < 64; ++k) jpegTables.quantTable[j][zigzagToNatural[k]] = zigzag[k];
    jpegTables.quantDefined[j] = true;
    for (int ac = 0; ac < 2; ++ac) {
      HuffTable* table = newHuffTable();
      if (table == nullptr) return fail(ErrNoMemoryForImage);
      if (ac) jpegTables.acTable[j] = table; else jpegTables.dcTable[j] = table;
      const uint32_t offset = ac ? info.jpegACTables.values[j] : info.jpegDCTables.values[j];
      const uint32_t valueBytes = ac ? 256 : 17;
      table->bits[0] = 0;
      if (!info.file.seek(offset) || !info.file.read(table->bits + 1, 16) ||
          !info.file.read(table->huffVal, valueBytes))
        return fail(ErrBadFormat);
      uint32_t codes = 0;
      for (int k = 1; k <= 16; ++k) codes += table->bits[k];
      if (codes > valueBytes || !buildHuffTable(table)) return fail(ErrBadFormat);
      if (ac) jpegTables.acDefined[j] = true; else jpegTables.dcDefined[j] = true;
    }
    jpegTables.componentQuant[j] = uint8_t(j);
    jpegTables.componentDc[j] = uint8_t(j);
    jpegTables.componentAc[j] = uint8_t(j);
  }
  return true;
}

// Grey and bilevel samples are stored as the photometric tag says: 0 means white is zero. CCITT
// runs code white as 0 bits (and the decoder writes white runs as 255), so there the tag 1
// (black is zero) is the inverted one. Peers write both forms; the image always has 255 white.
bool storedInverted(const TiffInfo& info) {
  if ((info.kind != KindB && info.kind != KindG) || !info.photometricGiven) return false;
  return info.compression == CompCcitt ? info.photometric == 1 : info.photometric == 0;
}

void invertRow(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t(~row[x]);
}

// Turns a row of packed samples, as stored, into the image's bytes, in place from the end.
void expandRow(const TiffInfo& info, uint8_t* row, uint32_t packedBytes) {
  const uint32_t width = info.imageWidth;
  const uint32_t bits = info.bitsPerSample.values[0];
  switch (info.kind) {
    case KindB: unpackBits1(row, packedBytes, width); break;
    case KindG:
      if (bits == 4) unpackNibbles(row, width);
      break;
    case KindP: {
      const uint32_t mask = (1u << bits) - 1;
      const uint16_t* map = info.colorMap;
      const uint32_t n = info.colorMapEntries;
      for (uint32_t x = width; x-- > 0;) {
        const uint32_t bit = x * bits;
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        uint8_t* out = row + 3 * x;
        out[0] = uint8_t(map[index] >> 8);
        out[1] = uint8_t(map[n + index] >> 8);
        out[2] = uint8_t(map[2 * n + index] >> 8);
      }
      break;
    }
    case KindY: ycbcrToRgbRow(row, int(width)); break;
    default: break;
  }
  if (storedInverted(info)) invertRow(row, width);
}

// The state of one strip-decoding pass.
struct StripReader {
  TiffInfo& info;
  Image* image;
  uint8_t* buffer = nullptr;  // a compressed strip, or one plane's row for planar files
  uint32_t bufferBytes = 0;
  CcittTree white, black;

  StripReader(TiffInfo& i, Image* im) : info(i), image(im) {}
  ~StripReader() { farFree(buffer); }

  // After each row or strip; false (errorCode 27) when the user asked to stop.
  bool step(uint32_t rows) {
    if (progressStep(int32_t(rows))) return fail(ErrAborted);
    return true;
  }

  bool uncompressed(uint32_t first, uint32_t rows, int plane) {
    const bool planar = plane >= 0;
    const uint32_t packed = uint32_t(packedRowBytes(info, planar ? 1 : info.samplesPerPixel));
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = rowPointer(image, int(r));
      if (row == nullptr) return fail(ErrBadFormat);
      if (planar) {
        if (!info.file.read(buffer, packed)) return fail(ErrFileRead);
        for (uint32_t x = 0; x < info.imageWidth; ++x) row[3 * x + plane] = buffer[x];
        markRowsDirty(image);
        // The last plane completes the pixels; YCbCr converts only then.
        if (plane == 2 && info.kind == KindY) ycbcrToRgbRow(row, int(info.imageWidth));
      } else {
        if (!info.file.read(row, packed)) return fail(ErrFileRead);
        markRowsDirty(image);
        expandRow(info, row, packed);
      }
      if (!step(1)) return false;
    }
    return true;
  }

  bool packBits(uint32_t first, uint32_t rows, uint32_t length) {
    const uint32_t packed = uint32_t(packedRowBytes(info, 1));
    uint32_t position = 0;
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = rowPointer(image, int(r));
      if (row == nullptr) return fail(ErrPackbits);
      const bool ok = packBitsDecodeRow(buffer, length, position, row, packed);
      markRowsDirty(image);
      if (!ok) return fail(ErrPackbits);
      expandRow(info, row, packed);
      if (!step(1)) return false;
    }
    return true;
  }

  bool ccitt(uint32_t first, uint32_t rows, uint32_t length) {
    uint32_t position = 0;
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = rowPointer(image, int(r));
      if (row == nullptr) return fail(ErrCcitt);
      const bool ok = ccittDecodeRow(white, black, buffer, length, position, row, info.imageWidth);
      markRowsDirty(image);
      if (!ok) return fail(ErrCcitt);
      if (storedInverted(info)) invertRow(row, info.imageWidth);
      if (!step(1)) return false;
    }
    return true;
  }

  bool jpeg(uint32_t first, uint32_t rows, uint32_t length) {
    const uint32_t components = info.samplesPerPixel;
    const uint32_t width = info.imageWidth;
    uint8_t* pixels = rowsPointer(image, int(first), int(rows));
    if (pixels == nullptr) return fail(ErrNoMemoryForImage);
    const uint32_t stride = image->rowBytes;
    resetEntropy(buffer, length);
    uint8_t block[64];
    for (uint32_t by = 0; by < rows; by += 8) {
      for (uint32_t bx = 0; bx < width; bx += 8) {
        for (uint32_t c = 0; c < components; ++c) {
          if (!decodeBlockSamples(int(c), block, 8)) {
            markRowsDirty(image);
            return fail(ErrJpegData);
          }
          for (uint32_t y = 0; y < 8 && by + y < rows; ++y) {
            uint8_t* out = pixels + (by + y) * stride + bx * components + c;
            for (uint32_t x = 0; x < 8 && bx + x < width; ++x) out[x * components] = block[8 * y + x];
          }
        }
      }
    }
    if (components == 3)
      for (uint32_t y = 0; y < rows; ++y) ycbcrToRgbRow(pixels + y * stride, int(width));
    markRowsDirty(image);
    return step(rows);
  }

  bool run() {
    const uint32_t perPlane = stripsPerPlane(info);
    const bool planar = info.planarConfiguration == 2;
    const bool compressed = info.compression != CompNone;
    if (compressed) {
      uint32_t largest = 1;  // below kMaxCompressedStrip: checkStrips has seen to it
      for (uint32_t i = 0; i < info.stripCount; ++i)
        if (info.stripByteCounts.values[i] > largest) largest = info.stripByteCounts.values[i];
      bufferBytes = largest;
    } else if (planar) {
      bufferBytes = info.imageWidth;
    }
    if (bufferBytes != 0) {
      buffer = static_cast<uint8_t*>(farAlloc(bufferBytes, 1));
      if (buffer == nullptr) {
        switch (info.compression) {
          case CompPackBits: return fail(ErrPackbits);
          case CompCcitt: return fail(ErrCcitt);
          case CompJpeg: return fail(ErrJpegData);
          default: return fail(ErrNoMemoryForImage);
        }
      }
    }
    if (info.compression == CompCcitt && (!white.build(false) || !black.build(true)))
      return fail(ErrNoMemoryForImage);
    if (info.compression == CompJpeg && !loadJpegTables(info)) return false;

    progressStart(int32_t(planar ? 3 * info.imageLength : info.imageLength));
    for (uint32_t i = 0; i < info.stripCount; ++i) {
      const uint32_t first = (i % perPlane) * info.rowsPerStrip;
      uint32_t rows = info.rowsPerStrip;
      if (rows > info.imageLength - first) rows = info.imageLength - first;
      if (!info.file.seek(info.stripOffsets.values[i])) return fail(ErrFileRead);
      const uint32_t length = info.stripByteCounts.values[i];
      if (compressed && !info.file.read(buffer, length)) return fail(ErrFileRead);
      bool ok = false;
      switch (info.compression) {
        case CompNone: ok = uncompressed(first, rows, planar ? int(i / perPlane) : -1); break;
        case CompPackBits: ok = packBits(first, rows, length); break;
        case CompCcitt: ok = ccitt(first, rows, length); break;
        case CompJpeg: ok = jpeg(first, rows, length); break;
        default: ok = fail(ErrUnsupportedCompression); break;
      }
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

void unpackBits1(uint8_t* row, uint32_t bytes, uint32_t width) {
  for (uint32_t x = width; x-- > 0;) {
    const uint32_t at = x / 8;
    row[x] = at < bytes && (row[at] & (0x80u >> (x % 8))) ? 255 : 0;
  }
}

void unpackNibbles(uint8_t* row, uint32_t width) {
  for (uint32_t x = width; x-- > 0;) {
    const uint8_t packed = row[x / 2];
    row[x] = uint8_t(((x % 2) ? packed & 0x0F : packed >> 4) * 17);
  }
}

uint32_t packBits1(uint8_t* out, const uint8_t* row, uint32_t width) {
  const uint32_t bytes = (width + 7) / 8;
  std::memset(out, 0, bytes);
  for (uint32_t x = 0; x < width; ++x)
    if (row[x] & 0x80) out[x / 8] |= uint8_t(0x80u >> (x % 8));
  return bytes;
}

Image* readTiff(const char* path) {
  TiffInfo record;
  TiffInfo* info = &record;
  // FileSource leaves 3 for a missing file and 4 when its buffer could not be had.
  if (!info->file.open(path)) return nullptr;
  Image* image = nullptr;
  bool ok = readDirectory(*info) && validate(*info) && checkStrips(*info);
  if (ok) {
    const int type = info->kind == KindB || info->kind == KindG ? Grey : Colour;
    image = createImage(0, 0, int(info->imageLength), int(info->imageWidth), type);
    ok = image != nullptr || fail(ErrNoMemoryForImage);
  }
  if (ok) {
    StripReader reader(*info, image);
    ok = reader.run();
    if (info->compression == CompJpeg) freeJpegTables();
  }
  if (image != nullptr && !flushImage(image) && ok) ok = fail(ErrNoMemoryForImage);
  if (!ok) {
    destroyImage(image);
    image = nullptr;
  }
  return image;
}
