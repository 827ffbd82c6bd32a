// The TIFF reader. The directory is read into a TiffInfo, validated against what the strip
// decoders can handle, and the strips are decoded row by row into a new image. Every exit
// states its errorCode; every array and buffer is released on every path.
//
// Files of the first kinds (8-bit and smaller samples without extra samples, in strips that are
// uncompressed, PackBits, CCITT or JPEG) take the direct strip readers; everything else (LZW,
// Deflate, tiles, 16-bit samples, extra samples) is decoded as units (strips or tiles) whose rows
// come from a byte source one at a time, are undone of the predictor and converted into the
// image rows, so that no unit is ever held whole. Rows written whole and in order (all but
// planar and tiled files) are filled in the image's window without being read from the store.
#include "formats/tiff_reader.h"

#include <zlib.h>

#include <cstring>

#include "formats/byte_order.h"
#include "formats/ccitt.h"
#include "formats/file_source.h"
#include "formats/jpeg_decoder.h"
#include "formats/jpeg_idct.h"
#include "formats/jpeg_tables.h"
#include "formats/packbits.h"
#include "formats/tiff_lzw.h"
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
  TagPredictor = 317,
  TagColorMap = 320,
  TagTileWidth = 322,
  TagTileLength = 323,
  TagTileOffsets = 324,
  TagTileByteCounts = 325,
  TagExtraSamples = 338,
  TagSampleFormat = 339,
  TagJpegInterchange = 513,
  TagJpegQTables = 519,
  TagJpegDCTables = 520,
  TagJpegACTables = 521,
  TagYCbCrSubSampling = 530,
};

enum TiffType : uint16_t { TypeByte = 1, TypeShort = 3, TypeLong = 4 };

enum Compression : uint32_t {
  CompNone = 1, CompCcitt = 2, CompLzw = 5, CompJpeg = 6, CompDeflate = 8, CompPackBits = 32773,
  CompDeflateOld = 32946,
};

// The most bytes one coded byte can expand to, at worst: a Deflate match of 258 bytes in two
// bits, an LZW code of 9 bits or more for a string of at most 4096 bytes. A strip shorter than
// its rows divided by this cannot hold them.
constexpr uint64_t kDeflateMostPerByte = 1040;
constexpr uint64_t kLzwMostPerByte = 4096 * 8 / 9 + 1;
constexpr uint32_t kMostSamples = 8;

// CCITT and JPEG strips, and PackBits strips of the first kinds, are buffered whole, below this.
constexpr uint32_t kMaxCompressedStrip = 32768;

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
  uint32_t predictor = 1;
  bool bigEndian = false;  // "MM"
  // Tiled files keep their tile offsets and byte counts in the strip arrays.
  bool tiled = false;
  uint32_t tileWidth = 0, tileLength = 0;
  TiffArray extraSamples, sampleFormat;
  bool jpegInterchange = false;  // the old JPEG layout with a whole JPEG stream
  int32_t alphaSample = -1;      // the sample that becomes the overlay byte, or none
  bool associatedAlpha = false;  // colours stored multiplied by the alpha
  uint32_t colourSamples = 1;    // 1 grey or palette, 3 RGB or YCbCr
  bool units = false;            // decoded as units (see the top of this file)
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
    extraSamples.release();
    sampleFormat.release();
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

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t word16(const TiffInfo& info, const uint8_t* p) { return info.bigEndian ? be16(p) : le16(p); }
uint32_t word32(const TiffInfo& info, const uint8_t* p) { return info.bigEndian ? be32(p) : le32(p); }

// The single value of an entry. Little-endian files take the 4-byte field as it stands, whatever
// the type (a SHORT relies on its upper half being zero); big-endian ones keep a SHORT or a BYTE
// in the field's first bytes, so the type says where the value is.
uint32_t entryValue(const TiffInfo& info, const uint8_t* entry) {
  const uint8_t* field = entry + 8;
  if (!info.bigEndian) return le32(field);
  switch (be16(entry + 2)) {
    case TypeByte: return field[0];
    case TypeShort: return be16(field);
    default: return be32(field);
  }
}

// Reads the array of one tag. Absent tags and unusable types leave the array empty (true);
// false with errorCode 4 or 10 when memory or the file gives out.
bool readArray(TiffInfo& info, uint16_t tag, TiffArray& out) {
  const uint8_t* entry = nullptr;
  for (uint16_t i = 0; i < info.entryCount && entry == nullptr; ++i)
    if (word16(info, info.entries + 12 * i) == tag) entry = info.entries + 12 * i;
  if (entry == nullptr) return true;
  const uint16_t type = word16(info, entry + 2);
  const uint32_t count = word32(info, entry + 4);
  const uint8_t* field = entry + 8;
  if (count == 0) return true;
  if (count != 1 && type != TypeShort && type != TypeLong) return true;
  auto* values = static_cast<uint32_t*>(farAlloc(count, sizeof(uint32_t)));
  if (values == nullptr) return fail(ErrNoMemoryForImage);
  if (count == 1) {
    values[0] = entryValue(info, entry);
  } else {
    const uint32_t width = type == TypeShort ? 2 : 4;
    // Values that fit the 4-byte field are stored in it, as TIFF requires; others at its offset.
    if (uint64_t(count) * width <= 4) {
      for (uint32_t k = 0; k < count; ++k)
        values[k] = width == 2 ? word16(info, field + 2 * k) : word32(info, field);
    } else {
      if (!info.file.seek(word32(info, field))) {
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
          values[done + k] = width == 2 ? word16(info, chunk + 2 * k) : word32(info, chunk + 4 * k);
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
  if (header[0] == 'M' && header[1] == 'M') info.bigEndian = true;
  else if (header[0] != 'I' || header[1] != 'I') return fail(ErrUnsupportedType);
  // BigTIFF (version 43) has 64-bit offsets: a sound file of a layout not read here.
  if (word16(info, header + 2) == 43) return fail(ErrSubFormat);
  const uint32_t directory = word32(info, header + 4);
  if (directory == 0) return fail(ErrUnsupportedType);
  uint8_t countBytes[2];
  if (!info.file.seek(directory) || !info.file.read(countBytes, 2)) return fail(ErrFileRead);
  const uint16_t count = word16(info, countBytes);
  info.entries = static_cast<uint8_t*>(farAlloc(count ? count : 1, 12));
  if (info.entries == nullptr) return fail(ErrNoMemoryForImage);
  info.entryCount = count;
  if (!info.file.read(info.entries, uint32_t(count) * 12)) return fail(ErrFileRead);

  uint32_t colorMapCount = 0;
  bool tileOffsetsGiven = false, stripOffsetsGiven = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = info.entries + 12 * i;
    const uint32_t value = entryValue(info, entry);
    switch (word16(info, entry)) {
      case TagImageWidth: info.imageWidth = value; break;
      case TagImageLength: info.imageLength = value; break;
      case TagCompression: info.compression = value; break;
      case TagPhotometric: info.photometric = value; info.photometricGiven = true; break;
      case TagSamplesPerPixel: info.samplesPerPixel = value; break;
      case TagRowsPerStrip: info.rowsPerStrip = value; break;
      case TagPlanarConfiguration: info.planarConfiguration = value; break;
      case TagPredictor: info.predictor = value; break;
      case TagTileWidth: info.tileWidth = value; break;
      case TagTileLength: info.tileLength = value; break;
      case TagTileOffsets: tileOffsetsGiven = true; break;
      case TagStripOffsets: stripOffsetsGiven = true; break;
      case TagJpegInterchange: info.jpegInterchange = true; break;
      case TagColorMap:
        info.colorMapOffset = value;
        colorMapCount = word32(info, entry + 4);
        break;
      case TagYCbCrSubSampling:
        info.subSampling = info.bigEndian ? uint32_t(entry[9]) | uint32_t(entry[11]) << 16
                                          : uint32_t(entry[8]) | uint32_t(entry[10]) << 16;
        break;
      default: break;  // NewSubfileType and every other tag are not needed
    }
  }
  // A file with strips is read by its strips, whatever tile tags it also has.
  info.tiled = tileOffsetsGiven && !stripOffsetsGiven;
  if (!readArray(info, TagBitsPerSample, info.bitsPerSample) ||
      !readArray(info, info.tiled ? TagTileByteCounts : TagStripByteCounts, info.stripByteCounts) ||
      !readArray(info, info.tiled ? TagTileOffsets : TagStripOffsets, info.stripOffsets) ||
      !readArray(info, TagExtraSamples, info.extraSamples) || !readArray(info, TagSampleFormat, info.sampleFormat))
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
        info.colorMap[k] = word16(info, raw);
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

uint64_t packedRowBytes(const TiffInfo& info, uint32_t samples, uint64_t width) {
  return (width * samples * info.bitsPerSample.values[0] + 7) / 8;
}
uint64_t packedRowBytes(const TiffInfo& info, uint32_t samples) { return packedRowBytes(info, samples, info.imageWidth); }

// Rows of strips (rowsPerStrip) or tiles (tileLength, kept in rowsPerStrip too) down the image.
uint32_t stripsPerPlane(const TiffInfo& info) {
  return uint32_t((uint64_t(info.imageLength) + info.rowsPerStrip - 1) / info.rowsPerStrip);
}
uint32_t unitsAcross(const TiffInfo& info) {
  return info.tiled ? uint32_t((uint64_t(info.imageWidth) + info.tileWidth - 1) / info.tileWidth) : 1;
}
uint32_t unitWidth(const TiffInfo& info) { return info.tiled ? info.tileWidth : info.imageWidth; }
uint32_t planes(const TiffInfo& info) { return info.planarConfiguration == 2 ? info.samplesPerPixel : 1; }
uint32_t unitSamples(const TiffInfo& info) { return info.planarConfiguration == 2 ? 1 : info.samplesPerPixel; }
bool isDeflate(uint32_t compression) { return compression == CompDeflate || compression == CompDeflateOld; }

// The extra samples after the colour ones: the first one that ExtraSamples calls alpha (1
// associated, 2 unassociated) becomes the overlay byte; others, and those of unspecified
// meaning, are dropped.
bool takeExtraSamples(TiffInfo& info, uint32_t colourSamples) {
  info.colourSamples = colourSamples;
  if (info.samplesPerPixel <= colourSamples) return true;
  if (info.samplesPerPixel > kMostSamples) return fail(ErrSubFormat);
  for (uint32_t k = 0; k < info.extraSamples.count && k < info.samplesPerPixel - colourSamples; ++k) {
    const uint32_t meaning = info.extraSamples.values[k];
    if (meaning == 1 || meaning == 2) {
      info.alphaSample = int32_t(colourSamples + k);
      info.associatedAlpha = meaning == 1;
      break;
    }
  }
  return true;
}

bool validate(TiffInfo& info) {
  // With one sample a pixel, the planar layout is the interleaved one.
  if (info.samplesPerPixel == 1) info.planarConfiguration = 1;
  if (info.tiled) {
    // Every tile is coded whole, edge tiles too; tile rows are counted like strip rows.
    if (info.tileWidth == 0 || info.tileLength == 0 || info.stripByteCounts.count == 0) return fail(ErrBadFormat);
    info.rowsPerStrip = info.tileLength;
  } else {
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
  }
  if (info.imageWidth == 0 || info.imageLength == 0 || info.stripByteCounts.count == 0 ||
      info.stripOffsets.count == 0 || info.bitsPerSample.count == 0 || info.rowsPerStrip == 0)
    return fail(ErrBadFormat);

  const uint32_t bits = info.bitsPerSample.values[0];
  const uint32_t samples = info.samplesPerPixel;
  // Signed and floating-point samples are sound files of a kind not read here.
  for (uint32_t k = 0; k < info.sampleFormat.count; ++k)
    if (info.sampleFormat.values[k] != 1) return fail(ErrSubFormat);
  switch (info.compression) {
    case CompNone: break;
    case CompCcitt:
      if (samples != 1 || bits != 1) return fail(ErrUnsupportedCompression);
      if (info.tiled) return fail(ErrSubFormat);
      break;
    case CompPackBits:
      // Rows of any whole-byte samples are PackBits rows alike.
      if (bits != 16 && (bits != 8 || samples == 1) && (samples != 1 || (bits != 1 && bits != 8)))
        return fail(ErrUnsupportedCompression);
      break;
    case CompJpeg:
      if (bits != 8 || (samples != 1 && samples != 3)) return fail(ErrUnsupportedCompression);
      if (info.tiled) return fail(ErrSubFormat);
      // The old layout with one whole JPEG stream instead of the tables.
      if (info.jpegInterchange && info.jpegQTables.count == 0) return fail(ErrSubFormat);
      break;
    case CompLzw:
    case CompDeflate:
    case CompDeflateOld:
      if (info.predictor != 1 && (info.predictor != 2 || (bits != 8 && bits != 16))) return fail(ErrSubFormat);
      break;
    // Group 3 and 4 fax, the newer JPEG and every other coding: sound files not read here.
    default: return fail(ErrSubFormat);
  }

  if (samples == 0) return fail(ErrBadFormat);

  if (!info.tiled && info.stripByteCounts.count == 1 && info.stripOffsets.count > 1) {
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
    if (info.colorMap == nullptr || info.planarConfiguration != 1) return fail(ErrBadFormat);
    if (samples != 1) return fail(samples > 1 ? ErrSubFormat : ErrBadFormat);
    info.colourSamples = 1;
  } else if (info.photometric == 2 || info.photometric == 6 || samples == 3) {
    info.kind = info.photometric == 6 ? KindY : KindR;
    if (bits != 8 && (bits != 16 || info.kind == KindY)) return fail(bits == 0 ? ErrBadFormat : ErrSubFormat);
    if (info.planarConfiguration != 1 && info.planarConfiguration != 2) return fail(ErrBadFormat);
    // Rows are read as three samples per pixel and the extra ones after them.
    if (samples < 3) return fail(ErrBadFormat);
    if (info.kind == KindY && samples != 3) return fail(ErrSubFormat);
    if (!takeExtraSamples(info, 3)) return false;
    if (info.bitsPerSample.count == 1) {
      auto* all = static_cast<uint32_t*>(farAlloc(samples, sizeof(uint32_t)));
      if (all == nullptr) return fail(ErrNoMemoryForImage);
      for (uint32_t k = 0; k < samples; ++k) all[k] = bits;
      info.bitsPerSample.release();
      info.bitsPerSample.values = all;
      info.bitsPerSample.count = samples;
    }
    for (uint32_t k = 0; k < samples && k < info.bitsPerSample.count; ++k)
      if (info.bitsPerSample.values[k] != bits) return fail(bits == 8 && k < 3 ? ErrBadFormat : ErrSubFormat);
    if (info.compression == CompJpeg && info.planarConfiguration != 1) return fail(ErrBadFormat);
    // Uncompressed YCbCr is converted pixel by pixel: subsampled layouts are not read.
    if (info.kind == KindY && info.compression != CompJpeg && info.subSampling != 0x00010001)
      return fail(ErrSubFormat);
  } else if (bits != 1) {
    info.kind = KindG;
    // Separated (CMYK), transparency masks, CIE colours and the like are sound but not read.
    if (info.photometric > 1) return fail(ErrSubFormat);
    if (bits != 4 && bits != 8 && bits != 16) return fail(ErrSubFormat);
    if (samples > 1 && bits == 4) return fail(ErrSubFormat);
    if (!takeExtraSamples(info, 1)) return false;
    for (uint32_t k = 1; k < samples && k < info.bitsPerSample.count; ++k)
      if (info.bitsPerSample.values[k] != bits) return fail(ErrSubFormat);
  } else {
    info.kind = KindB;
    if (info.photometric > 1) return fail(ErrSubFormat);
    if (samples != 1) return fail(ErrSubFormat);
    info.colourSamples = 1;
  }
  if (info.kind == KindP && info.compression == CompJpeg) return fail(ErrBadFormat);
  // Fax coding gives white and black bytes, not map indexes: a palette picture so coded is not read.
  if (info.kind == KindP && info.compression == CompCcitt) return fail(ErrSubFormat);

  if (info.compression == CompJpeg &&
      (info.jpegQTables.count != samples || info.jpegDCTables.count != samples ||
       info.jpegACTables.count != samples))
    return fail(ErrJpegTables);

  // Image records hold 16-bit sizes; a larger image cannot be held at all.
  if (info.imageWidth > 0xFFFF || info.imageLength > 0xFFFF) return fail(ErrNoMemoryForImage);
  // Every row must come from some strip or tile: too few would leave rows never written.
  info.stripCount = info.stripByteCounts.count;
  const uint64_t needed = uint64_t(stripsPerPlane(info)) * unitsAcross(info) * planes(info);
  if (info.stripCount < needed || info.stripOffsets.count < needed) return fail(ErrBadFormat);
  info.stripCount = uint32_t(needed);
  bool longStrip = false;  // PackBits strips of 32 KB and more are read in pieces
  for (uint32_t i = 0; i < info.stripCount && info.compression == CompPackBits; ++i)
    longStrip = longStrip || info.stripByteCounts.values[i] >= kMaxCompressedStrip;
  info.units = info.tiled || info.compression == CompLzw || isDeflate(info.compression) || bits == 16 ||
               samples > info.colourSamples || (info.compression == CompPackBits && (samples > 1 || longStrip));
  return true;
}

// The fewest bytes a strip of `rows` rows can be coded in: what the decoder consumes at the
// least for them (uncompressed rows are read whole; a PackBits packet of two bytes fills at most
// 128, and a row may end early only within 128 bytes of its end; a CCITT row takes a byte at
// least and no code covers more than 1664 pixels in 6 bits; a JPEG block takes a DC and an
// end-of-block code of a bit at least; LZW and Deflate expand a byte to a bounded number).
uint64_t leastStripBytes(const TiffInfo& info, uint32_t rows, uint64_t width, uint32_t samples) {
  switch (info.compression) {
    case CompPackBits: {
      const uint64_t rowBytes = packedRowBytes(info, samples, width);
      const uint64_t filled = rowBytes > 128 ? rowBytes - 127 : 1;
      return rows * 2 * ((filled + 127) / 128);
    }
    case CompCcitt: {
      const uint64_t perRow = width * 6 / (1664 * 8);
      return rows * (perRow > 1 ? perRow : 1);
    }
    case CompJpeg: return (uint64_t(rows) + 7) / 8 * ((width + 7) / 8) * info.samplesPerPixel * 2 / 8;
    case CompLzw: return rows * packedRowBytes(info, samples, width) / kLzwMostPerByte;
    case CompDeflate:
    case CompDeflateOld: return rows * packedRowBytes(info, samples, width) / kDeflateMostPerByte;
    default: return rows * packedRowBytes(info, samples, width);
  }
}

// What the file can really hold, before an image is made for it: every strip or tile lies
// inside the file and can hold its rows, and they together fit the file (strips that share
// their bytes would let a small file claim gigabytes of rows). False with errorCode set.
bool checkStrips(TiffInfo& info) {
  const bool compressed = info.compression != CompNone;
  // The codings other than LZW, Deflate and PackBits in units are decoded from a strip held whole.
  const bool whole = compressed && info.compression != CompLzw && !isDeflate(info.compression) &&
                     !(info.compression == CompPackBits && info.units);
  if (whole)
    for (uint32_t i = 0; i < info.stripCount; ++i)
      if (info.stripByteCounts.values[i] >= kMaxCompressedStrip) return fail(ErrStripLength);
  const uint32_t across = unitsAcross(info);
  const uint32_t perPlane = stripsPerPlane(info) * across;
  const uint32_t samples = unitSamples(info);
  const uint64_t fileSize = info.file.size();
  uint64_t total = 0;
  for (uint32_t i = 0; i < info.stripCount; ++i) {
    const uint32_t first = (i % perPlane) / across * info.rowsPerStrip;
    uint32_t rows = info.rowsPerStrip < info.imageLength - first ? info.rowsPerStrip : info.imageLength - first;
    if (info.tiled) rows = info.tileLength;
    const uint64_t least = leastStripBytes(info, rows, unitWidth(info), samples);
    // Uncompressed rows are read whole whatever the byte count says.
    const uint64_t extent = compressed ? info.stripByteCounts.values[i] : least;
    if (info.stripOffsets.values[i] + extent > fileSize) return fail(ErrFileRead);
    if (compressed && extent < least) {
      switch (info.compression) {
        case CompPackBits: return fail(ErrPackbits);
        case CompCcitt: return fail(ErrCcitt);
        case CompJpeg: return fail(ErrJpegData);
        default: return fail(ErrBadFormat);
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
void expandRow(const TiffInfo& info, uint8_t* row, uint32_t packedBytes, uint32_t width) {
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
void expandRow(const TiffInfo& info, uint8_t* row, uint32_t packedBytes) {
  expandRow(info, row, packedBytes, info.imageWidth);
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

  // One plane's rows of a planar file: each row is visited once a plane, so it is read back.
  bool uncompressedPlane(uint32_t first, uint32_t rows, int plane) {
    const uint32_t packed = uint32_t(packedRowBytes(info, 1));
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = rowPointer(image, int(r));
      if (row == nullptr) return fail(ErrBadFormat);
      if (!info.file.read(buffer, packed)) return fail(ErrFileRead);
      for (uint32_t x = 0; x < info.imageWidth; ++x) row[3 * x + plane] = buffer[x];
      markRowsDirty(image);
      // The last plane completes the pixels; YCbCr converts only then.
      if (plane == 2 && info.kind == KindY) ycbcrToRgbRow(row, int(info.imageWidth));
      if (!step(1)) return false;
    }
    return true;
  }

  // Interleaved rows, down the whole image: a band of rows at a time is filled in place in the
  // image's window (never read first), with one file read for each strip the band meets when
  // the rows are stored as wide as the image holds them, else one read a row, expanded in place.
  bool uncompressedRows() {
    const uint32_t packed = uint32_t(packedRowBytes(info, info.samplesPerPixel));
    const uint32_t rowBytes = image->rowBytes;
    const bool asStored = packed == rowBytes;
    const bool converted = info.kind == KindY || storedInverted(info);
    const uint32_t band = rowBytes < kMaxWindowBytes / 2 ? kMaxWindowBytes / 2 / rowBytes : 1;
    const uint32_t perStrip = info.rowsPerStrip;
    for (uint32_t r = 0; r < info.imageLength;) {
      const uint32_t count = band < info.imageLength - r ? band : info.imageLength - r;
      uint8_t* rows = fillRowsPointer(image, int(r), int(count));
      if (rows == nullptr) return fail(ErrBadFormat);
      for (uint32_t k = 0; k < count;) {
        const uint32_t y = r + k;
        const uint32_t within = y % perStrip;
        uint32_t n = 1;
        if (asStored) n = count - k < perStrip - within ? count - k : perStrip - within;
        uint8_t* out = rows + k * rowBytes;
        if (!info.file.seek(info.stripOffsets.values[y / perStrip] + within * packed) ||
            !info.file.read(out, n * packed))
          return fail(ErrFileRead);
        if (!asStored || converted)
          for (uint32_t j = 0; j < n; ++j) expandRow(info, out + j * rowBytes, packed);
        k += n;
      }
      for (uint32_t k = 0; k < count; ++k)
        if (!step(1)) return false;  // a step a row, as every reader gives them
      r += count;
    }
    return true;
  }

  bool packBits(uint32_t first, uint32_t rows, uint32_t length) {
    const uint32_t packed = uint32_t(packedRowBytes(info, 1));
    uint32_t position = 0;
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = fillRowPointer(image, int(r));
      if (row == nullptr) return fail(ErrPackbits);
      const bool ok = packBitsDecodeRow(buffer, length, position, row, packed);
      if (!ok) return fail(ErrPackbits);
      expandRow(info, row, packed);
      if (!step(1)) return false;
    }
    return true;
  }

  bool ccitt(uint32_t first, uint32_t rows, uint32_t length) {
    uint32_t position = 0;
    for (uint32_t r = first; r < first + rows; ++r) {
      uint8_t* row = fillRowPointer(image, int(r));
      if (row == nullptr) return fail(ErrCcitt);
      const bool ok = ccittDecodeRow(white, black, buffer, length, position, row, info.imageWidth);
      if (!ok) return fail(ErrCcitt);
      if (storedInverted(info)) invertRow(row, info.imageWidth);
      if (!step(1)) return false;
    }
    return true;
  }

  bool jpeg(uint32_t first, uint32_t rows, uint32_t length) {
    const uint32_t components = info.samplesPerPixel;
    const uint32_t width = info.imageWidth;
    uint8_t* pixels = fillRowsPointer(image, int(first), int(rows));
    if (pixels == nullptr) return fail(ErrNoMemoryForImage);
    const uint32_t stride = image->rowBytes;
    resetEntropy(buffer, length);
    uint8_t block[64];
    for (uint32_t by = 0; by < rows; by += 8) {
      for (uint32_t bx = 0; bx < width; bx += 8) {
        for (uint32_t c = 0; c < components; ++c) {
          if (!decodeBlockSamples(int(c), block, 8)) return fail(ErrJpegData);
          for (uint32_t y = 0; y < 8 && by + y < rows; ++y) {
            uint8_t* out = pixels + (by + y) * stride + bx * components + c;
            for (uint32_t x = 0; x < 8 && bx + x < width; ++x) out[x * components] = block[8 * y + x];
          }
        }
      }
    }
    if (components == 3)
      for (uint32_t y = 0; y < rows; ++y) ycbcrToRgbRow(pixels + y * stride, int(width));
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
    if (!compressed && !planar) return uncompressedRows();
    for (uint32_t i = 0; i < info.stripCount; ++i) {
      const uint32_t first = (i % perPlane) * info.rowsPerStrip;
      uint32_t rows = info.rowsPerStrip;
      if (rows > info.imageLength - first) rows = info.imageLength - first;
      if (!info.file.seek(info.stripOffsets.values[i])) return fail(ErrFileRead);
      const uint32_t length = info.stripByteCounts.values[i];
      if (compressed && !info.file.read(buffer, length)) return fail(ErrFileRead);
      bool ok = false;
      switch (info.compression) {
        case CompNone: ok = uncompressedPlane(first, rows, int(i / perPlane)); break;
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

voidpf zlibAlloc(voidpf, uInt items, uInt size) { return farAlloc(items, size); }
void zlibFree(voidpf, voidpf block) { farFree(block); }

// Colours stored multiplied by their alpha are divided back, as the overlay byte is a plain
// alpha; a transparent pixel has no colour left.
void unassociate(uint8_t* pixels, uint32_t count, uint32_t bytes) {
  for (uint32_t x = 0; x < count; ++x) {
    uint8_t* p = pixels + x * bytes;
    const uint32_t alpha = p[bytes - 1];
    if (alpha == 255) continue;
    for (uint32_t c = 0; c + 1 < bytes; ++c) {
      const uint32_t v = alpha == 0 ? 0 : uint32_t(p[c]) * 255 / alpha;
      p[c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

// The decoding of strips or tiles of any coding, row by row (see the top of this file).
struct UnitReader {
  TiffInfo& info;
  Image* image;
  StripInput input;
  TiffLzw lzw;
  z_stream zip{};
  bool zipReady = false, zipEnded = false;
  int held = -1;              // a PackBits run that ended the last row, for the next one
  uint8_t* coded = nullptr;   // one row of the unit as stored
  uint8_t* pixels = nullptr;  // the same row expanded to image pixels
  uint32_t rowBytes = 0;

  UnitReader(TiffInfo& i, Image* im) : info(i), image(im) {}
  ~UnitReader() {
    if (zipReady) inflateEnd(&zip);
    farFree(coded);
    farFree(pixels);
  }

  // Data that ends early or codes that make no sense: the file is damaged (or unreadable).
  bool damaged() { return fail(input.failed() ? ErrFileRead : ErrBadFormat); }

  bool begin(uint32_t offset, uint32_t length) {
    switch (info.compression) {
      case CompNone:
        if (!info.file.seek(offset)) return fail(ErrFileRead);
        return true;
      case CompPackBits:
        held = -1;
        if (!input.begin(info.file, offset, length)) return fail(ErrFileRead);
        return true;
      case CompLzw:
        if (!input.begin(info.file, offset, length)) return fail(ErrFileRead);
        switch (lzw.begin(input)) {
          case LzwOk: return true;
          case LzwOldStyle: return fail(ErrSubFormat);
          case LzwNoMemory: return fail(ErrNoMemoryForImage);
          default: return damaged();
        }
      default:
        if (!input.begin(info.file, offset, length)) return fail(ErrFileRead);
        if (inflateReset(&zip) != Z_OK) return fail(ErrNoMemoryForImage);
        zip.avail_in = 0;
        zipEnded = false;
        return true;
    }
  }

  // Inflates exactly one row: never more than the rows ask for, whatever the stream holds.
  bool inflateRow(uint8_t* out) {
    zip.next_out = out;
    zip.avail_out = rowBytes;
    while (zip.avail_out > 0) {
      if (zipEnded) return damaged();
      if (zip.avail_in == 0) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!input.next(data, length)) return damaged();
        zip.next_in = const_cast<Bytef*>(data);
        zip.avail_in = length;
      }
      const int result = inflate(&zip, Z_NO_FLUSH);
      if (result == Z_STREAM_END) zipEnded = true;
      else if (result == Z_MEM_ERROR) return fail(ErrNoMemoryForImage);
      else if (result != Z_OK && (result != Z_BUF_ERROR || zip.avail_in > 0)) return damaged();
    }
    return true;
  }

  // One PackBits row from the strip's pieces, as packBitsDecodeRow does it from a whole strip:
  // a run that would overrun the row ends it (the rest 0) and starts the next one.
  bool packBitsRow(uint8_t* out) {
    uint32_t filled = 0;
    while (filled < rowBytes) {
      const int control = held >= 0 ? held : input.byte();
      held = -1;
      if (control < 0) return fail(input.failed() ? ErrFileRead : ErrPackbits);
      if (control == 128) continue;
      const uint32_t run = control > 128 ? 257u - uint32_t(control) : uint32_t(control) + 1;
      if (filled + run > rowBytes) {
        held = control;
        break;
      }
      if (control > 128) {
        const int value = input.byte();
        if (value < 0) return fail(input.failed() ? ErrFileRead : ErrPackbits);
        std::memset(out + filled, value, run);
      } else {
        for (uint32_t k = 0; k < run; ++k) {
          const int value = input.byte();
          if (value < 0) return fail(input.failed() ? ErrFileRead : ErrPackbits);
          out[filled + k] = uint8_t(value);
        }
      }
      filled += run;
    }
    if (filled < rowBytes) {
      if (filled == 0) return fail(ErrPackbits);  // a run too long for any row: no progress
      std::memset(out + filled, 0, rowBytes - filled);
    }
    return true;
  }

  bool readRow(uint8_t* out) {
    switch (info.compression) {
      case CompNone: return info.file.read(out, rowBytes) || fail(ErrFileRead);
      case CompPackBits: return packBitsRow(out);
      case CompLzw: {
        const LzwResult result = lzw.read(out, rowBytes);
        return result == LzwOk || damaged();
      }
      default: return inflateRow(out);
    }
  }

  // Horizontal differencing: each sample was stored as its difference from the one before.
  void undoPredictor(uint8_t* row, uint32_t width, uint32_t samples) const {
    const uint32_t n = width * samples;
    if (info.bitsPerSample.values[0] == 8) {
      for (uint32_t k = samples; k < n; ++k) row[k] = uint8_t(row[k] + row[k - samples]);
      return;
    }
    for (uint32_t k = samples; k < n; ++k) {
      const uint16_t v = uint16_t(word16(info, row + 2 * k) + word16(info, row + 2 * (k - samples)));
      if (info.bigEndian) {
        row[2 * k] = uint8_t(v >> 8);
        row[2 * k + 1] = uint8_t(v);
      } else {
        row[2 * k] = uint8_t(v);
        row[2 * k + 1] = uint8_t(v >> 8);
      }
    }
  }

  // Sample k of a stored row as a byte: 16-bit samples are rounded to the nearest level.
  uint8_t sample(const uint8_t* row, uint32_t k) const {
    if (info.bitsPerSample.values[0] == 8) return row[k];
    return uint8_t((uint32_t(word16(info, row + 2 * k)) * 255 + 32767) / 65535);
  }

  // A stored row of `width` pixels (of one plane, or all samples) into `visible` image pixels.
  void store(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t visible, int plane) {
    const uint32_t bytes = image->bytesPerPixel;
    const bool inverted = storedInverted(info);
    if (plane >= 0) {
      const uint32_t p = uint32_t(plane);
      const bool alpha = int32_t(p) == info.alphaSample;
      if (p >= info.colourSamples && !alpha) return;  // a sample of no use here
      const uint32_t at = alpha ? bytes - 1 : p;
      for (uint32_t x = 0; x < visible; ++x) out[x * bytes + at] = sample(in, x);
      if (p == 0 && inverted)
        for (uint32_t x = 0; x < visible; ++x) out[x * bytes] = uint8_t(~out[x * bytes]);
      if (alpha && info.associatedAlpha) unassociate(out, visible, bytes);
      if (info.kind == KindY && p == 2) ycbcrToRgbRow(out, int(visible));
      return;
    }
    if (info.bitsPerSample.values[0] < 8 || info.kind == KindP) {
      std::memcpy(pixels, in, rowBytes);
      expandRow(info, pixels, rowBytes, width);
      std::memcpy(out, pixels, visible * bytes);
      return;
    }
    const uint32_t samples = info.samplesPerPixel;
    for (uint32_t x = 0; x < visible; ++x) {
      uint8_t* p = out + x * bytes;
      for (uint32_t c = 0; c < info.colourSamples; ++c) p[c] = sample(in, x * samples + c);
      if (info.alphaSample >= 0) p[bytes - 1] = sample(in, x * samples + uint32_t(info.alphaSample));
    }
    if (info.kind == KindY) ycbcrToRgbRow(out, int(visible));
    if (inverted)
      for (uint32_t x = 0; x < visible; ++x) out[x * bytes] = uint8_t(~out[x * bytes]);
    if (info.associatedAlpha && info.alphaSample >= 0) unassociate(out, visible, bytes);
  }

  bool run() {
    const uint32_t across = unitsAcross(info);
    const uint32_t perPlane = stripsPerPlane(info) * across;
    const uint32_t width = unitWidth(info);
    const uint32_t samples = unitSamples(info);
    const uint64_t wanted = packedRowBytes(info, samples, width);
    const uint64_t expanded = uint64_t(width) * image->bytesPerPixel;
    if (wanted > 0xFFFFFF || expanded > 0xFFFFFF) return fail(ErrNoMemoryForImage);
    rowBytes = uint32_t(wanted);
    coded = static_cast<uint8_t*>(farAlloc(rowBytes, 1));
    pixels = static_cast<uint8_t*>(farAlloc(uint32_t(expanded), 1));
    if (coded == nullptr || pixels == nullptr) return fail(ErrNoMemoryForImage);
    switch (info.compression) {
      case CompNone: break;
      case CompPackBits:
        if (!input.allocate()) return fail(ErrPackbits);
        break;
      case CompLzw:
        if (!input.allocate() || !lzw.allocate()) return fail(ErrNoMemoryForImage);
        break;
      default:
        if (!input.allocate()) return fail(ErrNoMemoryForImage);
        zip.zalloc = zlibAlloc;
        zip.zfree = zlibFree;
        zip.opaque = nullptr;
        if (inflateInit(&zip) != Z_OK) return fail(ErrNoMemoryForImage);
        zipReady = true;
        break;
    }
    const bool predicted = info.predictor == 2 && (info.compression == CompLzw || isDeflate(info.compression));
    const bool whole = !info.tiled && info.planarConfiguration != 2;
    const uint64_t total = uint64_t(info.imageLength) * across * planes(info);
    progressStart(int32_t(total > 0x7FFFFFFF ? 0x7FFFFFFF : total));
    for (uint32_t i = 0; i < info.stripCount; ++i) {
      const int plane = info.planarConfiguration == 2 ? int(i / perPlane) : -1;
      const uint32_t j = i % perPlane;
      const uint32_t y0 = j / across * info.rowsPerStrip;
      const uint32_t x0 = j % across * width;
      const uint32_t rows = info.rowsPerStrip < info.imageLength - y0 ? info.rowsPerStrip : info.imageLength - y0;
      const uint32_t visible = width < info.imageWidth - x0 ? width : info.imageWidth - x0;
      if (!begin(info.stripOffsets.values[i], info.stripByteCounts.values[i])) return false;
      for (uint32_t r = 0; r < rows; ++r) {
        if (!readRow(coded)) return false;
        if (predicted) undoPredictor(coded, width, samples);
        // A strip of all samples writes whole rows, in order: they are filled, never read first.
        uint8_t* row = whole ? fillRowPointer(image, int(y0 + r)) : rowPointer(image, int(y0 + r));
        if (row == nullptr) return fail(ErrNoMemoryForImage);
        store(coded, row + uint64_t(x0) * image->bytesPerPixel, width, visible, plane);
        markRowsDirty(image);
        if (progressStep(1)) return fail(ErrAborted);
      }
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
    const bool alpha = info->alphaSample >= 0;
    const int type = info->kind == KindB || info->kind == KindG ? (alpha ? GreyOverlay : Grey)
                                                                : (alpha ? ColourOverlay : Colour);
    image = createImage(0, 0, int(info->imageLength), int(info->imageWidth), type);
    ok = image != nullptr || fail(ErrNoMemoryForImage);
  }
  if (ok && info->units) {
    UnitReader reader(*info, image);
    ok = reader.run();
  } else if (ok) {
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
