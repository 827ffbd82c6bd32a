// Image creation in each store, the row window's forward and backward rules, loadRows modes,
// blocks with edge replication, flushing and destroying, and failures of the backing store.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos_memory.h"
#include "store/conventional.h"
#include "store/image.h"
#include "store_fixture.h"

namespace {

using storetest::filesIn;
using storetest::Sizes;
using storetest::StoreTest;
namespace fs = std::filesystem;

constexpr Sizes kXms{65535, 0, 520};
constexpr Sizes kEms{0, 8192, 520};
constexpr Sizes kTemp{0, 0, 520};

uint8_t pattern(int row, uint32_t byte) { return uint8_t(row * 31 + byte * 7 + 1); }

// Writes every row forwards through rowPointer, marking the window dirty.
bool writeForwards(Image* image) {
  for (int r = 0; r < image->height; ++r) {
    uint8_t* p = rowPointer(image, r);
    if (!p) return false;
    for (uint32_t b = 0; b < image->rowBytes; ++b) p[b] = pattern(r, b);
    markRowsDirty(image);
  }
  return true;
}

// Checks every row backwards.
bool checkBackwards(Image* image) {
  for (int r = image->height - 1; r >= 0; --r) {
    const uint8_t* p = rowPointer(image, r);
    if (!p) return false;
    for (uint32_t b = 0; b < image->rowBytes; ++b)
      if (p[b] != pattern(r, b)) {
        ADD_FAILURE() << "row " << r << " byte " << b << " is " << int(p[b]) << " window " << image->bufferFirstRow << "+" << image->bufferRows;
        return false;
      }
  }
  return true;
}

TEST(ImageTypes, LayoutTable) {
  struct { int type; uint16_t channels, bytes; } const table[] = {
      {Grey, 1, 1}, {GreyOverlay, 1, 2}, {Colour, 3, 3}, {ColourOverlay, 3, 4}, {FFT, 8, 8},
      {TypeSix, 1, 1}, {Screen256, 1, 1}, {Screen32K, 2, 2}, {Screen16M, 3, 3}};
  for (const auto& t : table) {
    uint16_t c = 0, b = 0;
    ASSERT_TRUE(imageTypeLayout(t.type, c, b)) << t.type;
    EXPECT_EQ(c, t.channels) << t.type;
    EXPECT_EQ(b, t.bytes) << t.type;
  }
  uint16_t c = 0, b = 0;
  EXPECT_FALSE(imageTypeLayout(0, c, b));
  EXPECT_FALSE(imageTypeLayout(10, c, b));
}

// Every type in every store: written forwards, flushed, read backwards, destroyed.
struct StoreCase {
  Sizes sizes;
  uint16_t flag;
  const char* name;
};
class EveryStore : public StoreTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(EveryStore, EveryTypeRoundTripsAndIsFreed) {
  const StoreCase& c = GetParam();
  boot(c.sizes);
  pc::DosMemory& memory = pc::machine().memory();
  const uint32_t freeBefore = memory.totalFreeParagraphs();
  for (int type = Grey; type <= Screen16M; ++type) {
    SCOPED_TRACE(type);
    // Odd sizes: odd byte counts for XMS, windows that do not divide the height.
    Image* image = createImage(-5, 7, 301, 77, type);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->storage, c.flag);
    EXPECT_EQ(image->x, -5);
    EXPECT_EQ(image->y, 7);
    EXPECT_EQ(image->rowBytes, 77u * image->bytesPerPixel);
    EXPECT_EQ(image->fftScale, 1.0f);
    ASSERT_TRUE(writeForwards(image));
    EXPECT_TRUE(flushImage(image));
    EXPECT_EQ(image->rowBuffer, nullptr);
    EXPECT_EQ(image->storage, c.flag);
    EXPECT_TRUE(checkBackwards(image));
    Image* like = createImageLikeAs(image, Grey);
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->type, Grey);
    EXPECT_EQ(like->height, 301);
    destroyImage(like);
    destroyImage(image);
    EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore);
    EXPECT_EQ(handlesInUse(), 0u);
    EXPECT_TRUE(filesIn(dir).empty());
  }
  destroyImage(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stores, EveryStore,
                         ::testing::Values(StoreCase{kXms, InXms, "xms"},
                                           StoreCase{kEms, InEms, "ems"},
                                           StoreCase{kTemp, InTempFile, "temp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows never written read as zeros, also from a reused XMS block that still holds an earlier
// image's bytes; filling walks (forwards and upwards) store every row without reading.
TEST_P(EveryStore, UnwrittenRowsReadAsZerosAndFillsStoreEveryRow) {
  boot(GetParam().sizes);
  // Odd row length: the XMS moves are widened by a byte that must not leak into the rows.
  Image* old = createImage(0, 0, 400, 333, Grey);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(writeForwards(old));
  destroyImage(old);
  Image* image = createImage(0, 0, 400, 333, Grey);
  ASSERT_NE(image, nullptr);
  for (int r = 150; r < 170; ++r) {
    uint8_t* p = rowPointer(image, r);
    ASSERT_NE(p, nullptr);
    for (uint32_t b = 0; b < image->rowBytes; ++b) p[b] = pattern(r, b);
    markRowsDirty(image);
  }
  ASSERT_TRUE(flushImage(image));
  for (int r = 0; r < 400; ++r) {
    const uint8_t* p = rowPointer(image, r);
    ASSERT_NE(p, nullptr);
    for (uint32_t b = 0; b < image->rowBytes; ++b)
      ASSERT_EQ(p[b], r >= 150 && r < 170 ? pattern(r, b) : 0) << r << "," << b;
  }
  ASSERT_TRUE(flushImage(image));
  destroyImage(image);

  for (int shape = 0; shape < 4; ++shape) {
    const bool upwards = shape & 1;
    SCOPED_TRACE(shape);
    Image* filled = shape < 2 ? createImage(0, 0, 301, 77, Colour) : createImage(0, 0, 301, 401, Grey);
    ASSERT_NE(filled, nullptr);
    for (int i = 0; i < 301; ++i) {
      const int r = upwards ? 300 - i : i;
      uint8_t* p = i % 7 == 3 && r + 2 < 301 && !upwards ? fillRowsPointer(filled, r, 2) : fillRowPointer(filled, r);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(filled->storage & BufferDirty);
      for (uint32_t b = 0; b < filled->rowBytes; ++b) p[b] = pattern(r, b);
    }
    EXPECT_TRUE(flushImage(filled));
    EXPECT_TRUE(checkBackwards(filled));
    destroyImage(filled);
  }
  EXPECT_EQ(fillRowPointer(nullptr, 0), nullptr);
}

class ImageTest : public StoreTest {};

TEST_F(ImageTest, StorageSizesInKb) {
  // Size in KB = (bytes, made even for XMS, + 1024) / 1024: always one spare KB.
  struct { int height, width, type; uint32_t kb; } const table[] = {
      {1, 1, Colour, 1},          // 3 bytes, 4 with the XMS word
      {1, 1023, Grey, 2},         // 1023 + 1 = 1024 bytes plus the spare KB
      {16, 64, Grey, 2},          // exactly 1 KB
      {10, 10, FFT, 1},           // 800 bytes
      {100, 1000, Colour, 293},   // 300000 bytes
  };
  boot(kXms);
  for (const auto& t : table) {
    Image* image = createImage(0, 0, t.height, t.width, t.type);
    ASSERT_NE(image, nullptr);
    uint32_t length = 0;
    ASSERT_NE(xms().hostBytes(image->handle, &length), nullptr);
    EXPECT_EQ(length, t.kb * 1024) << t.height << "x" << t.width;
    destroyImage(image);
  }
  boot(kTemp);
  Image* image = createImage(0, 0, 1, 1, Colour);  // 3 bytes: no XMS word, still 1 KB
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(fs::file_size(tempHost(1)), 1024u);
  destroyImage(image);
  boot(kEms);
  image = createImage(0, 0, 100, 1000, Colour);  // 293 KB: 19 pages
  ASSERT_NE(image, nullptr);
  uint32_t length = 0;
  ems().hostBytes(image->handle, &length);
  EXPECT_EQ(length, 19u * 16384);
  destroyImage(image);
}

TEST_F(ImageTest, CreationRefusesAndLeavesNothing) {
  boot(kTemp);
  struct { int height, width, type; const char* why; } const table[] = {
      {10, 10, 0, "type 0"},
      {10, 10, 10, "type 10"},
      {0, 10, Grey, "no rows"},
      {10, 0, Grey, "no columns"},
      {-1, 10, Grey, "negative height"},
      {10, 65536, Grey, "wider than 16 bits"},
      {65535, 65535, FFT, "beyond 32-bit offsets"},
  };
  for (const auto& t : table) EXPECT_EQ(createImage(0, 0, t.height, t.width, t.type), nullptr) << t.why;
  EXPECT_EQ(createImageLike(nullptr), nullptr);
  EXPECT_TRUE(filesIn(dir).empty());
}

TEST_F(ImageTest, FallsBackToTempFileWhenExtendedMemoryIsFull) {
  boot({600, 0, 520});
  ASSERT_TRUE(xmsInUse);
  Image* small = createImage(0, 0, 100, 100, Grey);
  Image* big = createImage(0, 0, 1000, 1000, Grey);  // 977 KB: more than the XMS has
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(small->storage, InXms);
  EXPECT_EQ(big->storage, InTempFile);
  EXPECT_EQ(fs::file_size(tempHost(1)), 977u * 1024);
  destroyImage(big);
  destroyImage(small);
  EXPECT_EQ(handlesInUse(), 0u);
  EXPECT_TRUE(filesIn(dir).empty());
}

TEST_F(ImageTest, TooLargeForEveryStore) {
  boot({600, 0, 520});
  dos().setFreeSpaceLimit(2, 2000);
  EXPECT_EQ(createImage(0, 0, 1000, 1000, Colour), nullptr);  // 2930 KB
  EXPECT_EQ(handlesInUse(), 0u);
  EXPECT_TRUE(filesIn(dir).empty());
  Image* fits = createImage(0, 0, 1000, 1000, Grey);  // 977 KB leaves over 128 KB
  EXPECT_NE(fits, nullptr);
  destroyImage(fits);
}

TEST_F(ImageTest, RowsPastTheEndAndOverlongRows) {
  boot(kXms);
  Image* image = createImage(0, 0, 500, 100, Grey);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(rowPointer(image, 500), nullptr);
  EXPECT_EQ(rowPointer(image, -1), nullptr);
  EXPECT_NE(rowPointer(image, 499), nullptr);  // the last row: a window of one row
  EXPECT_EQ(image->bufferFirstRow, 499);
  EXPECT_EQ(image->bufferRows, 1);
  EXPECT_EQ(rowsPointer(image, 498, 3), nullptr);
  EXPECT_EQ(rowsPointer(image, 0, 0), nullptr);
  destroyImage(image);

  // 16001 x 4 = 64004 bytes a row: created, but no row fits a window.
  Image* wide = createImage(0, 0, 3, 16001, ColourOverlay);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(rowPointer(wide, 0), nullptr);
  EXPECT_EQ(loadRows(wide, 0, 1, LoadExact), nullptr);
  EXPECT_EQ(wide->rowBuffer, nullptr);
  destroyImage(wide);
  EXPECT_EQ(handlesInUse(), 0u);
}

TEST_F(ImageTest, WindowWalksForwardAndKeepsHistoryBackward) {
  boot(kXms);
  Image* image = createImage(0, 0, 1000, 1000, Grey);  // 32 rows a window, 16 of history
  ASSERT_NE(image, nullptr);
  ASSERT_NE(rowPointer(image, 100), nullptr);
  EXPECT_EQ(image->bufferFirstRow, 100);
  EXPECT_EQ(image->bufferRows, 32);
  uint8_t* window = image->rowBuffer;
  ASSERT_NE(rowPointer(image, 99), nullptr);  // one reload, 16 rows before 99
  EXPECT_EQ(image->bufferFirstRow, 83);
  EXPECT_EQ(image->bufferRows, 32);
  EXPECT_EQ(image->rowBuffer, window);  // same size: the buffer is reused
  for (int r = 98; r >= 83; --r) EXPECT_EQ(rowPointer(image, r), window + (r - 83) * 1000);
  EXPECT_EQ(image->bufferFirstRow, 83);
  ASSERT_NE(rowPointer(image, 10), nullptr);  // history never starts before row 0
  EXPECT_EQ(image->bufferFirstRow, 0);
  ASSERT_NE(rowPointer(image, 990), nullptr);  // clipped at the bottom
  EXPECT_EQ(image->bufferRows, 10);
  destroyImage(image);
  // One row of history when a row is over 8000 bytes (the band rule would keep none).
  image = createImage(0, 0, 200, 10000, Grey);
  ASSERT_NE(rowPointer(image, 100), nullptr);
  ASSERT_NE(rowPointer(image, 99), nullptr);
  EXPECT_EQ(image->bufferFirstRow, 98);
  EXPECT_EQ(image->bufferRows, 3);
  destroyImage(image);
}

TEST_F(ImageTest, RowsPointerBackwardHistory) {
  // e = 16000 / rowBytes; when e < n + 1 it becomes 2e - n - 1, never negative, at most r.
  struct { int width, row, count, first; const char* rule; } const table[] = {
      {1000, 100, 4, 84, "e = 16 rows of history"},
      {1000, 100, 20, 89, "e < n + 1: 2e - n - 1 = 11"},
      {1000, 100, 31, 100, "2e - n - 1 = 0"},
      {3000, 100, 10, 100, "2e - n - 1 negative: none"},
      {1000, 5, 4, 0, "at most the row itself"},
  };
  boot(kXms);
  for (const auto& t : table) {
    Image* image = createImage(0, 0, 400, t.width, Grey);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(rowPointer(image, 300), nullptr);
    ASSERT_NE(rowsPointer(image, t.row, t.count), nullptr) << t.rule;
    EXPECT_EQ(image->bufferFirstRow, t.first) << t.rule;
    destroyImage(image);
  }
  Image* image = createImage(0, 0, 100, 3000, Grey);
  EXPECT_EQ(rowsPointer(image, 0, 25), nullptr);  // 75000 bytes cannot be one window
  EXPECT_NE(rowsPointer(image, 0, 21), nullptr);
  EXPECT_EQ(image->bufferRows, 21);
  destroyImage(image);
}

TEST_F(ImageTest, LoadRowsModes) {
  struct { unsigned mode; int first, count; int rows; const char* rule; } const table[] = {
      {LoadFull, 0, 1, 64, "64000 / rowBytes"},
      {LoadHalf, 0, 1, 32, "32000 / rowBytes"},
      {LoadHalf, 0, 40, 40, "at least the count"},
      {LoadExact, 5, 10, 10, "exactly the count"},
      {LoadFull, 95, 1, 5, "clipped at the last row"},
      {LoadExact, 95, 10, -1, "fewer rows than the count remain"},
      {0, 0, 1, -1, "the whole image is 100000 bytes"},
      {LoadFull, 100, 1, -1, "first row past the end"},
      {LoadFull | LoadExact, 0, 80, -1, "80 rows exceed 64000 bytes"},
  };
  boot(kXms);
  for (const auto& t : table) {
    Image* image = createImage(0, 0, 100, 1000, Grey);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(loadRows(image, 0, 3, LoadExact), nullptr);
    uint8_t* p = loadRows(image, t.first, t.count, t.mode);
    if (t.rows < 0) {
      EXPECT_EQ(p, nullptr) << t.rule;
    } else {
      ASSERT_EQ(p, image->rowBuffer) << t.rule;
      EXPECT_EQ(image->bufferFirstRow, t.first) << t.rule;
      EXPECT_EQ(image->bufferRows, t.rows) << t.rule;
    }
    destroyImage(image);
  }
  Image* image = createImage(0, 0, 50, 1000, Grey);
  ASSERT_NE(loadRows(image, 0, 1, 0), nullptr);
  EXPECT_TRUE(image->storage & WholeBuffered);
  EXPECT_EQ(image->bufferRows, 50);
  ASSERT_NE(loadRows(image, 1, 1, LoadHalf), nullptr);
  EXPECT_FALSE(image->storage & WholeBuffered);
  // Mode 4 with fewer rows left than asked: the window is freed.
  EXPECT_EQ(loadRows(image, 45, 10, LoadExact), nullptr);
  EXPECT_EQ(image->rowBuffer, nullptr);
  EXPECT_FALSE(image->storage & RowsBuffered);
  destroyImage(image);
}

TEST_F(ImageTest, ReuseDoesNotReadAndDirtyWindowIsStoredFirst) {
  boot(kXms);
  Image* image = createImage(0, 0, 100, 1000, Grey);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(writeForwards(image));
  ASSERT_TRUE(flushImage(image));
  uint8_t* host = xms().hostBytes(image->handle);
  ASSERT_NE(loadRows(image, 0, 32, LoadHalf), nullptr);
  host[10 * 1000] = 0xEE;  // changed behind the window's back
  uint8_t* p = loadRows(image, 10, 5, LoadHalf | LoadReuse);
  EXPECT_EQ(p, image->rowBuffer + 10 * 1000);
  EXPECT_EQ(p[0], pattern(10, 0));  // not read again
  EXPECT_EQ(image->bufferFirstRow, 0);
  // A dirty window is stored before any other load, reuse or not.
  p[1] = 0x55;
  markRowsDirty(image);
  ASSERT_NE(loadRows(image, 10, 5, LoadHalf | LoadReuse), nullptr);
  EXPECT_EQ(host[10 * 1000 + 1], 0x55);
  EXPECT_FALSE(image->storage & BufferDirty);
  // Writes not marked dirty are not stored back.
  rowPointer(image, 20)[0] = 0x77;
  ASSERT_NE(rowPointer(image, 60), nullptr);
  EXPECT_EQ(host[20 * 1000], pattern(20, 0));
  destroyImage(image);
}

class BlockTest : public StoreTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(BlockTest, EdgesReplicatedAndOnlyTheInsideStored) {
  boot(GetParam().sizes);
  Image* image = createImage(0, 0, 50, 40, Colour);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(writeForwards(image));
  // Rows 45..54 and columns 35..44 of a 50 x 40 image: 5 x 5 inside.
  uint8_t* block = lockBlock(image, 45, 35, 10, 10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(image->storage & (BlockLoaded | BlockDirty), BlockLoaded);
  auto at = [&](int r, int c) { return block + (r * 10 + c) * 3; };
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const int ir = std::min(45 + r, 49), ic = std::min(35 + c, 39);
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(at(r, c)[k], pattern(ir, uint32_t(ic * 3 + k))) << r << "," << c;
    }
  std::memset(block, 0xAB, 300);
  markBlockDirty(image);
  // Locking another block stores the dirty one first.
  ASSERT_NE(lockBlock(image, 0, 0, 2, 2), nullptr);
  ASSERT_NE(lockBlock(image, 45, 35, 10, 10), nullptr);
  EXPECT_EQ(image->blockBuffer[0], 0xAB);
  std::memset(image->blockBuffer, 0xCD, 300);
  markBlockDirty(image);
  EXPECT_TRUE(releaseBlock(image));
  EXPECT_EQ(image->blockBuffer, nullptr);
  EXPECT_EQ(image->rowBuffer, nullptr);
  EXPECT_EQ(image->storage & (BlockLoaded | BlockDirty | RowsBuffered), 0);
  for (int r = 0; r < 50; ++r) {
    const uint8_t* row = rowPointer(image, r);
    ASSERT_NE(row, nullptr);
    for (uint32_t b = 0; b < 120; ++b) {
      const bool inside = r >= 45 && b >= 35 * 3;
      ASSERT_EQ(row[b], inside ? 0xCD : pattern(r, b)) << r << "," << b;
    }
  }
  destroyImage(image);
}

INSTANTIATE_TEST_SUITE_P(Stores, BlockTest,
                         ::testing::Values(StoreCase{kXms, InXms, "xms"},
                                           StoreCase{kEms, InEms, "ems"},
                                           StoreCase{kTemp, InTempFile, "temp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A temporary file's rows, read again after being stored back while its larger read window
// holds them, are the rows written last.
TEST_F(ImageTest, TempFileRowsStoredBackAreReadAgain) {
  boot(kTemp);
  Image* image = createImage(0, 0, 400, 1000, Grey);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(writeForwards(image));
  ASSERT_TRUE(flushImage(image));
  for (int pass = 0; pass < 3; ++pass) {
    uint8_t* p = rowPointer(image, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], pass == 0 ? pattern(5, 0) : uint8_t(0x40 + pass - 1));
    p[0] = uint8_t(0x40 + pass);
    markRowsDirty(image);
    ASSERT_NE(rowPointer(image, 300), nullptr);  // stores row 5 back
    ASSERT_NE(rowPointer(image, 100), nullptr);  // steps back over it
  }
  destroyImage(image);
}

// Two temporary-file images walked side by side (a filter beside the copy of its originals) are
// read from the host about once each, not a larger window again at every switch between them,
// and not again after a flush.
TEST_F(ImageTest, TempFilesWalkedSideBySideAreReadOnce) {
  boot(kTemp);
  Image* a = createImage(0, 0, 400, 1000, Grey);
  Image* b = createImage(0, 0, 400, 1000, Grey);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(writeForwards(a));
  ASSERT_TRUE(writeForwards(b));
  ASSERT_TRUE(flushImage(a));
  ASSERT_TRUE(flushImage(b));
  const uint64_t before = tempBytesReadFromHost();
  for (int row = 0; row < 400; ++row) {
    const uint8_t* p = rowPointer(a, row);
    const uint8_t* q = rowPointer(b, row);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(p[7], pattern(row, 7));
    ASSERT_EQ(q[7], pattern(row, 7));
  }
  EXPECT_LE(tempBytesReadFromHost() - before, 2 * 2 * 400 * 1000u);
  // Flushed (the files closed) and read again: the windows still hold them.
  ASSERT_TRUE(flushImage(a));
  ASSERT_TRUE(flushImage(b));
  const uint64_t again = tempBytesReadFromHost();
  for (int row = 0; row < 400; row += 7) {
    ASSERT_NE(rowPointer(a, row), nullptr);
    ASSERT_EQ(rowPointer(a, row)[3], pattern(row, 3));
    ASSERT_NE(rowPointer(b, row), nullptr);
  }
  EXPECT_EQ(tempBytesReadFromHost(), again);
  destroyImage(a);
  destroyImage(b);
}

TEST_F(ImageTest, BlockRefusals) {
  boot(kXms);
  Image* image = createImage(0, 0, 300, 300, Colour);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(lockBlock(image, 0, 0, 200, 107), nullptr);  // 64200 bytes
  EXPECT_NE(lockBlock(image, 0, 0, 200, 106), nullptr);  // 63600 bytes
  EXPECT_EQ(lockBlock(image, 300, 0, 1, 1), nullptr);    // starts below the image
  EXPECT_NE(image->blockBuffer, nullptr);                // refusals leave the block alone
  EXPECT_EQ(lockBlock(image, 0, -1, 1, 1), nullptr);
  EXPECT_EQ(lockBlock(image, 0, 0, 0, 1), nullptr);
  EXPECT_TRUE(releaseBlock(image));
  EXPECT_FALSE(storeBlock(image));  // no block
  destroyImage(image);
}

TEST_F(ImageTest, FlushClosesTheTempFileAndRunsOnce) {
  boot(kTemp);
  Image* image = createImage(0, 0, 1000, 100, Grey);
  ASSERT_NE(image, nullptr);
  // The file opens when it is first written (a fresh file is not read).
  ASSERT_NE(rowPointer(image, 0), nullptr);
  markRowsDirty(image);
  ASSERT_NE(rowPointer(image, 500), nullptr);
  EXPECT_GE(TempFileTable[image->handle - 1], 0);
  ASSERT_NE(lockBlock(image, 0, 0, 4, 4), nullptr);
  markBlockDirty(image);
  EXPECT_TRUE(flushImage(image));  // releases the block, whose flush returns at once
  EXPECT_EQ(TempFileTable[image->handle - 1], -1);
  EXPECT_EQ(image->blockBuffer, nullptr);
  EXPECT_EQ(image->rowBuffer, nullptr);
  EXPECT_FALSE(image->flushing);
  destroyImage(image);
}

TEST_F(ImageTest, LowConventionalMemoryFailsTheLoadNotTheImage) {
  boot({65535, 0, 40});
  Image* image = createImage(0, 0, 100, 1000, Grey);
  ASSERT_NE(image, nullptr);
  void* hog = farAlloc(farLargestFree() - 20000, 1);
  ASSERT_NE(hog, nullptr);
  EXPECT_EQ(loadRows(image, 0, 1, LoadFull), nullptr);  // 64000 bytes do not fit
  EXPECT_EQ(image->rowBuffer, nullptr);
  EXPECT_NE(loadRows(image, 0, 10, LoadExact), nullptr);
  // The block fits, but walking past row 9 needs a 32000-byte window: the block is freed.
  EXPECT_EQ(lockBlock(image, 0, 0, 100, 10), nullptr);
  EXPECT_EQ(image->blockBuffer, nullptr);
  farFree(hog);
  EXPECT_NE(lockBlock(image, 0, 0, 100, 10), nullptr);
  destroyImage(image);
}

TEST_F(ImageTest, DamagedTempFileFailsReadsAndNothingLeaks) {
  boot(kTemp);
  pc::DosMemory& memory = pc::machine().memory();
  const uint32_t freeBefore = memory.totalFreeParagraphs();
  Image* image = createImage(0, 0, 100, 1000, Grey);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(writeForwards(image));
  ASSERT_TRUE(flushImage(image));
  const fs::path file = tempHost(1);
  fs::resize_file(file, 50 * 1000);  // truncated after row 49
  EXPECT_NE(rowPointer(image, 10), nullptr);
  EXPECT_EQ(rowPointer(image, 60), nullptr);
  EXPECT_EQ(image->rowBuffer, nullptr);
  ASSERT_TRUE(flushImage(image));
  fs::remove(file);  // deleted while closed
  EXPECT_EQ(rowPointer(image, 0), nullptr);
  EXPECT_EQ(lockBlock(image, 0, 0, 2, 2), nullptr);
  destroyImage(image);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore);
  EXPECT_EQ(TempFileTable[0], 0);
}

TEST_F(ImageTest, DiskFullRefusesCreationWithoutATempFile) {
  boot(kTemp);
  dos().setFreeSpaceLimit(2, 300);
  EXPECT_EQ(createImage(0, 0, 200, 1000, Grey), nullptr);  // 196 KB: under 128 KB would remain
  EXPECT_TRUE(filesIn(dir).empty());
  Image* image = createImage(0, 0, 100, 1000, Grey);  // 98 KB fits
  ASSERT_NE(image, nullptr);
  destroyImage(image);
  EXPECT_TRUE(filesIn(dir).empty());
}

// The child makes an image in a temporary file and is killed; the file must not outlive it.
TEST_F(ImageTest, TempFilesRemovedOnTerminationAndExit) {
  for (int how : {SIGTERM, 0}) {
    boot(kTemp);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static Image* volatile image;  // still reachable at exit: never destroyed, not leaked
      image = createImage(0, 0, 100, 100, Grey);
      if (image == nullptr || !fs::exists(tempHost(1))) _exit(3);
      if (how) raise(how);
      std::exit(0);  // a normal end, the image never destroyed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (how)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how) << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(filesIn(dir).empty()) << "signal " << how;
  }
}

}  // namespace
