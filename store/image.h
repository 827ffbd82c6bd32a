// The Image record and row access: pixels live in XMS, EMS or a temporary file and are reached
// row by row through one conventional-memory window per image (at most 64000 bytes), and for a
// rectangle through a block buffer.
#pragma once
#include <cstdint>

enum ImageType : int16_t {
  Grey = 1,           // one grey byte
  GreyOverlay = 2,    // grey byte, then the overlay byte
  Colour = 3,         // red, green, blue
  ColourOverlay = 4,  // red, green, blue, then the overlay byte
  FFT = 5,            // eight bytes of frequency-domain data
  TypeSix = 6,        // one byte; accepted by creation, interpreted by nothing
  Screen256 = 7,      // palette index of a 256-colour screen mode
  Screen32K = 8,      // a 16-bit pixel of a 32K-colour screen mode
  Screen16M = 9,      // a pixel of the 16.7M-colour screen mode
};

enum StorageFlags : uint16_t {
  InXms = 0x0001,
  InEms = 0x0002,
  RowsBuffered = 0x0008,
  WholeBuffered = 0x0010,
  BufferDirty = 0x0020,
  InTempFile = 0x0100,
  BlockLoaded = 0x0400,
  BlockDirty = 0x0800,
};

// Mode bits of loadRows.
enum LoadMode : unsigned {
  LoadFull = 1,    // window of 64000 / rowBytes rows (at least the count)
  LoadHalf = 2,    // window of 32000 / rowBytes rows (at least the count)
  LoadExact = 4,   // window of exactly the count; fail when fewer rows remain
  LoadReuse = 8,   // no read when the window already holds the rows
  // The caller overwrites every row of the window before it next moves the window or flushes:
  // nothing is read into it (its bytes are undefined until written).
  LoadOverwrite = 16,
};

constexpr uint32_t kMaxWindowBytes = 64000;

struct Image {
  int16_t x = 0, y = 0;         // top-left pixel on the board, or within the parent image
  uint16_t width = 0;           // pixels per row
  uint16_t height = 0;          // rows
  int16_t type = 0;             // ImageType
  uint16_t handle = 0;          // XMS handle, EMS handle or temporary file number 1..200
  uint16_t channels = 0;        // channels of the type (the overlay byte not counted)
  uint16_t bytesPerPixel = 0;
  uint32_t rowBytes = 0;        // width * bytesPerPixel (32-bit: a row may exceed 64000 bytes)
  uint16_t storage = 0;         // StorageFlags
  uint8_t* rowBuffer = nullptr;  // the row window in conventional memory, or null
  uint16_t bufferFirstRow = 0, bufferRows = 0;
  uint8_t* blockBuffer = nullptr;
  uint16_t blockX = 0, blockWidth = 0, blockY = 0, blockHeight = 0;
  float fftScale = 1.0f;
  bool flushing = false;        // re-entry guard of flushImage
  // The bytes of the backing store ever written, as one span [writtenFrom, writtenTo): the rest
  // still holds nothing, reads as zeros and is never read from the store (a fresh XMS block or
  // temporary file is then not touched before it is first written).
  uint32_t writtenFrom = 0, writtenTo = 0;
};

// Channels and bytes per pixel of a type; false for a type outside 1..9.
bool imageTypeLayout(int type, uint16_t& channels, uint16_t& bytesPerPixel);

// Creation takes height before width, as everywhere in the program. Null on failure.
Image* createImage(int x, int y, int height, int width, int type);
Image* createImageLike(const Image* like);
Image* createImageLikeAs(const Image* like, int type);

// Row access: pointers valid until the next window operation on the same image; null on failure.
uint8_t* rowPointer(Image* image, int row);
uint8_t* rowsPointer(Image* image, int row, int count);
uint8_t* loadRows(Image* image, int firstRow, int count, unsigned mode);
// For a walk that writes every row of a new image once, in order (either direction): the row,
// with the window marked dirty, loaded with LoadOverwrite when it must move. Null on failure.
uint8_t* fillRowPointer(Image* image, int row);
// The same for `count` consecutive rows in one window.
uint8_t* fillRowsPointer(Image* image, int row, int count);
// A caller that wrote through a row pointer marks the window dirty.
inline void markRowsDirty(Image* image) { image->storage |= BufferDirty; }
// A caller that wrote into the locked block marks it dirty.
inline void markBlockDirty(Image* image) { image->storage |= BlockDirty; }

// Releases the block and the window (storing them back when dirty); true when nothing was lost.
bool flushImage(Image* image);
// flushImage, then frees the backing storage and the record. Null is ignored.
void destroyImage(Image* image);

// Blocks: top row, left column, height, width. Null / false on failure.
uint8_t* lockBlock(Image* image, int top, int left, int height, int width);
bool releaseBlock(Image* image);
bool storeBlock(Image* image);
