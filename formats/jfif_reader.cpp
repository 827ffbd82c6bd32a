// The JFIF reader: the marker walk (SOI, APP0 "JFIF", tables, SOF0, SOS, the scan, EOI) and the
// scan decode. The scan is decoded one band of MCUs at a time into per-component sample planes
// in conventional memory and then written into the image rows, upsampling chroma by repetition
// and converting YCbCr to RGB on the way.
#include "formats/jfif_reader.h"

#include <cstring>

#include "formats/file_source.h"
#include "formats/jpeg_decoder.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "store/image.h"

namespace {

constexpr int kSOF0 = 192, kDHT = 196, kDAC = 204, kSOI = 216, kEOI = 217, kSOS = 218,
              kDQT = 219, kDRI = 221, kAPP0 = 224, kCOM = 254;
constexpr uint32_t kEntropyBufferBytes = 16384;
// The buffer is compacted and topped up once this much of it has been used, so that every MCU
// starts with at least kEntropyBufferBytes - kCompactAfter bytes (or the rest of the file).
constexpr uint32_t kCompactAfter = 4096;


struct Component {
  uint8_t id = 0, h = 1, v = 1, quant = 0;
};

struct Reader {
  FileSource file;
  uint8_t* segment = nullptr;  // data of the last segment read (its length less 2)
  uint32_t segmentLength = 0;
  int marker = 0;

  int precision = 0, width = 0, height = 0, count = 0;
  Component comp[3];

  uint8_t* entropy = nullptr;   // kEntropyBufferBytes
  uint32_t entropyLength = 0;   // valid bytes in it
  uint8_t* band = nullptr;      // the sample planes of one band of MCUs
  Image* image = nullptr;

  ~Reader() {
    farFree(segment);
    farFree(entropy);
    farFree(band);
    destroyImage(image);
    freeJpegTables();
  }
};

// Reads one marker and, for those that carry one, its segment. False for a marker outside the
// list, a first byte other than 255, a bad length or a short read.
bool readMarker(Reader& r) {
  uint8_t two[2];
  if (!r.file.read(two, 2) || two[0] != 0xFF) return false;
  r.marker = two[1];
  switch (r.marker) {
    case kSOI:
    case kEOI:
      r.segmentLength = 0;
      return true;
    case kSOF0: case kDHT: case kDAC: case kSOS: case kDQT: case kDRI: case kAPP0: case kCOM:
      break;
    default:
      return false;
  }
  uint16_t length = 0;
  if (!r.file.u16be(length) || length < 2) return false;
  farFree(r.segment);
  r.segment = nullptr;
  r.segmentLength = length - 2u;
  if (r.segmentLength == 0) return true;
  r.segment = static_cast<uint8_t*>(farAlloc(r.segmentLength, 1));
  if (r.segment == nullptr) return false;
  return r.file.read(r.segment, r.segmentLength);
}

// DHT: false when refused (errorCode 29 for bad contents, 4 for memory).
bool takeHuffmanTables(const Reader& r) {
  const uint8_t* p = r.segment;
  uint32_t left = r.segmentLength;
  while (left > 0) {
    int classAndNumber = p[0];
    int number = classAndNumber & 15;
    if (classAndNumber >= 32 || number > 1 || left < 17) {
      errorCode = ErrJpegData;
      return false;
    }
    uint32_t total = 0;
    for (int i = 1; i <= 16; ++i) total += p[i];
    if (total > 256 || left < 17 + total) {
      errorCode = ErrJpegData;
      return false;
    }
    HuffTable* table = newHuffTable();
    if (table == nullptr) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    for (int i = 1; i <= 16; ++i) table->bits[i] = p[i];
    std::memcpy(table->huffVal, p + 17, total);
    if (!buildHuffTable(table)) {
      farFree(table);
      errorCode = ErrJpegData;
      return false;
    }
    HuffTable*& slot = classAndNumber < 16 ? jpegTables.dcTable[number] : jpegTables.acTable[number];
    farFree(slot);
    slot = table;
    (classAndNumber < 16 ? jpegTables.dcDefined : jpegTables.acDefined)[number] = true;
    p += 17 + total;
    left -= 17 + total;
  }
  return true;
}

bool takeQuantTables(const Reader& r) {
  if (r.segmentLength % 65 != 0 || r.segmentLength > 195) {
    errorCode = ErrJpegData;
    return false;
  }
  for (uint32_t at = 0; at < r.segmentLength; at += 65) {
    const uint8_t* p = r.segment + at;
    int number = p[0] & 15;
    if ((p[0] >> 4) != 0 || number > 2) {
      errorCode = ErrJpegData;
      return false;
    }
    for (int k = 0; k < 64; ++k) jpegTables.quantTable[number][zigzagToNatural[k]] = p[1 + k];
    jpegTables.quantDefined[number] = true;
  }
  return true;
}

bool takeRestartInterval(const Reader& r) {
  if (r.segmentLength != 2) {
    errorCode = ErrJpegData;
    return false;
  }
  jpegTables.restartInterval = uint16_t(r.segment[0] << 8 | r.segment[1]);
  return true;
}

// Reads markers until `wanted`, taking table segments in. False with errorCode set.
bool readUntil(Reader& r, int wanted) {
  for (;;) {
    if (!readMarker(r)) {
      errorCode = ErrBadFormat;
      return false;
    }
    if (r.marker == wanted) return true;
    bool ok = true;
    if (r.marker == kDHT) ok = takeHuffmanTables(r);
    else if (r.marker == kDQT) ok = takeQuantTables(r);
    else if (r.marker == kDRI) ok = takeRestartInterval(r);
    else if (r.marker == kSOI || r.marker == kEOI || r.marker == kSOF0 || r.marker == kSOS) {
      errorCode = ErrBadFormat;  // out of place: the frame or scan would be missing
      return false;
    }
    if (!ok) return false;
  }
}

bool takeFrame(Reader& r) {
  const uint8_t* p = r.segment;
  if (r.segmentLength < 6) {
    errorCode = ErrJpegData;
    return false;
  }
  r.precision = p[0];
  r.height = p[1] << 8 | p[2];
  r.width = p[3] << 8 | p[4];
  r.count = p[5];
  if (r.precision != 8 || (r.count != 1 && r.count != 3)) {
    errorCode = ErrSubFormat;
    return false;
  }
  if (r.segmentLength != 6u + 3u * r.count) {
    errorCode = ErrJpegData;
    return false;
  }
  for (int c = 0; c < r.count; ++c) {
    const uint8_t* s = p + 6 + 3 * c;
    Component& k = r.comp[c];
    k.id = s[0];
    k.h = s[1] >> 4;
    k.v = s[1] & 15;
    k.quant = s[2];
    auto good = [](int f) { return f == 1 || f == 2 || f == 4; };
    if (!good(k.h) || !good(k.v) || k.quant > 2) {
      errorCode = ErrJpegData;
      return false;
    }
  }
  // Height 0 (a DNL marker giving it later) is not handled; width 0 is no picture.
  if (r.height == 0) {
    errorCode = ErrSubFormat;
    return false;
  }
  if (r.width == 0) {
    errorCode = ErrJpegData;
    return false;
  }
  return true;
}

bool takeScan(Reader& r) {
  const uint8_t* p = r.segment;
  if (r.segmentLength < 1 || p[0] != r.count) {
    errorCode = ErrSubFormat;
    return false;
  }
  if (r.segmentLength != 4u + 2u * r.count) {
    errorCode = ErrJpegData;
    return false;
  }
  for (int j = 0; j < r.count; ++j) {
    const uint8_t* s = p + 1 + 2 * j;
    if (s[0] != r.comp[j].id) {
      errorCode = ErrSubFormat;
      return false;
    }
    int dc = s[1] >> 4, ac = s[1] & 15, q = r.comp[j].quant;
    if (dc > 2 || ac > 2 || !jpegTables.dcDefined[dc] || !jpegTables.acDefined[ac] ||
        !jpegTables.quantDefined[q]) {
      errorCode = ErrJpegData;
      return false;
    }
    jpegTables.componentDc[j] = uint8_t(dc);
    jpegTables.componentAc[j] = uint8_t(ac);
    jpegTables.componentQuant[j] = uint8_t(q);
  }
  const uint8_t* tail = p + 1 + 2 * r.count;
  if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) {
    errorCode = ErrJpegData;
    return false;
  }
  return true;
}

// Moves the unread bytes to the front of the entropy buffer and tops it up from the file.
bool topUp(Reader& r) {
  JpegTables& t = jpegTables;
  uint32_t unread = uint32_t(t.readEnd - t.readNext);
  if (t.readNext != r.entropy) std::memmove(r.entropy, t.readNext, unread);
  uint32_t room = kEntropyBufferBytes - unread;
  uint32_t remaining = r.file.size() - r.file.tell();
  uint32_t n = room < remaining ? room : remaining;
  if (n > 0 && !r.file.read(r.entropy + unread, n)) {
    errorCode = ErrJpegData;
    return false;
  }
  r.entropyLength = unread + n;
  rebaseEntropy(r.entropy, r.entropy + r.entropyLength);
  return true;
}

// n pixels of one row from the band's Y, Cb and Cr rows, each sample of a plane repeated over
// 1 << shift[c] pixels across: planes narrower than the row are widened into short runs first,
// so that the conversion itself runs over plain rows.
void convertRow(uint8_t* o, const uint8_t* py, const uint8_t* pcb, const uint8_t* pcr, int n,
                const int shift[3]) {
  constexpr int kRun = 512;
  uint8_t wide[3][kRun];
  const uint8_t* in[3] = {py, pcb, pcr};
  for (int at = 0; at < n; at += kRun) {
    const int m = n - at < kRun ? n - at : kRun;
    const uint8_t* row[3];
    for (int c = 0; c < 3; ++c) {
      const int sh = shift[c];
      if (sh == 0) {
        row[c] = in[c] + at;
        continue;
      }
      const uint8_t* __restrict src = in[c];
      uint8_t* __restrict dst = wide[c];
      if (sh == 1) {
        // at is even (kRun is), so the pairs line up with the source samples.
        const uint8_t* s = src + (at >> 1);
        for (int i = 0; i < (m + 1) / 2; ++i) dst[2 * i] = dst[2 * i + 1] = s[i];
      } else {
        for (int i = 0; i < m; ++i) dst[i] = src[(at + i) >> sh];
      }
      row[c] = dst;
    }
    ycbcrPlanesToRgb(o + size_t(at) * 3, row[0], row[1], row[2], m);
  }
}

int log2Of(int n) { return n == 4 ? 2 : n == 2 ? 1 : 0; }

bool decodeScan(Reader& r) {
  JpegTables& t = jpegTables;
  // A single-component scan is not interleaved: its MCU is one block whatever the factors.
  if (r.count == 1) r.comp[0].h = r.comp[0].v = 1;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < r.count; ++c) {
    if (r.comp[c].h > hmax) hmax = r.comp[c].h;
    if (r.comp[c].v > vmax) vmax = r.comp[c].v;
  }
  const int mcuWidth = 8 * hmax, mcuHeight = 8 * vmax;
  const int mcusAcross = (r.width + mcuWidth - 1) / mcuWidth;
  const int mcusDown = (r.height + mcuHeight - 1) / mcuHeight;
  int xShift[3] = {}, yShift[3] = {};
  uint32_t bytesPerMcu = 0;
  for (int c = 0; c < r.count; ++c) {
    xShift[c] = log2Of(hmax / r.comp[c].h);
    yShift[c] = log2Of(vmax / r.comp[c].v);
    bytesPerMcu += 64u * r.comp[c].h * r.comp[c].v;
  }

  // The row window first, so that the band takes only what is left over.
  if (rowPointer(r.image, 0) == nullptr) {
    errorCode = ErrAssertion;
    return false;
  }
  int chunk = mcusAcross;  // MCUs per band
  for (;;) {
    r.band = static_cast<uint8_t*>(farAlloc(uint32_t(chunk), bytesPerMcu));
    if (r.band != nullptr) break;
    if (chunk == 1) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    chunk = (chunk + 1) / 2;
  }
  r.entropy = static_cast<uint8_t*>(farAlloc(kEntropyBufferBytes, 1));
  if (r.entropy == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  uint8_t* plane[3] = {};
  int planeStride[3] = {};
  {
    uint8_t* at = r.band;
    for (int c = 0; c < r.count; ++c) {
      plane[c] = at;
      planeStride[c] = chunk * 8 * r.comp[c].h;
      at += uint32_t(planeStride[c]) * 8 * r.comp[c].v;
    }
  }

  resetEntropy(r.entropy, 0);
  if (!topUp(r)) return false;
  progressStart(int32_t(mcusAcross) * mcusDown);
  int sinceRestart = 0;
  bool first = true;

  for (int my = 0; my < mcusDown; ++my) {
    const int y0 = my * mcuHeight;
    const int rows = r.height - y0 < mcuHeight ? r.height - y0 : mcuHeight;
    for (int mx0 = 0; mx0 < mcusAcross; mx0 += chunk) {
      const int inChunk = mcusAcross - mx0 < chunk ? mcusAcross - mx0 : chunk;
      for (int m = 0; m < inChunk; ++m) {
        if (t.readNext - r.entropy >= int32_t(kCompactAfter) && !topUp(r)) return false;
        if (t.restartInterval != 0 && !first && sinceRestart == t.restartInterval) {
          if (!takeRestartMarker()) return false;
          sinceRestart = 0;
        }
        first = false;
        for (int c = 0; c < r.count; ++c) {
          const int h = r.comp[c].h, v = r.comp[c].v, stride = planeStride[c];
          for (int by = 0; by < v; ++by)
            for (int bx = 0; bx < h; ++bx) {
              uint8_t* out = plane[c] + by * 8 * stride + (m * h + bx) * 8;
              if (!decodeBlockSamples(c, out, stride)) return false;
            }
        }
        ++sinceRestart;
        if (progressStep(1)) {
          errorCode = ErrAborted;
          return false;
        }
      }

      // The band's pixels that lie inside the image go into its rows.
      const int x0 = mx0 * mcuWidth;
      const int x1 = (x0 + inChunk * mcuWidth < r.width) ? x0 + inChunk * mcuWidth : r.width;
      for (int row = 0; row < rows; ++row) {
        uint8_t* dst = rowPointer(r.image, y0 + row);
        if (dst == nullptr) {
          errorCode = ErrAssertion;
          return false;
        }
        const int n = x1 - x0;
        if (r.count == 1) {
          std::memcpy(dst + x0, plane[0] + row * planeStride[0], size_t(n));
        } else {
          const uint8_t* py = plane[0] + (row >> yShift[0]) * planeStride[0];
          const uint8_t* pcb = plane[1] + (row >> yShift[1]) * planeStride[1];
          const uint8_t* pcr = plane[2] + (row >> yShift[2]) * planeStride[2];
          convertRow(dst + size_t(x0) * 3, py, pcb, pcr, n, xShift);
        }
        markRowsDirty(r.image);
      }
    }
  }

  // The next marker follows the last byte the scan used.
  if (!entropyUsedUp()) {
    errorCode = ErrSubFormat;
    return false;
  }
  uint32_t unread = uint32_t(t.readEnd - t.readNext);
  if (!r.file.seek(r.file.tell() - unread)) {
    errorCode = ErrSubFormat;
    return false;
  }
  return true;
}

}  // namespace

Image* readJfif(const char* path) {
  freeJpegTables();
  for (int i = 0; i < 3; ++i) jpegTables.quantDefined[i] = false;
  jpegTables.restartInterval = 0;

  Reader r;
  if (!r.file.open(path)) {
    errorCode = ErrFileNotFound;
    return nullptr;
  }
  if (!readMarker(r) || r.marker != kSOI || !readMarker(r) || r.marker != kAPP0 ||
      r.segmentLength < 5 || std::memcmp(r.segment, "JFIF", 5) != 0) {
    errorCode = ErrNotImageFile;
    return nullptr;
  }
  if (!readUntil(r, kSOF0) || !takeFrame(r)) return nullptr;
  if (!readUntil(r, kSOS) || !takeScan(r)) return nullptr;

  // Every 8 x 8 block takes two bits at least (a DC and an end-of-block code): a file too short
  // for the blocks its frame declares is cut off, and no image is made for it.
  const uint64_t blocks = uint64_t((r.width + 7) / 8) * uint64_t((r.height + 7) / 8);
  if (blocks > uint64_t(r.file.size() - r.file.tell()) * 4) {
    errorCode = ErrJpegData;
    return nullptr;
  }
  r.image = createImage(0, 0, r.height, r.width, r.count == 1 ? Grey : Colour);
  if (r.image == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  bool ok = decodeScan(r);
  if (ok && (!readMarker(r) || r.marker != kEOI)) {
    errorCode = ErrSubFormat;
    ok = false;
  }
  if (!ok) return nullptr;  // the reader frees the image
  flushImage(r.image);
  Image* image = r.image;
  r.image = nullptr;
  errorCode = 0;
  return image;
}
