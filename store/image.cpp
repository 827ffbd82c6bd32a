// The Image record and its row access: creation in XMS, EMS or a temporary file, the row window
// (at most 64000 bytes of conventional memory, moved whole), and the block buffer with edge
// replication. The window and the block buffer come from the far heap.
#include "store/image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "store/backing_storage.h"
#include "store/conventional.h"

namespace {

constexpr uint32_t kHalfWindowBytes = 32000;
constexpr uint32_t kHistoryBytes = 16000;

// XMS moves whole words; the window and the XMS block carry the extra byte.
uint32_t transferLength(const Image* image, uint64_t bytes) {
  return uint32_t((image->storage & InXms) ? bytes + (bytes & 1) : bytes);
}

bool readStore(Image* image, uint32_t offset, void* dest, uint32_t bytes) {
  if (image->storage & InXms) return xmsFromXms(image->handle, offset, dest, bytes);
  if (image->storage & InEms) return emsFromEms(image->handle, offset, dest, bytes);
  if (image->storage & InTempFile) return readTempFile(image->handle, offset, dest, bytes);
  return false;
}

bool writeStore(Image* image, uint32_t offset, const void* source, uint32_t bytes) {
  if (image->storage & InXms) return xmsToXms(image->handle, offset, source, bytes);
  if (image->storage & InEms) return emsToEms(image->handle, offset, source, bytes);
  if (image->storage & InTempFile) return writeTempFile(image->handle, offset, source, bytes);
  return false;
}

// Fills `bytes` of the window from the store at `offset`; the part never written reads as zeros
// without touching the store.
bool readWindow(Image* image, uint32_t offset, uint8_t* dest, uint32_t bytes) {
  const uint64_t end = uint64_t(offset) + bytes;
  const uint64_t from = std::max<uint64_t>(offset, image->writtenFrom);
  const uint64_t to = std::min<uint64_t>(end, image->writtenTo);
  if (from >= to) {
    std::memset(dest, 0, bytes);
    return true;
  }
  // XMS moves whole words: widen by the neighbouring byte, which is zeroed again below.
  uint64_t readFrom = from, readTo = to;
  if ((image->storage & InXms) && ((readTo - readFrom) & 1)) {
    if (readTo < end)
      ++readTo;
    else
      --readFrom;
  }
  if (!readStore(image, uint32_t(readFrom), dest + (readFrom - offset), uint32_t(readTo - readFrom)))
    return false;
  std::memset(dest, 0, size_t(from - offset));
  std::memset(dest + (to - offset), 0, size_t(end - to));
  return true;
}

void noteWritten(Image* image, uint32_t offset, uint32_t bytes) {
  if (bytes == 0) return;
  if (image->writtenFrom >= image->writtenTo) {
    image->writtenFrom = offset;
    image->writtenTo = offset + bytes;
    return;
  }
  image->writtenFrom = std::min(image->writtenFrom, offset);
  image->writtenTo = std::max(image->writtenTo, offset + bytes);
}

uint32_t windowBytes(const Image* image) {
  return transferLength(image, uint64_t(image->bufferRows) * image->rowBytes);
}

void freeWindow(Image* image) {
  farFree(image->rowBuffer);
  image->rowBuffer = nullptr;
  image->bufferFirstRow = 0;
  image->bufferRows = 0;
  image->storage &= uint16_t(~(RowsBuffered | WholeBuffered | BufferDirty));
}

// Stores a dirty window back; it stays dirty (and nothing is lost) when the write fails.
bool writeBackWindow(Image* image) {
  if (!(image->storage & RowsBuffered) || !(image->storage & BufferDirty)) return true;
  const uint32_t offset = uint32_t(image->bufferFirstRow) * image->rowBytes;
  if (!writeStore(image, offset, image->rowBuffer, windowBytes(image))) return false;
  noteWritten(image, offset, windowBytes(image));
  image->storage &= uint16_t(~BufferDirty);
  return true;
}

void freeBlock(Image* image) {
  farFree(image->blockBuffer);
  image->blockBuffer = nullptr;
  image->blockX = image->blockY = image->blockWidth = image->blockHeight = 0;
  image->storage &= uint16_t(~(BlockLoaded | BlockDirty));
}

void freeBacking(Image* image) {
  if (image->storage & InXms)
    xmsFree(image->handle);
  else if (image->storage & InEms)
    emsFree(image->handle);
  else if (image->storage & InTempFile)
    deleteTempFile(image->handle);
  image->storage &= uint16_t(~(InXms | InEms | InTempFile));
  image->handle = 0;
}

bool windowHolds(const Image* image, int first, int count) {
  return (image->storage & RowsBuffered) && first >= image->bufferFirstRow &&
         first + count <= image->bufferFirstRow + image->bufferRows;
}

uint8_t* rowInWindow(Image* image, int row) {
  return image->rowBuffer + uint32_t(row - image->bufferFirstRow) * image->rowBytes;
}

}  // namespace

bool imageTypeLayout(int type, uint16_t& channels, uint16_t& bytesPerPixel) {
  // Channels and bytes per pixel of types 1..9.
  static constexpr uint16_t kLayout[9][2] = {
      {1, 1}, {1, 2}, {3, 3}, {3, 4}, {8, 8}, {1, 1}, {1, 1}, {2, 2}, {3, 3}};
  if (type < Grey || type > Screen16M) return false;
  channels = kLayout[type - 1][0];
  bytesPerPixel = kLayout[type - 1][1];
  return true;
}

Image* createImage(int x, int y, int height, int width, int type) {
  uint16_t channels = 0, bytesPerPixel = 0;
  if (!imageTypeLayout(type, channels, bytesPerPixel)) return nullptr;
  // A row of no pixels would divide by zero in the window rules.
  if (height < 1 || height > 0xFFFF || width < 1 || width > 0xFFFF) return nullptr;
  uint64_t bytes = uint64_t(height) * uint64_t(width) * bytesPerPixel;
  if (xmsInUse && (bytes & 1)) ++bytes;
  // Offsets into the store are 32-bit, the temporary file's last byte included.
  if (bytes + 1024 > 0xFFFFFFFFull) return nullptr;
  const uint32_t kb = uint32_t((bytes + 1024) / 1024);

  Image* image = new (std::nothrow) Image;
  if (image == nullptr) return nullptr;
  uint16_t handle = 0;
  uint16_t where = 0;
  if (xmsInUse) {
    handle = xmsAllocate(kb);
    where = InXms;
  } else if (emsInUse) {
    handle = emsAllocate(kb);
    where = InEms;
  }
  if (handle == 0) {
    handle = uint16_t(createTempFile(kb));
    where = InTempFile;
  }
  if (handle == 0) {
    delete image;
    return nullptr;
  }

  image->x = int16_t(x);
  image->y = int16_t(y);
  image->width = uint16_t(width);
  image->height = uint16_t(height);
  image->type = int16_t(type);
  image->handle = handle;
  image->channels = channels;
  image->bytesPerPixel = bytesPerPixel;
  image->rowBytes = uint32_t(width) * bytesPerPixel;
  image->storage = where;
  image->fftScale = 1.0f;
  return image;
}

Image* createImageLike(const Image* like) {
  if (like == nullptr) return nullptr;
  return createImage(like->x, like->y, like->height, like->width, like->type);
}

Image* createImageLikeAs(const Image* like, int type) {
  if (like == nullptr) return nullptr;
  return createImage(like->x, like->y, like->height, like->width, type);
}

uint8_t* loadRows(Image* image, int firstRow, int count, unsigned mode) {
  if (image == nullptr || count < 0) return nullptr;
  const uint32_t rowBytes = image->rowBytes;
  int64_t rows;
  if (mode & LoadFull)
    rows = std::max<int64_t>(kMaxWindowBytes / rowBytes, count);
  else if (mode & LoadHalf)
    rows = std::max<int64_t>(kHalfWindowBytes / rowBytes, count);
  else if (mode & LoadExact)
    rows = count;
  else
    rows = image->height;

  if (firstRow < 0 || firstRow >= image->height) return nullptr;
  rows = std::min<int64_t>(rows, image->height - firstRow);

  if (!writeBackWindow(image)) return nullptr;

  if ((mode & LoadExact) && rows < count) {
    freeWindow(image);
    return nullptr;
  }
  if (rows < 1) return nullptr;

  if ((mode & LoadReuse) && windowHolds(image, firstRow, std::max(count, 1)))
    return rowInWindow(image, firstRow);

  const uint64_t wanted = uint64_t(rows) * rowBytes;
  const uint32_t bytes = wanted > kMaxWindowBytes ? 0 : transferLength(image, wanted);
  if (image->rowBuffer == nullptr || bytes != windowBytes(image)) {
    freeWindow(image);
    if (wanted > kMaxWindowBytes) return nullptr;
    image->rowBuffer = static_cast<uint8_t*>(farAlloc(bytes, 1));
    if (image->rowBuffer == nullptr) return nullptr;
  }
  image->storage &= uint16_t(~(RowsBuffered | WholeBuffered));
  // An overwritten XMS window of odd length still carries the next row's first byte, which its
  // store-back writes: that byte (with its neighbour, XMS moving words) is read.
  const bool ok = !(mode & LoadOverwrite)
                      ? readWindow(image, uint32_t(firstRow) * rowBytes, image->rowBuffer, bytes)
                      : bytes == wanted || readWindow(image, uint32_t(firstRow * rowBytes + bytes - 2),
                                                      image->rowBuffer + bytes - 2, 2);
  if (!ok) {
    freeWindow(image);
    return nullptr;
  }
  image->bufferFirstRow = uint16_t(firstRow);
  image->bufferRows = uint16_t(rows);
  image->storage |= RowsBuffered;
  if (firstRow == 0 && rows == image->height) image->storage |= WholeBuffered;
  return image->rowBuffer;
}

uint8_t* rowPointer(Image* image, int row) {
  if (image == nullptr || row < 0 || row >= image->height) return nullptr;
  if (windowHolds(image, row, 1)) return rowInWindow(image, row);
  if (!(image->storage & RowsBuffered) || row >= image->bufferFirstRow) {
    if (!loadRows(image, row, 1, LoadHalf)) return nullptr;
  } else {
    // Backward: keep 16000 bytes of history before the row.
    const int history = std::min(int(kHistoryBytes / image->rowBytes), row);
    if (!loadRows(image, row - history, history + 1, LoadHalf)) return nullptr;
  }
  return rowInWindow(image, row);
}

uint8_t* rowsPointer(Image* image, int row, int count) {
  if (image == nullptr || count < 1 || row < 0 || row + int64_t(count) > image->height)
    return nullptr;
  const bool buffered = image->storage & RowsBuffered;
  if (buffered && windowHolds(image, row, count)) return rowInWindow(image, row);

  if (!buffered || row >= image->bufferFirstRow) {
    // Forward, or a band running past the window's end: the window looks ahead from the row.
    if (!loadRows(image, row, count, LoadHalf)) return nullptr;
  } else {
    // Backward: history before the band, shrunk so that band and history fit the window.
    int history = int(kHistoryBytes / image->rowBytes);
    if (history < count + 1) history = 2 * history - count - 1;
    history = std::clamp(history, 0, row);
    if (!loadRows(image, row - history, count + history, LoadHalf)) return nullptr;
  }
  if (!windowHolds(image, row, count)) return nullptr;
  return rowInWindow(image, row);
}

uint8_t* fillRowsPointer(Image* image, int row, int count) {
  if (image == nullptr || count < 1 || row < 0 || row + int64_t(count) > image->height)
    return nullptr;
  if (!windowHolds(image, row, count)) {
    int first = row;
    unsigned mode = LoadHalf;
    if ((image->storage & RowsBuffered) && row < image->bufferFirstRow) {
      // Walking up: the window ends with these rows and holds only rows still to come (never
      // the ones below, which are written already).
      const int rows = std::max<int>(int(kHalfWindowBytes / image->rowBytes), count);
      first = std::max(0, row + count - rows);
      mode = LoadExact;
    }
    if (!loadRows(image, first, row + count - first, mode | LoadOverwrite)) return nullptr;
    if (!windowHolds(image, row, count)) return nullptr;
  }
  markRowsDirty(image);
  return rowInWindow(image, row);
}

uint8_t* fillRowPointer(Image* image, int row) { return fillRowsPointer(image, row, 1); }

bool flushImage(Image* image) {
  if (image == nullptr) return false;
  if (image->flushing) return true;
  image->flushing = true;
  bool ok = true;
  if (image->storage & BlockLoaded) ok = releaseBlock(image);
  ok = writeBackWindow(image) && ok;
  if (image->storage & InTempFile) closeTempFile(image->handle);
  freeWindow(image);
  image->flushing = false;
  return ok;
}

void destroyImage(Image* image) {
  if (image == nullptr) return;
  flushImage(image);
  freeBacking(image);
  delete image;
}

uint8_t* lockBlock(Image* image, int top, int left, int height, int width) {
  if (image == nullptr || height < 1 || width < 1 || height > 0xFFFF || width > 0xFFFF)
    return nullptr;
  const uint32_t pixel = image->bytesPerPixel;
  const uint64_t bytes = uint64_t(height) * uint64_t(width) * pixel;
  if (bytes > kMaxWindowBytes) return nullptr;
  // The block must start on the image; only its right and bottom may run past the edges.
  if (top < 0 || left < 0 || top >= image->height || left >= image->width) return nullptr;

  // A dirty block that cannot be stored stays loaded: its pixels are not lost.
  if ((image->storage & BlockLoaded) && (image->storage & BlockDirty) && !storeBlock(image))
    return nullptr;
  const uint64_t oldBytes = uint64_t(image->blockWidth) * image->blockHeight * pixel;
  if (image->blockBuffer == nullptr || oldBytes != bytes) {
    freeBlock(image);
    image->blockBuffer = static_cast<uint8_t*>(farAlloc(uint32_t(bytes), 1));
    if (image->blockBuffer == nullptr) return nullptr;
  }
  image->storage &= uint16_t(~(BlockLoaded | BlockDirty));

  const uint32_t blockRowBytes = uint32_t(width) * pixel;
  const int insideRows = std::min(height, image->height - top);
  const int insideCols = std::min(width, image->width - left);
  uint8_t* out = image->blockBuffer;
  for (int i = 0; i < insideRows; ++i) {
    const uint8_t* row = rowPointer(image, top + i);
    if (row == nullptr) {
      freeBlock(image);
      return nullptr;
    }
    uint8_t* dest = out + uint32_t(i) * blockRowBytes;
    std::memcpy(dest, row + uint32_t(left) * pixel, uint32_t(insideCols) * pixel);
    // Columns past the right edge repeat the row's last real pixel.
    const uint8_t* last = dest + uint32_t(insideCols - 1) * pixel;
    for (int c = insideCols; c < width; ++c) std::memcpy(dest + uint32_t(c) * pixel, last, pixel);
  }
  // Rows past the bottom repeat the last real block row.
  const uint8_t* lastRow = out + uint32_t(insideRows - 1) * blockRowBytes;
  for (int i = insideRows; i < height; ++i)
    std::memcpy(out + uint32_t(i) * blockRowBytes, lastRow, blockRowBytes);

  image->blockX = uint16_t(left);
  image->blockY = uint16_t(top);
  image->blockWidth = uint16_t(width);
  image->blockHeight = uint16_t(height);
  image->storage |= BlockLoaded;
  return image->blockBuffer;
}

bool storeBlock(Image* image) {
  if (image == nullptr || !(image->storage & BlockLoaded)) return false;
  const uint32_t pixel = image->bytesPerPixel;
  const uint32_t blockRowBytes = uint32_t(image->blockWidth) * pixel;
  const int insideRows = std::min<int>(image->blockHeight, image->height - image->blockY);
  const int insideCols = std::min<int>(image->blockWidth, image->width - image->blockX);
  for (int i = 0; i < insideRows; ++i) {
    uint8_t* row = rowPointer(image, image->blockY + i);
    if (row == nullptr) return false;
    std::memcpy(row + uint32_t(image->blockX) * pixel,
                image->blockBuffer + uint32_t(i) * blockRowBytes, uint32_t(insideCols) * pixel);
    // Marked per row: the next rowPointer may move the window and must store this one.
    markRowsDirty(image);
  }
  image->storage &= uint16_t(~BlockDirty);
  return true;
}

bool releaseBlock(Image* image) {
  if (image == nullptr) return false;
  bool ok = true;
  if ((image->storage & BlockLoaded) && (image->storage & BlockDirty)) ok = storeBlock(image);
  freeBlock(image);
  return flushImage(image) && ok;
}
