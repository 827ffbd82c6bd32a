// Printer output: the PCL raster job with its halftoning, the EPS writer and the output routine.
// Only one image row and its dot rows are held at a time; each raster row leaves as one record,
// its command and its bytes together.
#include "output/printer_output.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_memory.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/printer_port.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "ui/text_list.h"

namespace {

// Sends images as PCL raster or EPS, and text lists, to the parallel port or an open DOS file.
// printRaster has Halftoner turn each image row into dot rows, packs them into bits and passes
// them through send to writeOutput, which picks the port or the file; printEps writes hexadecimal
// text by the same last step. The port routines look up the port's base address in the BIOS word
// on each call, and 0 there means no port. Callers of the image routines must put beginPrinterJob
// and endPrinterJob round a port job, while printTextToPrinter does this itself.
uint16_t printerBase() {
  const uint8_t* word = pc::machine().memory().linear(pc::Lpt1BiosWord);
  return uint16_t(word[0] | (word[1] << 8));
}

// Threshold matrices by dots per pixel (1 to 4), row by row, and their divisors.
const uint8_t kMatrix1[1] = {0};
const uint8_t kMatrix2[4] = {0, 2, 3, 1};
const uint8_t kMatrix3[9] = {0, 7, 4, 6, 9, 3, 2, 5, 8};
const uint8_t kMatrix4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
// Indexed by dots per pixel, so entry 0 is only a filler.
const uint8_t* const kMatrices[5] = {nullptr, kMatrix1, kMatrix2, kMatrix3, kMatrix4};
const int kDivisors[5] = {0, 128, 51, 25, 15};

// ESC and a template whose first x takes the number's digits (up to five), followed by the
// template's last letter: "*txxxxxR" with 300 gives ESC "*t300R".
int command(char* out, const char* templ, long value = -1) {
  int n = 0;
  out[n++] = 27;
  const char* x = std::strchr(templ, 'x');
  if (!x || value < 0) {
    for (const char* p = templ; *p; ++p) out[n++] = *p;
    return n;
  }
  for (const char* p = templ; p < x; ++p) out[n++] = *p;
  // Keeps the number to five digits, which bounds the length of the text in the callers' 16-byte
  // buffers.
  if (value > 99999) value = 99999;
  n += std::sprintf(out + n, "%ld", value);
  // The final letter overwrites the terminator written by sprintf, so the result is not a C string
  // and only the returned length tells where it ends.
  out[n++] = templ[std::strlen(templ) - 1];
  return n;
}

// A send of the raster job: 0, or the job's result code for a failed or short send.
int send(int target, const void* bytes, uint32_t count) {
  uint32_t written = 0;
  const int r = writeOutput(target, bytes, count, written);
  if (target == PrinterTarget) {
    if (r != 0) return r;
    // A short count without an error code arises when there is no port: sendToPrinterPort then
    // reports ready with nothing sent.
    return written == count ? 0 : ErrPrinterNotReady;
  }
  // A full disk shows up as a short write without an error, so the count is tested as well as the
  // code.
  return r == 0 && written == count ? 0 : ErrFileWrite;
}

int sendCommand(int target, const char* templ, long value = -1) {
  char text[16];
  const int n = command(text, templ, value);
  return send(target, text, uint32_t(n));
}

uint8_t greyOf(const uint8_t* row, int x, bool rgb) {
  if (!rgb) return row[x];
  const uint8_t* p = row + 3 * x;
  // The same mean as in printCopy, so colour images come out alike on both print routes: 200, 100,
  // 50 gives 116.
  return uint8_t((unsigned(p[0]) + p[1] + p[2]) / 3);
}

// In dots a 1 is black and a 0 white. printRaster sets the fields and owns the buffers; it must
// call run once for each image row from the top down, because diffusion carries its errors from
// row to row.
struct Halftoner {
  int width = 0, k = 0, w = 0;
  unsigned method = 0;
  uint8_t* dots = nullptr;  // k rows of w dots
  int16_t* errors[2] = {};  // current and next error line, w + 2 entries each

  // Threshold matrix: the carry runs along the image row.
  void matrix(const uint8_t* row, bool rgb) {
    std::memset(dots, 0, size_t(k) * w);
    // There are matrices for 1 to 4 dots only; for other sizes the row stays white.
    if (k < 1 || k > 4) return;
    const uint8_t* m = kMatrices[k];
    const int divisor = kDivisors[k];
    int carry = 0;
    for (int x = 0; x < width; ++x) {
      int v = greyOf(row, x, rgb) + carry;
      if (v > 255) v = 255;
      // The part of the grey that the cell cannot show goes to the next pixel. With 4 dots a grey
      // of 100 gives level 6, so the 10 entries of 6 and above turn black, and 10 is carried; a
      // second 100 then counts as 110 and gives level 7.
      carry = v % divisor;
      const int level = v / divisor;
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) dots[size_t(i) * w + x * k + j] = m[i * k + j] >= level ? 1 : 0;
    }
  }

  // Error diffusion over the dot rows, half the error passed on.
  void diffusion(const uint8_t* row, bool rgb) {
    for (int i = 0; i < k; ++i) {
      // The line filled by the previous dot row becomes the current one, and the older line is
      // cleared for reuse. This also links the last dot row of one image row to the first of the
      // next.
      int16_t* t = errors[0];
      errors[0] = errors[1];
      errors[1] = t;
      std::memset(errors[1], 0, sizeof(int16_t) * size_t(w + 2));
      int16_t* cur = errors[0];
      int16_t* next = errors[1];
      uint8_t* out = dots + size_t(i) * w;
      // Dot d has its error at index d + 1, so its neighbours at d and d + 2 exist at both edges
      // without a test; hence the two extra entries.
      for (int d = 0, x = 0, left = k; d < w; ++d) {
        const int g = greyOf(row, x, rgb);
        if (--left == 0) left = k, ++x;  // each pixel's grey serves k dots
        int error;
        // Pure white takes no dot and drops the error that reached it, so white areas stay free of
        // stray dots.
        if (g == 255) {
          out[d] = 0;
          error = 0;
        } else {
          int h = g + cur[d + 1];
          if (h > 510) h = 510;
          if (h >= 256) {
            out[d] = 0;
            error = h - 256;
          } else {
            out[d] = 1;
            error = h;
          }
        }
        // Half the error is spread in about the Floyd-Steinberg shares. A grey of 200 with 40
        // carried in gives 240, a black dot, and e = 120: 52 go right, 22 below left, 37 below and
        // 9 below right.
        const int e = error >> 1;
        cur[d + 1] = 0;
        const int right = e / 4 + e / 8 + e / 16, belowLeft = e / 8 + e / 16, below = e / 4 + e / 16;
        cur[d + 2] = int16_t(cur[d + 2] + right);
        next[d] = int16_t(next[d] + belowLeft);
        next[d + 1] = int16_t(next[d + 1] + below);
        // Takes the remainder, so the four parts add up to e despite the integer divisions. It can
        // assign rather than add because this dot is the first to reach that entry.
        next[d + 2] = int16_t(e - right - belowLeft - below);
      }
    }
  }

  void threshold(const uint8_t* row, bool rgb) {
    for (int x = 0; x < width; ++x) {
      // The limit is fixed: 127 prints black and 128 stays white.
      const uint8_t dot = greyOf(row, x, rgb) <= 127 ? 1 : 0;
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) dots[size_t(i) * w + x * k + j] = dot;
    }
  }

  void run(const uint8_t* row, bool rgb) {
    // If several method bits are set, matrix comes before diffusion and diffusion before
    // threshold. printRaster follows the same order when it decides whether to allocate the error
    // lines.
    if (method & RasterMatrix) matrix(row, rgb);
    else if (method & RasterDiffusion) diffusion(row, rgb);
    else if (method & RasterThreshold) threshold(row, rgb);
    else std::memset(dots, 0, size_t(k) * w);
  }
};

}  // namespace

// Sends byte by byte and counts in sent those strobed out, so after a failure the caller knows how
// far it got.
int sendToPrinterPort(const void* bytes, uint32_t count, uint32_t& sent) {
  sent = 0;
  const uint16_t base = printerBase();
  if (base == 0) return PortReady;
  pc::PrinterPort& port = pc::machine().printer();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    for (;;) {
      // The fault bits are tested on every turn of the wait, so a printer that runs out of paper
      // while busy ends the loop instead of hanging it. Select and error signal trouble when
      // clear, and bit 7 is set when the printer can take a byte.
      const uint8_t s = port.in(uint16_t(base + 1));
      if (s & 0x20) return PortPaperOut;
      if (!(s & 0x10)) return PortNotSelected;
      if (!(s & 0x08)) return PortError;
      if (s & 0x80) break;
    }
    // The data must be on the port before the strobe; 13 differs from 12 only in bit 0, which
    // raises the strobe, and writing 12 drops it again.
    port.out(base, p[i]);
    while (!(port.in(uint16_t(base + 1)) & 0x80)) {
    }
    port.out(uint16_t(base + 2), 13);
    port.out(uint16_t(base + 2), 12);
    ++sent;
  }
  return PortReady;
}

void beginPrinterJob() {
  const uint16_t base = printerBase();
  // Raises SELECT IN, which endPrinterJob drops. A missing port passes unnoticed here and is
  // reported when the job ends.
  if (base) pc::machine().printer().out(uint16_t(base + 2), 12);
}

int16_t endPrinterJob() {
  const uint16_t base = printerBase();
  if (!base) return ErrPrinterNotReady;
  pc::PrinterPort& port = pc::machine().printer();
  port.out(uint16_t(base + 2), 4);  // SELECT IN dropped: the job is closed
  const uint8_t s = port.in(uint16_t(base + 1));
  int status = PortReady;
  // The faults are tested in the same order as in sendToPrinterPort, so the same state gives the
  // same code.
  if (s & 0x20) status = PortPaperOut;
  else if (!(s & 0x10)) status = PortNotSelected;
  else if (!(s & 0x08)) status = PortError;
  return printerStatusError(status);
}

int16_t printerStatusError(int status) {
  switch (status) {
    case PortReady: return 0;
    case PortPaperOut: return ErrPrinterOutOfPaper;
    case PortNotSelected: return ErrPrinterNotReady;
    case PortError: return ErrPrinterError;
    default: return ErrPrinterUnknown;
  }
}

int writeOutput(int target, const void* bytes, uint32_t count, uint32_t& written) {
  written = 0;
  if (target == PrinterTarget) return printerStatusError(sendToPrinterPort(bytes, count, written));
  pc::DosServices& dos = pc::machine().dos();
  const int32_t n = dos.write(target, bytes, count);
  // If DOS names no error, 1 stands in, so that a failed write cannot return 0.
  if (n < 0) return dos.lastError() ? dos.lastError() : 1;
  written = uint32_t(n);
  return 0;
}

// An image that is neither grey nor colour, or a dot count below 1, gives 0 with nothing sent.
// Otherwise the result is 0 or the first failure, after which no further commands go out.
int printRaster(Image* image, int target, int top, int left, int dotsPerPixel, int resolution, int copies,
                unsigned flags) {
  if (!image || (image->type != Grey && image->type != Colour)) return 0;
  if (dotsPerPixel < 1) return 0;
  if (resolution == 0) resolution = 300;
  const bool rgb = image->type == Colour;
  Halftoner h;
  h.width = image->width;
  h.k = dotsPerPixel;
  h.w = image->width * dotsPerPixel;
  h.method = flags;
  const uint32_t n = uint32_t(h.w + 7) / 8;
  // Keeps only the bits of the last byte that belong to the image. For 10 dots a row takes 2
  // bytes, and the mask is 0xC0, the top two bits.
  const uint8_t padMask = uint8_t(0xFF << (7 - (h.w + 7) % 8));

  char head[16];
  const int headBytes = command(head, "*b", -1);
  const int headLength = headBytes + std::sprintf(head + headBytes, "%u", unsigned(n));
  // Replaces the terminator from sprintf. For 300 bytes a row the head is ESC "*b300W", 7 bytes,
  // with the row's data straight after it.
  head[headLength] = 'W';
  const uint32_t recordHead = uint32_t(headLength) + 1;

  // The record, the dot rows and the error lines, from conventional memory.
  const uint64_t dotBytes = uint64_t(h.k) * uint64_t(h.w);
  uint8_t* record = dotBytes < 0xFFFFFFF0u ? static_cast<uint8_t*>(farAlloc(recordHead + n, 1)) : nullptr;
  h.dots = record && dotBytes < 0xFFFFFFF0u ? static_cast<uint8_t*>(farAlloc(uint32_t(dotBytes), 1)) : nullptr;
  const bool diffusion = !(flags & RasterMatrix) && (flags & RasterDiffusion);
  if (h.dots && diffusion) {
    h.errors[0] = static_cast<int16_t*>(farAlloc(uint32_t(h.w + 2), sizeof(int16_t)));
    h.errors[1] = h.errors[0] ? static_cast<int16_t*>(farAlloc(uint32_t(h.w + 2), sizeof(int16_t))) : nullptr;
  }
  auto freeAll = [&] {
    farFree(h.errors[1]);
    farFree(h.errors[0]);
    farFree(h.dots);
    farFree(record);
  };
  // Testing the second error line covers both, since it is requested only after the first was
  // obtained.
  if (!record || !h.dots || (diffusion && !h.errors[1])) {
    freeAll();
    return ErrNoMemoryForImage;
  }
  if (diffusion) {
    std::memset(h.errors[0], 0, sizeof(int16_t) * size_t(h.w + 2));
    std::memset(h.errors[1], 0, sizeof(int16_t) * size_t(h.w + 2));
  }
  // The head is the same for every row, so it is written once and only the bytes behind it change.
  std::memcpy(record, head, recordHead);
  uint8_t* bytes = record + recordHead;

  progressStart(image->height);
  int result = 0;
  if (flags & RasterReset) result = sendCommand(target, "E");
  if (!result) result = sendCommand(target, "&lxO", (flags & RasterLandscape) ? 1 : 0);
  if (!result) result = sendCommand(target, "*rxF", 0);
  if (!result) result = sendCommand(target, "*txxxxxR", resolution);
  // Negative positions become 0, because command treats a negative value as absent and would send
  // the template's x letters. The position has to come before the raster start, which begins at
  // the cursor.
  if (!result) result = sendCommand(target, "*pxxxxxX", left < 0 ? 0 : left);
  if (!result) result = sendCommand(target, "*pxxxxxY", top < 0 ? 0 : top);
  if (!result) result = sendCommand(target, "*r1A");
  for (int y = 0; !result && y < image->height; ++y) {
    const uint8_t* row = rowPointer(image, y);
    if (!row) {
      result = target == PrinterTarget ? ErrPrinterNotReady : ErrFileWrite;
      break;
    }
    h.run(row, rgb);
    for (int i = 0; !result && i < h.k; ++i) {
      const uint8_t* d = h.dots + size_t(i) * h.w;
      std::memset(bytes, 0, n);
      for (int x = 0; x < h.w; ++x)
        if (d[x]) bytes[x >> 3] |= uint8_t(0x80 >> (x & 7));
      if (n) bytes[n - 1] &= padMask;
      result = send(target, record, recordHead + n);
    }
    if (result) break;
    if (progressStep(1)) break;  // Esc: the page is finished with what it has
  }
  freeAll();
  if (result) return result;
  // The closing commands count as much as the rows: a page that was not ended is no print.
  result = sendCommand(target, "*rB");
  // The copy count goes out before the final reset, which ends the page and would return the count
  // to its default.
  if (!result && (flags & RasterReset)) result = sendCommand(target, "&lxxxxxX", copies < 1 ? 1 : copies);
  if (!result && (flags & RasterReset)) result = sendCommand(target, "E");
  return result;
}

int printEps(Image* image, int target) {
  if (target == -1) {
    errorCode = ErrFileWrite;
    return 0;
  }
  if (!image || (image->type != Grey && image->type != Colour)) return 0;
  const unsigned W = image->width, H = image->height;
  const unsigned planes = image->type == Colour ? 3 : 1;
  const unsigned N = W * planes;
  // A failed printer write tells what the printer said (a short count: not ready).
  int failure = target == PrinterTarget ? ErrPrinterNotReady : ErrFileWrite;
  auto put = [&](const char* text, size_t length) {
    uint32_t written = 0;
    const int r = writeOutput(target, text, uint32_t(length), written);
    if (target == PrinterTarget && r != 0) failure = r;
    return r == 0 && written == length;
  };
  char text[256];
  // The image fills a unit square scaled to one point per pixel. The negative height in the matrix
  // lets the rows come from the top down, and picstr holds one row, three bytes a pixel for
  // colour.
  int n = std::snprintf(text, sizeof text,
                        "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %u %u\n"
                        "%%%%Extensions: CMYK\n"
                        "%%%%EndComments\n%%%%EndProlog\n%u %u scale\n"
                        "/picstr %u string def\n"
                        "%u %u 8\n"
                        "[%u 0 0 -%u 0 %u]\n"
                        "{currentfile\n picstr readhexstring pop}\n"
                        "%s",
                        W, H, W, H, N, W, H, W, H, H, planes == 3 ? "false 3\ncolorimage\n" : "image\n");
  if (!put(text, size_t(n))) return failure;

  // The rows' text: two digits a byte, 39 bytes a line, then the rest (possibly nothing),
  // gathered in a small buffer so that a row of any width fits.
  constexpr uint32_t kChunk = 4096;
  char* buffer = static_cast<char*>(farAlloc(kChunk + 4, 1));
  if (!buffer) return ErrNoMemoryForImage;
  static const char kHex[] = "0123456789abcdef";
  uint32_t used = 0;
  int result = 0;
  auto emit = [&](char c) {
    buffer[used++] = c;
    if (used >= kChunk) {
      // A failed write sets result, which stops the loop at the next row. The buffer is emptied
      // either way, so the rest of this row cannot run past its end.
      if (!put(buffer, used)) result = failure;
      used = 0;
    }
  };
  progressStart(int32_t(H));
  for (unsigned y = 0; !result && y < H; ++y) {
    const uint8_t* row = rowPointer(image, int(y));
    if (!row) break;
    for (unsigned i = 0; i < N; ++i) {
      emit(kHex[row[i] >> 4]);
      emit(kHex[row[i] & 15]);
      // 39 bytes make lines of 78 digits. A row whose length is a multiple of 39 adds an empty
      // line, which readhexstring skips as white space.
      if (i % 39 == 38) emit('\n');
    }
    emit('\n');
    if (progressStep(1)) break;
  }
  if (!result && used && !put(buffer, used)) result = failure;
  farFree(buffer);
  if (result) return result;
  static const char kEnd[] = "showpage\n%%EOF\n";
  // The length leaves out the string's terminating zero.
  return put(kEnd, sizeof kEnd - 1) ? 0 : failure;
}

int printTextToPrinter(TextList* list, unsigned options) {
  beginPrinterJob();
  // The list printer gets the port routine as its output, so its result is a port status rather
  // than an error code.
  const int sent = printTextList(list, options, sendToPrinterPort);
  const int16_t end = endPrinterJob();
  if (sent != 0) return sent;
  // Turns the error code of endPrinterJob back into a port status, the reverse of
  // printerStatusError, so the caller gets one kind of code whichever step failed.
  switch (end) {
    case 0: return 0;
    case ErrPrinterOutOfPaper: return PortPaperOut;
    case ErrPrinterNotReady: return PortNotSelected;
    default: return PortError;
  }
}
