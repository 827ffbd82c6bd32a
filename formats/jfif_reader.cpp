// The JFIF reader: the marker walk (SOI, application segments, tables, the frame, SOS, the scan,
// EOI) and the baseline scan decode. The scan is decoded one band of MCUs at a time into
// per-component sample planes in conventional memory and then written into the image rows,
// upsampling chroma by repetition and converting YCbCr to RGB on the way. Progressive and
// extended frames, and sequential frames of several scans, go to the coefficient path.
#include "formats/jfif_reader.h"

#include <cstring>

#include "formats/file_source.h"
#include "formats/jpeg_decoder.h"
#include "formats/jpeg_progressive.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "store/image.h"

JfifStream::~JfifStream() { farFree(segment); }

namespace {

constexpr uint32_t kEntropyBufferBytes = 16384;
// The buffer is compacted and topped up once this much of it has been used, so that every MCU
// starts with at least kEntropyBufferBytes - kCompactAfter bytes (or the rest of the file).
constexpr uint32_t kCompactAfter = 4096;
// Of an application segment only its head is kept: enough for the "JFIF" and "Adobe" fields.
constexpr uint32_t kApplicationHead = 16;

struct Reader {
  JfifStream s;
  uint8_t* entropy = nullptr;   // kEntropyBufferBytes
  uint32_t entropyLength = 0;   // valid bytes in it
  uint8_t* band = nullptr;      // the sample planes of one band of MCUs
  Image* image = nullptr;

  ~Reader() {
    farFree(entropy);
    farFree(band);
    destroyImage(image);
    freeJpegTables();
  }
};

bool isFrame(int m) { return m >= kSOF0 && m <= kSOF15 && m != kDHT && m != kJPG && m != kDAC; }
bool isApplication(int m) { return m >= kAPP0 && m <= kAPP15; }

// Reads one marker (after any fill bytes of 255) and, for those that carry one, its segment.
// Application, comment and DAC segments are passed over, keeping only an application segment's
// head. False for a marker outside the list, a first byte other than 255, a bad length or a
// short read.
bool readMarker(JfifStream& r) {
  int first = r.file.byte();
  if (first != 0xFF) return false;
  int m = r.file.byte();
  while (m == 0xFF) m = r.file.byte();
  if (m < 0) return false;
  r.marker = m;
  if (m == kSOI || m == kEOI) {
    r.segmentLength = 0;
    return true;
  }
  const bool skipped = isApplication(m) || m == kCOM || m == kDAC;
  if (!skipped && !isFrame(m) && m != kDHT && m != kSOS && m != kDQT && m != kDRI) return false;
  uint16_t length = 0;
  if (!r.file.u16be(length) || length < 2) return false;
  farFree(r.segment);
  r.segment = nullptr;
  uint32_t data = length - 2u, kept = data;
  if (skipped) kept = isApplication(m) && data > kApplicationHead ? kApplicationHead
                      : isApplication(m)                          ? data
                                                                  : 0;
  r.segmentLength = kept;
  if (kept > 0) {
    r.segment = static_cast<uint8_t*>(farAlloc(kept, 1));
    if (r.segment == nullptr || !r.file.read(r.segment, kept)) return false;
  }
  return data == kept || r.file.skip(data - kept);
}

// DHT: false when refused (errorCode 29 for bad contents, 14 for a fourth table, 4 for memory).
bool takeHuffmanTables(const JfifStream& r) {
  const uint8_t* p = r.segment;
  uint32_t left = r.segmentLength;
  while (left > 0) {
    int classAndNumber = p[0];
    int number = classAndNumber & 15;
    if (classAndNumber >= 32 || number > 3 || left < 17) {
      errorCode = ErrJpegData;
      return false;
    }
    if (number == 3) {  // allowed outside baseline, but there are three slots
      errorCode = ErrSubFormat;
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

// DQT: tables of 8-bit entries (65 bytes each) or 16-bit ones (129), numbers 0..3. The baseline
// path has 8-bit tables 0..2 in jpegTables; the coefficient path takes every table from the
// stream.
bool takeQuantTables(JfifStream& r) {
  uint32_t at = 0;
  if (r.segmentLength == 0) {
    errorCode = ErrJpegData;
    return false;
  }
  while (at < r.segmentLength) {
    const uint8_t* p = r.segment + at;
    const int precision = p[0] >> 4, number = p[0] & 15;
    const uint32_t size = precision == 0 ? 65 : 129;
    if (precision > 1 || number > 3 || r.segmentLength - at < size) {
      errorCode = ErrJpegData;
      return false;
    }
    for (int k = 0; k < 64; ++k) {
      const int n = zigzagToNatural[k];
      r.quant[number][n] = precision == 0 ? p[1 + k] : uint16_t(p[1 + 2 * k] << 8 | p[2 + 2 * k]);
      if (number < 3 && precision == 0) jpegTables.quantTable[number][n] = p[1 + k];
    }
    r.quantDefined[number] = true;
    r.quantWide[number] = precision != 0;
    if (number < 3) jpegTables.quantDefined[number] = precision == 0;
    at += size;
  }
  return true;
}

bool takeRestartInterval(const JfifStream& r) {
  if (r.segmentLength != 2) {
    errorCode = ErrJpegData;
    return false;
  }
  jpegTables.restartInterval = uint16_t(r.segment[0] << 8 | r.segment[1]);
  return true;
}

// What an application segment says about the colour of the components.
void noteApplication(JfifStream& r) {
  if (r.marker == kAPP0 && r.segmentLength >= 5 && std::memcmp(r.segment, "JFIF", 5) == 0)
    r.sawJfif = true;
  if (r.marker == kAPP14 && r.segmentLength >= 12 && std::memcmp(r.segment, "Adobe", 5) == 0)
    r.adobeTransform = r.segment[11];
}

// Takes in the segment just read when it is a table, restart or application segment. False
// with errorCode set when it is refused or out of place (another frame, SOI).
bool takeSegment(JfifStream& r) {
  if (r.marker == kDHT) return takeHuffmanTables(r);
  if (r.marker == kDQT) return takeQuantTables(r);
  if (r.marker == kDRI) return takeRestartInterval(r);
  if (isApplication(r.marker)) {
    noteApplication(r);
    return true;
  }
  if (r.marker == kCOM || r.marker == kDAC) return true;
  errorCode = ErrBadFormat;  // out of place: the frame or scan would be missing
  return false;
}

// Reads markers until one for which stop(marker) holds, taking segments in. With `held` the
// marker already in r is looked at first. False with errorCode set.
template <class Stop>
bool readUntil(JfifStream& r, Stop&& stop, bool held = false) {
  for (;;) {
    if (!held && !readMarker(r)) {
      errorCode = ErrBadFormat;
      return false;
    }
    held = false;
    if (stop(r.marker)) return true;
    if (!takeSegment(r)) return false;
  }
}

bool takeFrame(JfifStream& r) {
  const uint8_t* p = r.segment;
  if (r.segmentLength < 6) {
    errorCode = ErrJpegData;
    return false;
  }
  r.frameMarker = r.marker;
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
  // Baseline frames have quantisation tables 0..2 here; the others may name a fourth.
  const int lastQuant = r.marker == kSOF0 ? 2 : 3;
  for (int c = 0; c < r.count; ++c) {
    const uint8_t* s = p + 6 + 3 * c;
    JpegComponent& k = r.comp[c];
    k.id = s[0];
    k.h = s[1] >> 4;
    k.v = s[1] & 15;
    k.quant = s[2];
    auto good = [](int f) { return f == 1 || f == 2 || f == 4; };
    if (!good(k.h) || !good(k.v) || k.quant > lastQuant) {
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

bool takeScan(JfifStream& r) {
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
  uint32_t remaining = r.s.file.size() - r.s.file.tell();
  uint32_t n = room < remaining ? room : remaining;
  if (n > 0 && !r.s.file.read(r.entropy + unread, n)) {
    errorCode = ErrJpegData;
    return false;
  }
  r.entropyLength = unread + n;
  rebaseEntropy(r.entropy, r.entropy + r.entropyLength);
  return true;
}

int log2Of(int n) { return n == 4 ? 2 : n == 2 ? 1 : 0; }

bool decodeScan(Reader& r) {
  JpegTables& t = jpegTables;
  // A single-component scan is not interleaved: its MCU is one block whatever the factors.
  if (r.s.count == 1) r.s.comp[0].h = r.s.comp[0].v = 1;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < r.s.count; ++c) {
    if (r.s.comp[c].h > hmax) hmax = r.s.comp[c].h;
    if (r.s.comp[c].v > vmax) vmax = r.s.comp[c].v;
  }
  const int mcuWidth = 8 * hmax, mcuHeight = 8 * vmax;
  const int mcusAcross = (r.s.width + mcuWidth - 1) / mcuWidth;
  const int mcusDown = (r.s.height + mcuHeight - 1) / mcuHeight;
  int xShift[3] = {}, yShift[3] = {};
  uint32_t bytesPerMcu = 0;
  for (int c = 0; c < r.s.count; ++c) {
    xShift[c] = log2Of(hmax / r.s.comp[c].h);
    yShift[c] = log2Of(vmax / r.s.comp[c].v);
    bytesPerMcu += 64u * r.s.comp[c].h * r.s.comp[c].v;
  }

  // The usual 4:2:0 and 4:2:2 layouts: chroma widened and converted in one go.
  const bool h2Chroma = r.s.count == 3 && !r.s.rgb() && xShift[0] == 0 && xShift[1] == 1 &&
                        xShift[2] == 1 && yShift[0] == 0;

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
    for (int c = 0; c < r.s.count; ++c) {
      plane[c] = at;
      planeStride[c] = chunk * 8 * r.s.comp[c].h;
      at += uint32_t(planeStride[c]) * 8 * r.s.comp[c].v;
    }
  }

  // The blocks of one MCU in coding order, where they go in the band relative to the MCU's
  // place: one flat list instead of loops over components and factors, whose short counts the
  // processor mispredicts.
  struct McuBlock {
    int component, stride;
    uint32_t offset, step;  // bytes from the band column of MCU 0; bytes per MCU across
  };
  McuBlock mcuBlock[3 * 16];  // factors up to 4 x 4 for each of 3 components
  int mcuBlocks = 0;
  for (int c = 0; c < r.s.count; ++c) {
    const int h = r.s.comp[c].h, v = r.s.comp[c].v;
    for (int by = 0; by < v; ++by)
      for (int bx = 0; bx < h; ++bx) {
        mcuBlock[mcuBlocks++] = McuBlock{c, planeStride[c],
                                         uint32_t(by * 8 * planeStride[c] + bx * 8),
                                         uint32_t(h * 8)};
      }
  }

  resetEntropy(r.entropy, 0);
  if (!topUp(r)) return false;
  progressStart(int32_t(mcusAcross) * mcusDown);
  int sinceRestart = 0;
  bool first = true;

  for (int my = 0; my < mcusDown; ++my) {
    const int y0 = my * mcuHeight;
    const int rows = r.s.height - y0 < mcuHeight ? r.s.height - y0 : mcuHeight;
    for (int mx0 = 0; mx0 < mcusAcross; mx0 += chunk) {
      const int inChunk = mcusAcross - mx0 < chunk ? mcusAcross - mx0 : chunk;
      for (int m = 0; m < inChunk; ++m) {
        if (t.readNext - r.entropy >= int32_t(kCompactAfter) && !topUp(r)) return false;
        if (t.restartInterval != 0 && !first && sinceRestart == t.restartInterval) {
          if (!takeRestartMarker()) return false;
          sinceRestart = 0;
        }
        first = false;
        for (int i = 0; i < mcuBlocks; ++i) {
          const McuBlock& k = mcuBlock[i];
          if (!decodeBlockSamples(k.component, plane[k.component] + k.offset + m * k.step, k.stride))
            return false;
        }
        ++sinceRestart;
        if (progressStep(1)) {
          errorCode = ErrAborted;
          return false;
        }
      }

      // The band's pixels that lie inside the image go into its rows. A band as wide as the
      // image overwrites whole rows: they are taken without reading what they held.
      const int x0 = mx0 * mcuWidth;
      const int x1 = (x0 + inChunk * mcuWidth < r.s.width) ? x0 + inChunk * mcuWidth : r.s.width;
      const bool wholeRows = chunk == mcusAcross;
      for (int row = 0; row < rows; ++row) {
        uint8_t* dst = wholeRows ? fillRowPointer(r.image, y0 + row) : rowPointer(r.image, y0 + row);
        if (dst == nullptr) {
          errorCode = ErrAssertion;
          return false;
        }
        const int n = x1 - x0;
        if (r.s.count == 1) {
          std::memcpy(dst + x0, plane[0] + row * planeStride[0], size_t(n));
        } else {
          const uint8_t* py = plane[0] + (row >> yShift[0]) * planeStride[0];
          const uint8_t* pcb = plane[1] + (row >> yShift[1]) * planeStride[1];
          const uint8_t* pcr = plane[2] + (row >> yShift[2]) * planeStride[2];
          if (h2Chroma)
            ycbcrH2ToRgb(dst + size_t(x0) * 3, py, pcb, pcr, n);
          else
            planesToPixels(dst + size_t(x0) * 3, py, pcb, pcr, n, xShift, r.s.rgb());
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
  if (!r.s.file.seek(r.s.file.tell() - unread)) {
    errorCode = ErrSubFormat;
    return false;
  }
  return true;
}

}  // namespace

bool readToScanOrEnd(JfifStream& stream) {
  return readUntil(stream, [](int m) { return m == kSOS || m == kEOI; });
}

Image* readJfif(const char* path) {
  freeJpegTables();
  for (int i = 0; i < 3; ++i) jpegTables.quantDefined[i] = false;
  jpegTables.restartInterval = 0;

  Reader r;
  if (!r.s.file.open(path)) {
    errorCode = ErrFileNotFound;
    return nullptr;
  }
  // SOI, then any segment of ours: a JFIF or other application segment, or straight away the
  // tables or the frame.
  if (!readMarker(r.s) || r.s.marker != kSOI || !readMarker(r.s) || r.s.marker == kSOI ||
      r.s.marker == kEOI || r.s.marker == kSOS) {
    errorCode = ErrNotImageFile;
    return nullptr;
  }
  if (!readUntil(r.s, isFrame, true)) return nullptr;
  if (r.s.marker != kSOF0 && r.s.marker != kSOF1 && r.s.marker != kSOF2) {
    errorCode = ErrSubFormat;  // lossless, hierarchical or arithmetic coding
    return nullptr;
  }
  if (!takeFrame(r.s)) return nullptr;
  if (r.s.marker != kSOF0) return readCoefficientFrame(r.s);
  if (!readUntil(r.s, [](int m) { return m == kSOS || isFrame(m) || m == kEOI; })) return nullptr;
  if (r.s.marker != kSOS) {
    errorCode = ErrBadFormat;
    return nullptr;
  }
  // A sequential frame coded in several scans (one per component, say), or with tables of
  // 16-bit entries, is read through the coefficients too.
  bool wideTables = false;
  for (int c = 0; c < r.s.count; ++c) wideTables = wideTables || r.s.quantWide[r.s.comp[c].quant];
  if (wideTables || (r.s.segmentLength >= 1 && r.s.segment[0] >= 1 && r.s.segment[0] < r.s.count))
    return readCoefficientFrame(r.s);
  if (!takeScan(r.s)) return nullptr;

  // Every 8 x 8 block takes two bits at least (a DC and an end-of-block code): a file too short
  // for the blocks its frame declares is cut off, and no image is made for it.
  const uint64_t blocks = uint64_t((r.s.width + 7) / 8) * uint64_t((r.s.height + 7) / 8);
  if (blocks > uint64_t(r.s.file.size() - r.s.file.tell()) * 4) {
    errorCode = ErrJpegData;
    return nullptr;
  }
  r.image = createImage(0, 0, r.s.height, r.s.width, r.s.count == 1 ? Grey : Colour);
  if (r.image == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  bool ok = decodeScan(r);
  if (ok && (!readMarker(r.s) || r.s.marker != kEOI)) {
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
