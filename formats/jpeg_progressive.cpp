// The coefficient path of the JFIF reader. The frame's blocks are kept, 64 coefficients of 16
// bits each in natural order, in "part" images of the store (XMS, EMS or temporary files, as
// any image), component after component and block row after block row. A scan moves a band of
// blocks at a time into conventional memory, decodes into it and moves it back; after EOI each
// band of MCUs is dequantised and inverse-transformed into sample planes and written into the
// image rows exactly as the baseline path writes its bands.
#include "formats/jpeg_progressive.h"

#include <cstring>

#include "formats/jpeg_decoder.h"
#include "store/backing_storage.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

namespace {

constexpr uint32_t kBlockBytes = 128;
// A part image holds 16 MB (8 blocks to a row of 1024 bytes), so that parts fill what XMS has
// left before the rest goes to temporary files.
constexpr uint32_t kPartBlocks = 131072;
constexpr int kPartRowBlocks = 8;
constexpr int kMaxParts = 256;  // 4 GB, the most a store offset can say
constexpr uint32_t kEntropyBufferBytes = 16384;
constexpr uint32_t kCompactAfter = 4096;  // as the baseline path: see jfif_reader.cpp
constexpr uint32_t kProgressBytes = 4096;  // file bytes per progress step while scans run

bool fail(int16_t code) {
  errorCode = code;
  return false;
}

// The coefficient blocks, numbered from 0 over the whole frame, in part images.
struct CoefficientStore {
  Image* parts[kMaxParts] = {};
  int partCount = 0;
  // The parts whose temporary files are open, the last used first: only a few stay open, as
  // the DOS handles are few, and opening one again costs a search of the folder.
  static constexpr int kOpenFiles = 6;
  int openParts[kOpenFiles] = {-1, -1, -1, -1, -1, -1};

  void useFile(int p) {
    int at = 0;
    while (at < kOpenFiles - 1 && openParts[at] != p) ++at;
    if (openParts[at] != p && openParts[at] >= 0) closeTempFile(parts[openParts[at]]->handle);
    for (; at > 0; --at) openParts[at] = openParts[at - 1];
    openParts[0] = p;
  }

  ~CoefficientStore() {
    for (int i = 0; i < partCount; ++i) destroyImage(parts[i]);
  }

  bool create(uint64_t blocks) {
    if (blocks > uint64_t(kMaxParts) * kPartBlocks) return false;
    for (uint64_t first = 0; first < blocks; first += kPartBlocks) {
      const uint64_t n = blocks - first < kPartBlocks ? blocks - first : kPartBlocks;
      const int rows = int((n + kPartRowBlocks - 1) / kPartRowBlocks);
      Image* part = createImage(0, 0, rows, kPartRowBlocks * 64, Screen32K);
      if (part == nullptr) return false;
      parts[partCount++] = part;
    }
    return true;
  }

  // Moves count blocks from block number first between the store and buffer (conventional
  // memory, as the XMS and EMS moves require).
  bool move(bool toStore, uint64_t first, uint32_t count, void* buffer) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      const int p = int(first / kPartBlocks);
      const uint32_t inPart = uint32_t(first % kPartBlocks);
      const uint32_t n = kPartBlocks - inPart < count ? kPartBlocks - inPart : count;
      if (p >= partCount) return false;
      Image* part = parts[p];
      if (part->storage & InTempFile) useFile(p);
      const uint32_t offset = inPart * kBlockBytes, bytes = n * kBlockBytes;
      bool ok = false;
      if (part->storage & InXms)
        ok = toStore ? xmsToXms(part->handle, offset, at, bytes) : xmsFromXms(part->handle, offset, at, bytes);
      else if (part->storage & InEms)
        ok = toStore ? emsToEms(part->handle, offset, at, bytes) : emsFromEms(part->handle, offset, at, bytes);
      else if (part->storage & InTempFile)
        ok = toStore ? writeTempFile(part->handle, offset, at, bytes)
                     : readTempFile(part->handle, offset, at, bytes);
      if (!ok) return false;
      first += n;
      count -= n;
      at += bytes;
    }
    return true;
  }
};

struct Scan {
  int count = 0;
  int comp[3] = {};  // frame component of each scan component
  int ss = 0, se = 63, ah = 0, al = 0;
};

struct Decoder {
  JfifStream& s;
  bool progressive;
  CoefficientStore store;
  Image* image = nullptr;
  int16_t* cache = nullptr;   // cacheBlocks blocks
  uint32_t cacheBlocks = 0;
  uint8_t* samples = nullptr;  // 64 bytes for each block of the cache
  uint8_t* entropy = nullptr;
  int chunk = 1;  // MCUs per band

  int hmax = 1, vmax = 1, mcusAcross = 0, mcusDown = 0, blocksPerMcu = 0;
  int stride[3] = {}, wide[3] = {}, high[3] = {};  // blocks across in the store; of the component
  uint64_t base[3] = {};                           // first block of each component
  int xShift[3] = {}, yShift[3] = {};
  uint16_t quant[3][64] = {};   // each component's table, as it was at its first scan
  bool quantTaken[3] = {};
  int8_t bits[3][64];           // the approximation each coefficient has reached, -1 none
  int eobRun = 0;

  uint32_t progressStartAt = 0;
  int32_t progressReported = 0;

  explicit Decoder(JfifStream& stream) : s(stream), progressive(stream.frameMarker == kSOF2) {
    std::memset(bits, -1, sizeof bits);
  }
  ~Decoder() {
    farFree(cache);
    farFree(samples);
    farFree(entropy);
    destroyImage(image);
  }

  bool setUp();
  bool takeScanHeader(Scan& scan);
  bool decodeScan(const Scan& scan);
  bool decodeMcus(const Scan& scan, int16_t* const* first, const int* rowStride, int n,
                  int& done);
  bool decodeBlock(const Scan& scan, int j, int16_t* block);
  bool output();
  bool topUp();
  bool stepProgress();
};

int log2Of(int n) { return n == 4 ? 2 : n == 2 ? 1 : 0; }

bool Decoder::setUp() {
  if (s.count == 1) s.comp[0].h = s.comp[0].v = 1;  // one component: one block to an MCU
  for (int c = 0; c < s.count; ++c) {
    if (s.comp[c].h > hmax) hmax = s.comp[c].h;
    if (s.comp[c].v > vmax) vmax = s.comp[c].v;
  }
  mcusAcross = (s.width + 8 * hmax - 1) / (8 * hmax);
  mcusDown = (s.height + 8 * vmax - 1) / (8 * vmax);
  uint64_t blocks = 0, largest = 0;
  for (int c = 0; c < s.count; ++c) {
    const JpegComponent& k = s.comp[c];
    stride[c] = mcusAcross * k.h;
    wide[c] = ((s.width * k.h + hmax - 1) / hmax + 7) / 8;
    high[c] = ((s.height * k.v + vmax - 1) / vmax + 7) / 8;
    xShift[c] = log2Of(hmax / k.h);
    yShift[c] = log2Of(vmax / k.v);
    base[c] = blocks;
    blocks += uint64_t(stride[c]) * mcusDown * k.v;
    blocksPerMcu += k.h * k.v;
    const uint64_t own = uint64_t(wide[c]) * high[c];
    if (own > largest) largest = own;
  }
  // Every block of a component comes with one bit of its first DC scan at least: a file too
  // short for that is cut off, and nothing is made for it.
  const uint32_t remaining = s.file.size() - s.file.tell();
  if (largest > uint64_t(remaining) * 8) return fail(ErrJpegData);

  image = createImage(0, 0, s.height, s.width, s.count == 1 ? Grey : Colour);
  if (image == nullptr || !store.create(blocks)) return fail(ErrNoMemoryForImage);
  // The row window first, so that the bands take only what is left over.
  if (rowPointer(image, 0) == nullptr) return fail(ErrAssertion);
  entropy = static_cast<uint8_t*>(farAlloc(kEntropyBufferBytes, 1));
  if (entropy == nullptr) return fail(ErrNoMemoryForImage);
  chunk = mcusAcross;
  for (;;) {
    cache = static_cast<int16_t*>(farAlloc(uint32_t(chunk) * blocksPerMcu, kBlockBytes));
    samples = static_cast<uint8_t*>(farAlloc(uint32_t(chunk) * blocksPerMcu, 64));
    if (cache != nullptr && samples != nullptr) break;
    farFree(cache);
    farFree(samples);
    cache = nullptr;
    samples = nullptr;
    if (chunk == 1) return fail(ErrNoMemoryForImage);
    chunk = (chunk + 1) / 2;
  }
  cacheBlocks = uint32_t(chunk) * blocksPerMcu;

  // The store starts with every coefficient 0.
  std::memset(cache, 0, size_t(cacheBlocks) * kBlockBytes);
  for (uint64_t at = 0; at < blocks; at += cacheBlocks) {
    const uint32_t n = blocks - at < cacheBlocks ? uint32_t(blocks - at) : cacheBlocks;
    if (!store.move(true, at, n, cache)) return fail(ErrAssertion);
  }
  progressStartAt = s.file.tell();
  progressStart(int32_t(remaining / kProgressBytes) + mcusDown);
  return true;
}

// Progress by the file bytes the scans have used; every call also lets Esc be noticed.
bool Decoder::stepProgress() {
  const JpegTables& t = jpegTables;
  const uint32_t at = s.file.tell() - uint32_t(t.readEnd - t.readNext);
  const int32_t units = int32_t((at - progressStartAt) / kProgressBytes);
  const int32_t n = units > progressReported ? units - progressReported : 0;
  progressReported += n;
  if (progressStep(n)) return fail(ErrAborted);
  return true;
}

bool Decoder::takeScanHeader(Scan& scan) {
  const uint8_t* p = s.segment;
  if (s.segmentLength < 1) return fail(ErrJpegData);
  scan.count = p[0];
  if (scan.count < 1 || scan.count > s.count || s.segmentLength != 4u + 2u * scan.count)
    return fail(ErrJpegData);
  const uint8_t* tail = p + 1 + 2 * scan.count;
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 15;
  if (!progressive) {
    if (scan.ss != 0 || scan.se != 63 || tail[2] != 0) return fail(ErrJpegData);
  } else {
    // The rules of a progression: DC scans alone, AC scans of one component, one bit more in
    // each refinement.
    if (scan.ss == 0 ? scan.se != 0 : scan.se < scan.ss || scan.se > 63 || scan.count != 1)
      return fail(ErrJpegData);
    if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) return fail(ErrJpegData);
  }
  int previous = -1;
  for (int j = 0; j < scan.count; ++j) {
    const uint8_t* sel = p + 1 + 2 * j;
    int c = 0;
    while (c < s.count && s.comp[c].id != sel[0]) ++c;
    if (c == s.count || c <= previous) return fail(ErrJpegData);  // unknown, repeated or out of order
    previous = c;
    scan.comp[j] = c;
    const int dc = sel[1] >> 4, ac = sel[1] & 15;
    const bool needsDc = scan.ss == 0 && scan.ah == 0, needsAc = scan.se > 0;
    if ((needsDc && (dc > 2 || !jpegTables.dcDefined[dc])) ||
        (needsAc && (ac > 2 || !jpegTables.acDefined[ac])))
      return fail(ErrJpegData);
    jpegTables.componentDc[j] = uint8_t(dc % 3);
    jpegTables.componentAc[j] = uint8_t(ac % 3);
    if (!quantTaken[c]) {
      if (!s.quantDefined[s.comp[c].quant]) return fail(ErrJpegData);
      std::memcpy(quant[c], s.quant[s.comp[c].quant], sizeof quant[c]);
      quantTaken[c] = true;
    }
    // Each coefficient is coded first once, then refined one bit at a time.
    if (scan.ss > 0 && bits[c][0] < 0) return fail(ErrJpegData);
    const int expected = scan.ah == 0 ? -1 : scan.ah;
    for (int k = scan.ss; k <= scan.se; ++k)
      if (bits[c][k] != expected) return fail(ErrJpegData);
    for (int k = scan.ss; k <= scan.se; ++k) bits[c][k] = int8_t(scan.al);
  }
  return true;
}

bool Decoder::topUp() {
  JpegTables& t = jpegTables;
  const uint32_t unread = uint32_t(t.readEnd - t.readNext);
  if (t.readNext != entropy) std::memmove(entropy, t.readNext, unread);
  const uint32_t room = kEntropyBufferBytes - unread;
  const uint32_t remaining = s.file.size() - s.file.tell();
  const uint32_t n = room < remaining ? room : remaining;
  if (n > 0 && !s.file.read(entropy + unread, n)) return fail(ErrJpegData);
  rebaseEntropy(entropy, entropy + unread + n);
  return true;
}

// One block of scan component j: the part of its coefficients this scan codes.
bool Decoder::decodeBlock(const Scan& scan, int j, int16_t* block) {
  JpegTables& t = jpegTables;
  const HuffTable* dcTable = t.dcTable[t.componentDc[j]];
  const HuffTable* acTable = t.acTable[t.componentAc[j]];
  int16_t& predictor = t.dcPredictor[j];
  if (!progressive) {
    int16_t zz[64];
    if (!::decodeBlock(dcTable, acTable, predictor, zz)) return false;
    for (int k = 0; k < 64; ++k) block[zigzagToNatural[k]] = zz[k];
    return true;
  }
  EntropyBits b(t);
  const int al = scan.al;
  bool ok = true;
  if (scan.ss == 0) {
    b.fill();
    if (scan.ah == 0) {
      const int size = b.symbol(dcTable);
      if (size < 0 || size > 15) {
        ok = false;
      } else {
        const int32_t diff = size > 0 ? b.receiveExtend(size) : 0;
        predictor = int16_t(predictor + diff);
        block[0] = int16_t(uint32_t(int32_t(predictor)) << al);
      }
    } else if (b.bit()) {
      block[0] = int16_t(block[0] | (1 << al));
    }
  } else if (scan.ah == 0) {
    // First coding of the band: runs and values as in a sequential block, and end-of-band runs
    // that cover whole blocks.
    if (eobRun > 0) {
      --eobRun;
    } else {
      for (int k = scan.ss; k <= scan.se; ++k) {
        if (b.count < 32) b.fill();
        const int rs = b.symbol(acTable);
        if (rs < 0) {
          ok = false;
          break;
        }
        const int r = rs >> 4, size = rs & 15;
        if (size != 0) {
          k += r;
          if (k > scan.se) {
            ok = false;
            break;
          }
          block[zigzagToNatural[k]] = int16_t(uint32_t(b.receiveExtend(size)) << al);
        } else if (r == 15) {
          k += 15;
        } else {
          eobRun = (1 << r) - 1;
          if (r > 0) eobRun += int(b.receive(r));
          break;
        }
      }
    }
  } else {
    // Refinement: one more bit of each coefficient that is already non-zero, and new
    // coefficients of magnitude 1 placed after the runs of those still zero.
    const int plus = 1 << al, minus = -plus;
    auto correct = [&](int16_t& coefficient) {
      if (b.bit() && (coefficient & plus) == 0)
        coefficient = int16_t(coefficient >= 0 ? coefficient + plus : coefficient + minus);
    };
    int k = scan.ss;
    if (eobRun == 0) {
      for (; k <= scan.se; ++k) {
        if (b.count < 32) b.fill();
        const int rs = b.symbol(acTable);
        if (rs < 0) {
          ok = false;
          break;
        }
        int r = rs >> 4;
        const int size = rs & 15;
        int value = 0;
        if (size != 0) {
          if (size != 1) {
            ok = false;
            break;
          }
          value = b.bit() ? plus : minus;
        } else if (r != 15) {
          eobRun = 1 << r;
          if (r > 0) eobRun += int(b.receive(r));
          break;
        }
        for (; k <= scan.se; ++k) {
          int16_t& coefficient = block[zigzagToNatural[k]];
          if (coefficient != 0)
            correct(coefficient);
          else if (--r < 0)
            break;
        }
        if (value != 0) {
          if (k > scan.se) {
            ok = false;
            break;
          }
          block[zigzagToNatural[k]] = int16_t(value);
        }
      }
    }
    if (ok && eobRun > 0) {
      for (; k <= scan.se; ++k) {
        int16_t& coefficient = block[zigzagToNatural[k]];
        if (coefficient != 0) correct(coefficient);
      }
      --eobRun;
    }
  }
  b.store(t);
  if (!ok || b.real() < 0) return fail(ErrJpegData);  // bad codes, or the data ran out
  return true;
}

// n MCUs of the scan, in the cache: scan component j's first block at first[j], its block rows
// rowStride[j] blocks apart. done counts the scan's MCUs for the restart intervals.
bool Decoder::decodeMcus(const Scan& scan, int16_t* const* first, const int* rowStride, int n,
                         int& done) {
  JpegTables& t = jpegTables;
  const bool interleaved = scan.count > 1;
  for (int m = 0; m < n; ++m) {
    if (t.readNext - entropy >= int32_t(kCompactAfter) && !topUp()) return false;
    if (t.restartInterval != 0 && done > 0 && done % t.restartInterval == 0) {
      if (!takeRestartMarker()) return false;
      eobRun = 0;
    }
    ++done;
    for (int j = 0; j < scan.count; ++j) {
      const JpegComponent& k = s.comp[scan.comp[j]];
      const int h = interleaved ? k.h : 1, v = interleaved ? k.v : 1;
      for (int by = 0; by < v; ++by)
        for (int bx = 0; bx < h; ++bx) {
          int16_t* block = first[j] + (size_t(by) * rowStride[j] + size_t(m) * h + bx) * 64;
          if (!decodeBlock(scan, j, block)) return false;
        }
    }
  }
  return true;
}

bool Decoder::decodeScan(const Scan& scan) {
  resetEntropy(entropy, 0);
  eobRun = 0;
  if (!topUp()) return false;
  int done = 0;
  if (scan.count > 1) {
    // Interleaved: bands of MCUs, each component's v block rows of the band side by side.
    for (int my = 0; my < mcusDown; ++my)
      for (int mx0 = 0; mx0 < mcusAcross; mx0 += chunk) {
        const int n = mcusAcross - mx0 < chunk ? mcusAcross - mx0 : chunk;
        int16_t* first[3];
        int rowStride[3];
        int16_t* at = cache;
        for (int j = 0; j < scan.count; ++j) {
          const int c = scan.comp[j];
          const JpegComponent& k = s.comp[c];
          first[j] = at;
          rowStride[j] = n * k.h;
          for (int r = 0; r < k.v; ++r) {
            const uint64_t from = base[c] + uint64_t(my * k.v + r) * stride[c] + uint64_t(mx0) * k.h;
            if (!store.move(false, from, uint32_t(n * k.h), at)) return fail(ErrAssertion);
            at += size_t(n) * k.h * 64;
          }
        }
        if (!decodeMcus(scan, first, rowStride, n, done)) return false;
        at = cache;
        for (int j = 0; j < scan.count; ++j) {
          const int c = scan.comp[j];
          const JpegComponent& k = s.comp[c];
          for (int r = 0; r < k.v; ++r) {
            const uint64_t from = base[c] + uint64_t(my * k.v + r) * stride[c] + uint64_t(mx0) * k.h;
            if (!store.move(true, from, uint32_t(n * k.h), at)) return fail(ErrAssertion);
            at += size_t(n) * k.h * 64;
          }
        }
        if (!stepProgress()) return false;
      }
  } else {
    // One component: its own blocks in rows, whole rows at a time when they fit the cache.
    const int c = scan.comp[0];
    const uint32_t rowBlocks = uint32_t(stride[c]);
    const int rowsAtOnce = rowBlocks <= cacheBlocks ? int(cacheBlocks / rowBlocks) : 0;
    for (int by = 0; by < high[c];) {
      if (rowsAtOnce > 0) {
        const int rows = high[c] - by < rowsAtOnce ? high[c] - by : rowsAtOnce;
        const uint64_t from = base[c] + uint64_t(by) * rowBlocks;
        if (!store.move(false, from, rowBlocks * rows, cache)) return fail(ErrAssertion);
        for (int r = 0; r < rows; ++r) {
          int16_t* first[1] = {cache + size_t(r) * rowBlocks * 64};
          const int rowStride[1] = {0};
          if (!decodeMcus(scan, first, rowStride, wide[c], done)) return false;
        }
        if (!store.move(true, from, rowBlocks * rows, cache)) return fail(ErrAssertion);
        by += rows;
      } else {
        for (int bx0 = 0; bx0 < wide[c]; bx0 += int(cacheBlocks)) {
          const int n = wide[c] - bx0 < int(cacheBlocks) ? wide[c] - bx0 : int(cacheBlocks);
          const uint64_t from = base[c] + uint64_t(by) * rowBlocks + uint64_t(bx0);
          if (!store.move(false, from, uint32_t(n), cache)) return fail(ErrAssertion);
          int16_t* first[1] = {cache};
          const int rowStride[1] = {0};
          if (!decodeMcus(scan, first, rowStride, n, done)) return false;
          if (!store.move(true, from, uint32_t(n), cache)) return fail(ErrAssertion);
          if (!stepProgress()) return false;
        }
        ++by;
      }
      if (rowsAtOnce > 0 && !stepProgress()) return false;
    }
  }
  // The next marker follows the last byte the scan used.
  if (!entropyUsedUp()) return fail(ErrJpegData);
  const JpegTables& t = jpegTables;
  const uint32_t unread = uint32_t(t.readEnd - t.readNext);
  if (!s.file.seek(s.file.tell() - unread)) return fail(ErrJpegData);
  return true;
}

// The blocks to samples (as the baseline path makes them, flat blocks included) and the
// samples into the image rows, a band of MCUs at a time.
bool Decoder::output() {
  uint8_t* plane[3] = {};
  int planeStride[3] = {};
  {
    uint8_t* at = samples;
    for (int c = 0; c < s.count; ++c) {
      plane[c] = at;
      planeStride[c] = chunk * 8 * s.comp[c].h;
      at += uint32_t(planeStride[c]) * 8 * s.comp[c].v;
    }
  }
  int32_t block[64];
  const int mcuWidth = 8 * hmax, mcuHeight = 8 * vmax;
  // The usual 4:2:0 and 4:2:2 layouts: chroma widened and converted in one go.
  const bool h2Chroma = s.count == 3 && !s.rgb() && xShift[0] == 0 && xShift[1] == 1 &&
                        xShift[2] == 1 && yShift[0] == 0;
  for (int my = 0; my < mcusDown; ++my) {
    const int y0 = my * mcuHeight;
    const int rows = s.height - y0 < mcuHeight ? s.height - y0 : mcuHeight;
    for (int mx0 = 0; mx0 < mcusAcross; mx0 += chunk) {
      const int n = mcusAcross - mx0 < chunk ? mcusAcross - mx0 : chunk;
      for (int c = 0; c < s.count; ++c) {
        const JpegComponent& k = s.comp[c];
        const uint16_t* q = quant[c];
        for (int r = 0; r < k.v; ++r) {
          const uint64_t from = base[c] + uint64_t(my * k.v + r) * stride[c] + uint64_t(mx0) * k.h;
          if (!store.move(false, from, uint32_t(n * k.h), cache)) return fail(ErrAssertion);
          for (int bx = 0; bx < n * k.h; ++bx) {
            const int16_t* coefficients = cache + size_t(bx) * 64;
            uint8_t* out = plane[c] + r * 8 * planeStride[c] + bx * 8;
            bool flat = true;
            for (int i = 1; i < 64 && flat; ++i) flat = coefficients[i] == 0;
            if (flat) {
              int32_t d = int32_t(coefficients[0]) * q[0];
              d = d > 4095 ? 4095 : d < -4095 ? -4095 : d;
              const int32_t v = ((d + 4) >> 3) + 128;
              const uint8_t sample = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
              for (int y = 0; y < 8; ++y) std::memset(out + y * planeStride[c], sample, 8);
              continue;
            }
            for (int i = 0; i < 64; ++i) block[i] = int32_t(coefficients[i]) * q[i];
            inverseDct(block, out, planeStride[c]);
          }
        }
      }
      const int x0 = mx0 * mcuWidth;
      const int x1 = (x0 + n * mcuWidth < s.width) ? x0 + n * mcuWidth : s.width;
      // A band as wide as the image overwrites whole rows: taken without reading what they held.
      const bool wholeRows = chunk == mcusAcross;
      for (int row = 0; row < rows; ++row) {
        uint8_t* dst = wholeRows ? fillRowPointer(image, y0 + row) : rowPointer(image, y0 + row);
        if (dst == nullptr) return fail(ErrAssertion);
        if (s.count == 1) {
          std::memcpy(dst + x0, plane[0] + row * planeStride[0], size_t(x1 - x0));
        } else {
          const uint8_t* p0 = plane[0] + (row >> yShift[0]) * planeStride[0];
          const uint8_t* p1 = plane[1] + (row >> yShift[1]) * planeStride[1];
          const uint8_t* p2 = plane[2] + (row >> yShift[2]) * planeStride[2];
          if (h2Chroma)
            ycbcrH2ToRgb(dst + size_t(x0) * 3, p0, p1, p2, x1 - x0);
          else
            planesToPixels(dst + size_t(x0) * 3, p0, p1, p2, x1 - x0, xShift, s.rgb());
        }
        markRowsDirty(image);
      }
      if (progressStep(0)) return fail(ErrAborted);
    }
    if (progressStep(1)) return fail(ErrAborted);
  }
  return true;
}

}  // namespace

Image* readCoefficientFrame(JfifStream& stream) {
  Decoder d(stream);
  // A sequential frame may arrive here with its first scan header already read.
  bool held = stream.marker == kSOS;
  if (!d.setUp()) return nullptr;
  int scans = 0;
  for (;;) {
    if (!held && !readToScanOrEnd(stream)) return nullptr;
    held = false;
    if (stream.marker == kEOI) break;
    Scan scan;
    if (!d.takeScanHeader(scan) || !d.decodeScan(scan)) return nullptr;
    ++scans;
  }
  if (scans == 0) {
    errorCode = ErrJpegData;
    return nullptr;
  }
  if (!d.output()) return nullptr;
  flushImage(d.image);
  Image* image = d.image;
  d.image = nullptr;
  errorCode = 0;
  return image;
}
