// The GIF reader. The LZW codes of each image block are expanded straight into the rows of the
// image through the string table; the only other state is one colour table each for the screen
// and the block. Pixels no block covers are left black. The image is made only when the first
// image block turns out sound, so a file of a header alone fills nothing, whatever its screen.
// A "GIF89a" file is an animation as often as not: its first image block is the picture, and a
// transparent colour index of that block (its Graphic Control Extension) gives the image an
// overlay byte, 0 where the index is and where no block draws. "GIF87a" files draw every block.
#include "formats/gif_reader.h"

#include <cstring>

#include "formats/byte_order.h"
#include "formats/file_source.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

namespace {

constexpr uint16_t kTableSize = 4096;
constexpr uint16_t kNoCode = 0xFFFF;

// One string of the table: its prefix's entry (kNoCode for a root), its first and last bytes.
struct LzwEntry {
  uint16_t prefix;
  uint8_t first;
  uint8_t last;
};

// Room for 256 entries is always kept, zeroed, so an index past a short table reads black.
struct ColourTable {
  uint8_t rgb[256 * 3];
};

bool fail(int16_t code) {
  errorCode = code;
  return false;
}

// Reads 2^((flags & 7) + 1) entries; false with code 6 on a short read.
bool readColourTable(FileSource& file, uint8_t flags, ColourTable& table) {
  std::memset(table.rgb, 0, sizeof table.rgb);
  const uint32_t entries = 1u << ((flags & 7) + 1);
  return file.read(table.rgb, entries * 3) || fail(ErrBadFormat);
}

// Skips sub-blocks (a length byte and that many bytes) up to and including the empty one.
bool skipSubBlocks(FileSource& file) {
  for (;;) {
    const int length = file.byte();
    if (length < 0) return fail(ErrBadFormat);
    if (length == 0) return true;
    if (!file.skip(uint32_t(length))) return fail(ErrBadFormat);
  }
}

// What a Graphic Control Extension says of the next image block: whether it has a transparent
// colour index, and which.
struct GraphicControl {
  bool transparent = false;
  uint8_t index = 0;
};

// An extension after its "!": the label, then its sub-blocks. A Graphic Control Extension
// (label 0xF9, a first sub-block of at least 4 bytes: flags with bit 0 "transparent index", the
// delay, the index) is kept in `control`; a plain text extension (0x01) is a graphic block that
// uses it up; every other extension is skipped.
bool readExtension(FileSource& file, GraphicControl& control) {
  const int label = file.byte();
  if (label < 0) return fail(ErrBadFormat);
  if (label == 0x01) control = GraphicControl{};
  if (label != 0xF9) return skipSubBlocks(file);
  const int length = file.byte();
  if (length < 0) return fail(ErrBadFormat);
  if (length == 0) return true;
  uint8_t data[255];
  if (!file.read(data, uint32_t(length))) return fail(ErrBadFormat);
  control = GraphicControl{};
  if (length >= 4 && (data[0] & 1)) control = GraphicControl{true, data[3]};
  return skipSubBlocks(file);
}

// The pixel output of one image block: the rows of its rectangle in file order (interlaced or
// not), fetched from the store as each one begins.
struct BlockOutput {
  Image* image = nullptr;
  const ColourTable* colours = nullptr;
  uint32_t bytes = 3;   // per pixel: 4 with the overlay byte
  int transparent = -1;  // the transparent colour index, -1 for none
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int pass = 0;         // interlace pass 0..3
  uint32_t row = 0;     // within the block
  uint16_t column = 0;  // within the block
  bool finished = false;  // past the last row: further pixels are ignored
  uint8_t* rowStart = nullptr;  // the current row's first pixel of the block, null until fetched

  static constexpr uint8_t kPassStart[4] = {0, 4, 2, 1};
  static constexpr uint8_t kPassStep[4] = {8, 8, 4, 2};

  void begin() { finished = width == 0 || height == 0; }

  void nextRow() {
    rowStart = nullptr;
    column = 0;
    if (!interlaced) {
      finished = ++row >= height;
      return;
    }
    row += kPassStep[pass];
    while (row >= height) {
      if (++pass == 4) {
        finished = true;
        return;
      }
      row = kPassStart[pass];  // a pass without a row inside the block is skipped
    }
  }

  // Stores one colour index; false with code 4 (no row) or 27 (aborted).
  bool put(uint8_t index) {
    if (finished) return true;
    if (rowStart == nullptr) {
      uint8_t* p = rowPointer(image, int(top + row));
      if (p == nullptr) return fail(ErrNoMemoryForImage);
      markRowsDirty(image);
      rowStart = p + uint32_t(left) * bytes;
      if (progressStep(1)) return fail(ErrAborted);
    }
    uint8_t* pixel = rowStart + uint32_t(column) * bytes;
    std::memcpy(pixel, colours->rgb + index * 3, 3);
    if (bytes == 4) pixel[3] = index == transparent ? 0 : 255;
    if (++column == width) nextRow();
    return true;
  }
};

// The LZW decoder of one block, fed byte by byte from the data sub-blocks.
struct LzwDecoder {
  LzwEntry* table = nullptr;  // kTableSize entries
  uint8_t* stack = nullptr;   // kTableSize bytes: one string, last byte first
  uint16_t clearCode = 0, endCode = 0;
  uint8_t minimumSize = 0;
  uint8_t codeWidth = 0;
  uint16_t codeMask = 0;
  uint16_t nextFree = 0;
  uint16_t previous = kNoCode;
  uint32_t bits = 0;  // accumulator, lowest bits first
  uint8_t bitCount = 0;
  bool ended = false;  // the end code was seen

  ~LzwDecoder() {
    farFree(table);
    farFree(stack);
  }

  bool start(uint8_t m) {
    table = static_cast<LzwEntry*>(farAlloc(kTableSize, sizeof(LzwEntry)));
    stack = static_cast<uint8_t*>(farAlloc(kTableSize, 1));
    if (table == nullptr || stack == nullptr) return fail(ErrNoMemoryForImage);
    minimumSize = m;
    clearCode = uint16_t(1u << m);
    endCode = uint16_t(clearCode + 1);
    for (uint16_t i = 0; i < clearCode; ++i) table[i] = LzwEntry{kNoCode, uint8_t(i), uint8_t(i)};
    reset();
    return true;
  }

  void reset() {
    codeWidth = uint8_t(minimumSize + 1);
    codeMask = uint16_t((1u << codeWidth) - 1);
    nextFree = uint16_t(endCode + 1);
    previous = kNoCode;
  }

  bool output(uint16_t code, BlockOutput& out) {
    uint16_t depth = 0;
    for (uint16_t c = code; c != kNoCode; c = table[c].prefix) stack[depth++] = table[c].last;
    while (depth > 0)
      if (!out.put(stack[--depth])) return false;
    return true;
  }

  void add(uint16_t prefix, uint8_t last) {
    if (nextFree >= kTableSize) return;  // a full table takes no more entries
    table[nextFree] = LzwEntry{prefix, table[prefix].first, last};
    ++nextFree;
    if (nextFree == (1u << codeWidth) && codeWidth < 12) {
      ++codeWidth;
      codeMask = uint16_t((1u << codeWidth) - 1);
    }
  }

  bool code(uint16_t c, BlockOutput& out) {
    if (c == endCode) {
      ended = true;
      return true;
    }
    if (c == clearCode) {
      reset();
      return true;
    }
    if (c < nextFree) {
      if (!output(c, out)) return false;
      if (previous != kNoCode) add(previous, table[c].first);
    } else if (c == nextFree && previous != kNoCode) {
      // The string is the previous one followed by its own first byte.
      add(previous, table[previous].first);
      if (!output(c, out)) return false;
    } else {
      return fail(ErrBadFormat);
    }
    previous = c;
    return true;
  }

  bool feed(uint8_t byte, BlockOutput& out) {
    bits |= uint32_t(byte) << bitCount;
    bitCount = uint8_t(bitCount + 8);
    while (!ended && bitCount >= codeWidth) {
      const uint16_t c = uint16_t(bits & codeMask);
      bits >>= codeWidth;
      bitCount = uint8_t(bitCount - codeWidth);
      if (!code(c, out)) return false;
    }
    return true;
  }
};

// The screen's image, every row black (and transparent, with the overlay byte), a window of rows
// at a time with a progress step for each row (Esc stops it); null with code 4 or 27. The rows
// are written even though the store reads unwritten bytes as zeros: blocks far apart, or
// interlaced ones, leave rows between their windows that it would not know as unwritten.
Image* createScreen(uint16_t width, uint16_t height, int type) {
  Image* image = createImage(0, 0, height, width, type);
  if (image == nullptr) return failRead(nullptr, ErrNoMemoryForImage);
  progressStart(height);
  for (uint32_t r = 0; r < height;) {
    uint8_t* rows = loadRows(image, int(r), 1, LoadFull | LoadOverwrite);
    uint32_t count = rows != nullptr ? image->bufferRows : 1;
    if (rows == nullptr) rows = rowPointer(image, int(r));  // too little memory for a full window
    if (rows == nullptr) return failRead(image, ErrNoMemoryForImage);
    std::memset(rows, 0, count * image->rowBytes);
    markRowsDirty(image);
    for (uint32_t k = 0; k < count; ++k)
      if (progressStep(1)) return failRead(image, ErrAborted);
    r += count;
  }
  return image;
}

// One image block; the screen's image is made at the first one, once its descriptor, colour
// table and code size have been found sound; with an overlay byte when that block has a
// transparent index.
bool readImageBlock(FileSource& file, Image*& image, uint16_t screenWidth, uint16_t screenHeight,
                    const ColourTable* global, const GraphicControl& control) {
  uint8_t d[9];
  if (!file.read(d, 9)) return fail(ErrBadFormat);
  BlockOutput out;
  out.left = le16(d);
  out.top = le16(d + 2);
  out.width = le16(d + 4);
  out.height = le16(d + 6);
  const uint8_t flags = d[8];  // bit 7 local colour table, bit 6 interlaced, bits 0-2 its size
  out.interlaced = (flags & 0x40) != 0;
  if (uint32_t(out.left) + out.width > screenWidth || uint32_t(out.top) + out.height > screenHeight)
    return fail(ErrBadFormat);
  ColourTable local;
  if (flags & 0x80) {
    if (!readColourTable(file, flags, local)) return false;
    out.colours = &local;
  } else if (global != nullptr) {
    out.colours = global;
  } else {
    return fail(ErrBadFormat);
  }
  const int m = file.byte();
  // Pixel indexes are bytes, and the first code must leave room below 12 bits.
  if (m < 2 || m > 8) return fail(ErrBadFormat);
  if (image == nullptr &&
      (image = createScreen(screenWidth, screenHeight, control.transparent ? ColourOverlay : Colour)) == nullptr)
    return false;
  out.image = image;
  out.bytes = image->bytesPerPixel;
  if (control.transparent) out.transparent = control.index;
  progressStart(out.height);
  out.begin();
  LzwDecoder lzw;
  if (!lzw.start(uint8_t(m))) return false;
  for (;;) {
    const int length = file.byte();
    if (length < 0) return fail(ErrBadFormat);
    if (length == 0) return true;
    uint8_t data[255];
    if (!file.read(data, uint32_t(length))) return fail(ErrBadFormat);
    for (int i = 0; i < length && !lzw.ended; ++i)
      if (!lzw.feed(data[i], out)) return false;
    // Whatever follows the end code up to the block terminator is padding.
    if (lzw.ended) return skipSubBlocks(file);
  }
}

}  // namespace

Image* readGif(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  uint8_t header[13];  // signature, then the screen descriptor
  if (!file.read(header, 6)) {
    errorCode = ErrBadFormat;
    return nullptr;
  }
  const bool is89 = std::memcmp(header, "GIF89a", 6) == 0;
  if (!is89 && std::memcmp(header, "GIF87a", 6) != 0) {
    // Another version of the format is a variant, anything else no GIF at all.
    errorCode = std::memcmp(header, "GIF", 3) == 0 ? ErrSubFormat : ErrUnsupportedType;
    return nullptr;
  }
  if (!file.read(header + 6, 7)) {
    errorCode = ErrBadFormat;
    return nullptr;
  }
  const uint16_t width = le16(header + 6);
  const uint16_t height = le16(header + 8);
  const uint8_t flags = header[10];  // bit 7 global colour table, bits 0-2 its size; 11-12 ignored
  ColourTable global;
  const bool haveGlobal = (flags & 0x80) != 0;
  if (haveGlobal && !readColourTable(file, flags, global)) return nullptr;
  if (width == 0 || height == 0) {
    errorCode = ErrBadFormat;
    return nullptr;
  }
  Image* image = nullptr;
  GraphicControl control;  // only a "GIF89a" file's count
  bool ok = true;
  for (;;) {
    const int separator = file.byte();
    if (separator == ';') {
      ok = image != nullptr || fail(ErrBadFormat);  // a picture needs at least one image block
      break;
    }
    if (separator == 0) continue;
    if (separator == '!') {
      GraphicControl ignored;
      ok = readExtension(file, is89 ? control : ignored);
    } else if (separator == ',') {
      ok = readImageBlock(file, image, width, height, haveGlobal ? &global : nullptr, control);
      // The first image of an animation is the picture; the other frames are not read at all.
      if (ok && is89) break;
      control = GraphicControl{};
    } else {
      ok = fail(ErrBadFormat);  // another byte, or the end of the file before ";"
    }
    if (!ok) break;
  }
  if (!ok) return failRead(image, errorCode);
  if (!flushImage(image)) return failRead(image, ErrNoMemoryForImage);
  return image;
}
