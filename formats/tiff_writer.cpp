// writeTiff: header, strips from offset 8, the strip arrays, the JPEG tables, the resolutions and
// the directory. The output file is written front to back only (it may not be seeked), so the
// byte counts of compressed strips are found by encoding them once before the real write; the
// encodings are deterministic, and uncompressed counts follow from the size alone.
#include "formats/tiff_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/ccitt.h"
#include "formats/jpeg_encoder.h"
#include "formats/jpeg_tables.h"
#include "formats/safe_output.h"
#include "formats/save_settings.h"
#include "formats/tiff_reader.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

namespace {

constexpr uint32_t kBilevelBufferBytes = 16384;
constexpr uint32_t kJpegBufferBytes = 32768;
constexpr uint32_t kStripTarget = 8192;
constexpr uint32_t kJpegStripLimit = 64000;
// Per component: quantisation table (64), DC counts and values (16 + 17), AC (16 + 256).
constexpr uint32_t kQuantBytes = 64, kDcBytes = 33, kAcBytes = 272;
constexpr uint32_t kComponentTableBytes = kQuantBytes + kDcBytes + kAcBytes;

enum FieldType : uint16_t { TypeShort = 3, TypeLong = 4, TypeRational = 5 };

// MSB-first bit packing into a bounded buffer, for the CCITT rows.
class BitPacker {
 public:
  BitPacker(uint8_t* out, uint32_t capacity, uint32_t& position)
      : out_(out), capacity_(capacity), position_(position) {}
  bool put(uint32_t bits, int count) {
    accumulator_ = (accumulator_ << count) | bits;
    held_ += count;
    while (held_ >= 8) {
      held_ -= 8;
      if (!emit(uint8_t(accumulator_ >> held_))) return false;
    }
    accumulator_ &= (1u << held_) - 1;
    return true;
  }
  bool finishRow() { return held_ == 0 || put(0, 8 - held_); }

 private:
  bool emit(uint8_t b) {
    if (position_ >= capacity_) return false;
    out_[position_++] = b;
    return true;
  }
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t& position_;
  uint32_t accumulator_ = 0;
  int held_ = 0;
};

bool putRun(BitPacker& bits, bool black, uint32_t run) {
  while (run >= kCcittMaxMakeUp + 64) {
    const CcittCode* code = ccittCodeFor(black, kCcittMaxMakeUp);
    if (!bits.put(code->bits, code->length)) return false;
    run -= kCcittMaxMakeUp;
  }
  if (run >= 64) {
    const CcittCode* code = ccittCodeFor(black, run / 64 * 64);
    if (!bits.put(code->bits, code->length)) return false;
    run %= 64;
  }
  const CcittCode* code = ccittCodeFor(black, run);
  return bits.put(code->bits, code->length);
}

// Everything one write needs; the buffers are owned and freed by release().
struct TiffJob {
  Image* image = nullptr;
  uint32_t width = 0, height = 0, samples = 1;
  int32_t compression = TiffNone;
  bool bilevel = false;
  uint32_t rowsPerStrip = 0, strips = 0;
  uint32_t* counts = nullptr;  // byte count of each strip (offsets follow from them)
  uint32_t singleCount = 0;
  uint8_t* work = nullptr;     // packed strip (PackBits, CCITT) or entropy data (JPEG)
  uint32_t workBytes = 0;
  uint8_t* packedRow = nullptr;
  uint8_t* planes = nullptr;   // one band of 8 rows for JPEG
  uint32_t planeStride = 0;

  uint32_t stripRows(uint32_t i) const {
    const uint32_t rest = height - i * rowsPerStrip;
    return std::min(rest, rowsPerStrip);
  }
  uint32_t& count(uint32_t i) { return strips == 1 ? singleCount : counts[i]; }
  void release() {
    farFree(counts);
    farFree(work);
    farFree(packedRow);
    farFree(planes);
    counts = nullptr;
    work = packedRow = planes = nullptr;
  }
};

// Encodes compressed strip i into job.work; its length in `length`. False with errorCode set.
bool encodeStrip(TiffJob& job, uint32_t i, uint32_t& length) {
  const uint32_t top = i * job.rowsPerStrip, rows = job.stripRows(i);
  length = 0;
  if (job.compression == TiffJpeg) {
    const uint8_t* block = lockBlock(job.image, int(top), 0, int(rows), int(job.width));
    if (block == nullptr) {
      errorCode = ErrAssertion;
      return false;
    }
    const uint32_t rowStride = job.width * job.samples;
    // The reader refuses a compressed strip of 32768 bytes or more, so one byte stays unused.
    startEntropyOutput(job.work, job.workBytes - 1);
    const int blocks = int((job.width + 7) / 8);
    for (uint32_t r = 0; r < rows && !entropyOverflowed(); r += 8) {
      bandToPlanes(block + r * rowStride, rowStride, int(job.samples), int(job.width),
                   int(std::min<uint32_t>(8, rows - r)), job.planes, job.planeStride);
      encodeBand(job.planes, job.planeStride, int(job.samples), blocks);
    }
    fillLastByte();
    // The strip is read back whole into a buffer of this size: it must fit.
    if (entropyOverflowed()) {
      errorCode = ErrFileWrite;
      return false;
    }
    length = entropyBytes();
    return true;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = rowPointer(job.image, int(top + r));
    if (row == nullptr) {
      errorCode = ErrAssertion;
      return false;
    }
    bool fits;
    if (job.compression == TiffPackBits) {
      const uint32_t m = packBits1(job.packedRow, row, job.width);
      fits = packBitsEncodeRow(job.packedRow, m, job.work, job.workBytes, length);
    } else {
      fits = ccittEncodeRow(row, job.width, job.work, job.workBytes, length);
    }
    if (!fits) {
      errorCode = ErrFileWrite;
      return false;
    }
  }
  return true;
}

// Strips first .. first + count - 1 written straight from the image's rows.
bool writeRawStrips(TiffJob& job, SafeOutput& out, uint32_t first, uint32_t count) {
  const uint32_t top = first * job.rowsPerStrip;
  const uint32_t rows = std::min(job.height - top, count * job.rowsPerStrip);
  const uint32_t rowBytes = job.width * job.samples;
  if (uint64_t(rows) * rowBytes <= kMaxWindowBytes) {
    const uint8_t* block = rowsPointer(job.image, int(top), int(rows));
    if (block == nullptr) {
      errorCode = ErrAssertion;
      return false;
    }
    return out.write(block, rows * rowBytes);
  }
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = rowPointer(job.image, int(top + r));
    if (row == nullptr) {
      errorCode = ErrAssertion;
      return false;
    }
    if (!out.write(row, rowBytes)) return false;
  }
  return true;
}

// Writes a run of 32-bit values produced by value(k), k < n, through a small buffer.
template <typename Value>
bool writeLongs(SafeOutput& out, uint32_t n, Value value) {
  uint8_t buffer[1024];
  uint32_t held = 0;
  for (uint32_t k = 0; k < n; ++k) {
    put32(buffer + held, value(k));
    held += 4;
    if (held == sizeof buffer) {
      if (!out.write(buffer, held)) return false;
      held = 0;
    }
  }
  return out.write(buffer, held);
}

// Where the parts after the strips go.
struct Layout {
  uint32_t dataEnd = 0;   // end of the last strip
  uint32_t arrays = 0;    // strip offsets, then strip counts (two or more strips)
  uint32_t tables = 0;    // JPEG tables, kComponentTableBytes per component
  uint32_t tableArrays = 0;  // three components: offsets of the Q, DC, AC tables
  uint32_t resolution = 0;
  uint32_t directory = 0;
};

// False (code 2) when the file would pass 4 GB, which TIFF offsets cannot address.
bool planLayout(TiffJob& job, Layout& layout) {
  uint64_t pos = 8;
  for (uint32_t i = 0; i < job.strips; ++i) pos += job.count(i);
  layout.dataEnd = uint32_t(pos);
  pos += pos & 1;
  if (job.strips >= 2) {
    layout.arrays = uint32_t(pos);
    pos += 8ull * job.strips;
  }
  if (job.compression == TiffJpeg) {
    layout.tables = uint32_t(pos);
    pos += uint64_t(kComponentTableBytes) * job.samples;
    pos += pos & 1;  // keeps the LONG arrays and the directory on word boundaries
    if (job.samples == 3) {
      layout.tableArrays = uint32_t(pos);
      pos += 36;
    }
  }
  layout.resolution = uint32_t(pos);
  pos += 16;
  layout.directory = uint32_t(pos);
  pos += 2 + 17 * 12 + 4;
  if (pos > 0xFFFFFFFFull) {
    errorCode = ErrFileWrite;
    return false;
  }
  return true;
}

bool writeTail(TiffJob& job, SafeOutput& out, const Layout& layout) {
  static const uint8_t zero = 0;
  if ((layout.dataEnd & 1) && !out.write(&zero, 1)) return false;
  if (job.strips >= 2) {
    uint32_t offset = 8;
    if (!writeLongs(out, job.strips, [&](uint32_t k) {
          const uint32_t here = offset;
          offset += job.counts[k];
          return here;
        }))
      return false;
    if (!writeLongs(out, job.strips, [&](uint32_t k) { return job.counts[k]; })) return false;
  }
  const bool jpeg = job.compression == TiffJpeg;
  if (jpeg) {
    for (uint32_t i = 0; i < job.samples; ++i) {
      uint8_t t[kComponentTableBytes] = {};
      // In zigzag order, as a quantisation table is stored everywhere in JPEG data.
      for (uint32_t k = 0; k < kQuantBytes; ++k) t[k] = jpegTables.quantTable[i][zigzagToNatural[k]];
      std::memcpy(t + kQuantBytes, jpegTables.dcTable[i]->bits + 1, 16);
      std::memcpy(t + kQuantBytes + 16, jpegTables.dcTable[i]->huffVal, 17);
      std::memcpy(t + kQuantBytes + kDcBytes, jpegTables.acTable[i]->bits + 1, 16);
      std::memcpy(t + kQuantBytes + kDcBytes + 16, jpegTables.acTable[i]->huffVal, 256);
      if (!out.write(t, kComponentTableBytes)) return false;
    }
    if (((layout.tables + kComponentTableBytes * job.samples) & 1) && !out.write(&zero, 1)) return false;
    if (job.samples == 3) {
      uint8_t arrays[36];
      for (uint32_t kind = 0; kind < 3; ++kind)
        for (uint32_t i = 0; i < 3; ++i) {
          const uint32_t within = kind == 0 ? 0 : kind == 1 ? kQuantBytes : kQuantBytes + kDcBytes;
          put32(arrays + 12 * kind + 4 * i, layout.tables + i * kComponentTableBytes + within);
        }
      if (!out.write(arrays, sizeof arrays)) return false;
    }
  }
  uint8_t resolution[16];
  for (int k = 0; k < 2; ++k) {
    put32(resolution + 8 * k, 300);
    put32(resolution + 8 * k + 4, 1);
  }
  if (!out.write(resolution, sizeof resolution)) return false;

  uint8_t directory[2 + 18 * 12 + 4] = {};
  uint32_t entries = 0;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    uint8_t* e = directory + 2 + 12 * entries++;
    put16(e, tag);
    put16(e + 2, type);
    put32(e + 4, count);
    if (type == TypeShort && count == 1) put16(e + 8, value);  // the upper two bytes stay 0
    else put32(e + 8, value);  // a LONG, an offset, or two SHORTs (the first in the low half)
  };
  const uint32_t photometric = job.samples == 3 ? (jpeg ? 6 : 2)
                               // CCITT white runs are 0 bits: white is zero
                               : job.compression == TiffCcitt ? 0 : 1;
  entry(254, TypeLong, 1, 0);
  entry(256, TypeShort, 1, job.width);
  entry(257, TypeShort, 1, job.height);
  entry(258, TypeShort, 1, job.bilevel ? 1 : 8);
  entry(259, TypeShort, 1, uint32_t(job.compression));
  entry(262, TypeShort, 1, photometric);
  entry(273, TypeLong, job.strips, job.strips == 1 ? 8 : layout.arrays);
  entry(277, TypeShort, 1, job.samples);
  entry(278, TypeLong, 1, job.rowsPerStrip);
  entry(279, TypeLong, job.strips, job.strips == 1 ? job.singleCount : layout.arrays + 4 * job.strips);
  entry(282, TypeRational, 1, layout.resolution);
  entry(283, TypeRational, 1, layout.resolution + 8);
  entry(296, TypeShort, 1, 2);  // inches
  if (jpeg) {
    entry(512, TypeShort, 1, 1);  // baseline sequential
    const bool one = job.samples == 1;
    entry(519, TypeLong, job.samples, one ? layout.tables : layout.tableArrays);
    entry(520, TypeLong, job.samples, one ? layout.tables + kQuantBytes : layout.tableArrays + 12);
    entry(521, TypeLong, job.samples, one ? layout.tables + kQuantBytes + kDcBytes : layout.tableArrays + 24);
    // Our colour strips sample every component 1 x 1; readers assume 2 x 2 unless told.
    if (!one) entry(530, TypeShort, 2, 1 | 1u << 16);
  }
  put16(directory, entries);
  return out.write(directory, 2 + 12 * entries + 4);
}

// The checks and allocations before the file is made; false with errorCode set.
bool prepare(TiffJob& job) {
  Image* image = job.image;
  if (image == nullptr || (image->type != Grey && image->type != Colour) || image->width == 0 ||
      image->height == 0) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  job.width = image->width;
  job.height = image->height;
  job.samples = image->type == Colour ? 3 : 1;
  job.compression = tiffCompression;
  const bool packed = job.compression == TiffPackBits || job.compression == TiffCcitt;
  if (image->type == Grey && packed) {
    job.bilevel = true;
    job.workBytes = kBilevelBufferBytes;
    job.work = static_cast<uint8_t*>(farAlloc(job.workBytes, 1));
    job.packedRow = static_cast<uint8_t*>(farAlloc((job.width + 7) / 8, 1));
    if (job.work == nullptr || job.packedRow == nullptr) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
  } else if (job.compression != TiffNone && job.compression != TiffJpeg) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  const bool jpeg = job.compression == TiffJpeg;
  if (!tiffStripLayout(job.width, job.height, job.samples, jpeg, job.rowsPerStrip, job.strips))
    return false;
  if (jpeg) {
    if (!setupEncoderTables()) return false;
    for (int i = 0; i < 3; ++i) {
      jpegTables.componentQuant[i] = uint8_t(i);
      jpegTables.componentDc[i] = uint8_t(i);
      jpegTables.componentAc[i] = uint8_t(i);
    }
    job.workBytes = kJpegBufferBytes;
    job.work = static_cast<uint8_t*>(farAlloc(job.workBytes, 1));
    job.planeStride = (job.width + 7) & ~7u;
    job.planes = static_cast<uint8_t*>(farAlloc(8 * job.planeStride * job.samples, 1));
    if (job.work == nullptr || job.planes == nullptr) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
  }
  if (job.strips >= 2) {
    job.counts = static_cast<uint32_t*>(farAlloc(job.strips, sizeof(uint32_t)));
    if (job.counts == nullptr) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
  }
  return true;
}

enum WriteResult { WriteDone, WriteFailed, WriteAborted };

WriteResult writeFile(TiffJob& job, SafeOutput& out, const char* path) {
  const bool raw = job.compression == TiffNone;
  for (uint32_t i = 0; i < job.strips; ++i) {
    uint32_t length = job.stripRows(i) * job.width * job.samples;
    if (!raw && !encodeStrip(job, i, length)) return WriteFailed;
    job.count(i) = length;
  }
  Layout layout;
  if (!planLayout(job, layout)) return WriteFailed;
  uint8_t header[8] = {'I', 'I'};
  put16(header + 2, 42);
  put32(header + 4, layout.directory);
  if (!out.create(path) || !out.write(header, sizeof header)) return WriteFailed;
  progressStart(int32_t(job.height));
  // Uncompressed strips lie back to back in the file as in the image, so as many as the row
  // window holds go out in one write.
  const uint64_t stripBytes = uint64_t(job.rowsPerStrip) * job.width * job.samples;
  const uint32_t group = raw ? uint32_t(std::max<uint64_t>(1, kMaxWindowBytes / stripBytes)) : 1;
  for (uint32_t i = 0; i < job.strips; ++i) {
    if (raw) {
      if (i % group == 0 && !writeRawStrips(job, out, i, std::min(group, job.strips - i))) return WriteFailed;
    } else {
      uint32_t length = 0;
      if (!encodeStrip(job, i, length)) return WriteFailed;
      if (length != job.count(i)) {  // the image changed under us: never write a wrong directory
        errorCode = ErrAssertion;
        return WriteFailed;
      }
      if (!out.write(job.work, length)) return WriteFailed;
    }
    if (progressStep(int32_t(job.rowsPerStrip))) return WriteAborted;
  }
  return writeTail(job, out, layout) ? WriteDone : WriteFailed;
}

}  // namespace

bool tiffStripLayout(uint32_t width, uint32_t height, uint32_t samples, bool jpeg,
                     uint32_t& rowsPerStrip, uint32_t& strips) {
  uint32_t rows = kStripTarget / (width * samples);
  if (jpeg) {
    while (rows < 8 && width * (rows + 1) * samples < kJpegStripLimit) ++rows;
    if (rows < 8) {
      errorCode = ErrTooWideForJpegInTiff;
      return false;
    }
    rows &= ~7u;
  }
  // A row wider than 8192 bytes still makes a strip of one row.
  rows = std::max<uint32_t>(rows, 1);
  strips = (height + rows - 1) / rows;
  if (strips <= 1) {
    strips = 1;
    rows = height;
  }
  rowsPerStrip = rows;
  return true;
}

bool packBitsEncodeRow(const uint8_t* row, uint32_t m, uint8_t* out, uint32_t capacity,
                       uint32_t& position) {
  auto emit = [&](uint8_t b) {
    if (position >= capacity) return false;
    out[position++] = b;
    return true;
  };
  if (m == 0) return true;
  if (m == 1) return emit(0) && emit(row[0]);
  if (m == 2) {
    if (row[0] != row[1]) return emit(1) && emit(row[0]) && emit(row[1]);
    return emit(255) && emit(row[0]);
  }
  uint32_t pos = 0;
  while (pos < m) {
    const uint32_t left = m - pos;
    const uint32_t most = std::min<uint32_t>(128, left);
    if (left == 1) return emit(0) && emit(row[pos]);
    if (row[pos] == row[pos + 1]) {
      uint32_t run = 2;
      while (run < most && row[pos + run] == row[pos]) ++run;
      if (!emit(uint8_t(257 - run)) || !emit(row[pos])) return false;
      pos += run;
    } else {
      // The stretch reaches up to and including the byte that starts the next equal pair.
      uint32_t length = 1;
      while (length < most) {
        const uint32_t j = pos + length;
        ++length;
        if (j + 1 < m && row[j] == row[j + 1]) break;
      }
      if (!emit(uint8_t(length - 1))) return false;
      for (uint32_t k = 0; k < length; ++k)
        if (!emit(row[pos + k])) return false;
      pos += length;
    }
  }
  return true;
}

bool ccittEncodeRow(const uint8_t* row, uint32_t width, uint8_t* out, uint32_t capacity,
                    uint32_t& position) {
  BitPacker bits(out, capacity, position);
  bool black = false;
  uint32_t x = 0;
  while (x < width) {
    uint32_t run = 0;
    while (x + run < width && (row[x + run] < 128) == black) ++run;
    if (!putRun(bits, black, run)) return false;  // a black first pixel gives a white run of 0
    x += run;
    black = !black;
  }
  return bits.finishRow();
}

int writeTiff(Image* image, const char* path) {
  TiffJob job;
  job.image = image;
  SafeOutput out;
  WriteResult result = WriteFailed;
  if (prepare(job)) result = writeFile(job, out, path);
  if (image != nullptr) flushImage(image);
  job.release();
  if (job.compression == TiffJpeg) freeJpegTables();
  if (result == WriteDone && out.commit()) {
    errorCode = ErrUnspecified;
    return 1;
  }
  out.abandon();
  if (result == WriteAborted) {
    errorCode = ErrAborted;
    return 1;
  }
  return 0;
}
