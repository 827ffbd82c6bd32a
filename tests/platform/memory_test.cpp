// The conventional-memory arena and the XMS and EMS drivers: allocation strategies, coalescing,
// the 16-bit KB figures, and the bounds and error codes of the move functions.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos_memory.h"
#include "platform/ems.h"
#include "platform/xms.h"
#include "platform/zeroed_memory.h"

namespace {

using namespace pc;

constexpr uint16_t kArenaTop = 0xA000;

// Holes of 300 and 50 paragraphs below the free tail: A(300) B(100) C(50) D(100), A and C freed.
struct Holes {
  DosMemory mem{520};
  uint16_t a, b, c, d;
  Holes() {
    a = mem.allocate(300);
    b = mem.allocate(100);
    c = mem.allocate(50);
    d = mem.allocate(100);
    mem.release(a);
    mem.release(c);
  }
};

TEST(DosMemory, ArenaSitsBelowVideoMemoryWithTheGivenFreeSize) {
  DosMemory mem(520);
  EXPECT_EQ(mem.largestFreeBlock(), 520 * 64);
  EXPECT_EQ(mem.totalFreeParagraphs(), 520u * 64);
  uint16_t seg = mem.allocate(520 * 64);
  EXPECT_EQ(seg, kArenaTop - 520 * 64);
  EXPECT_EQ(mem.largestFreeBlock(), 0);
  EXPECT_LT(DosMemory(640).largestFreeBlock(), 640 * 64) << "the kernel area below stays used";
}

TEST(DosMemory, StrategiesPickTheirBlock) {
  struct Case {
    uint8_t strategy;
    const char* rule;
  } cases[] = {
      {FirstFit, "lowest block that fits"},
      {BestFit, "smallest block that fits"},
      {LastFit, "high end of the highest block"},
  };
  for (const auto& c : cases) {
    Holes h;
    h.mem.setStrategy(c.strategy);
    EXPECT_EQ(h.mem.strategy(), c.strategy);
    uint16_t seg = h.mem.allocate(40);
    uint16_t expected = c.strategy == FirstFit ? h.a : c.strategy == BestFit ? h.c : uint16_t(kArenaTop - 40);
    EXPECT_EQ(seg, expected) << c.rule;
  }
}

TEST(DosMemory, ReleaseCoalescesBothNeighbours) {
  DosMemory mem(100);
  uint16_t a = mem.allocate(10), b = mem.allocate(20), c = mem.allocate(30);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(mem.release(a));
  EXPECT_TRUE(mem.release(c));  // joins the free tail
  EXPECT_TRUE(mem.release(b));  // joins both sides
  EXPECT_EQ(mem.largestFreeBlock(), 100 * 64);
  EXPECT_EQ(mem.allocate(100 * 64), a);
}

TEST(DosMemory, ResizeGrowsAndShrinksInPlace) {
  DosMemory mem(100);
  uint16_t a = mem.allocate(10), b = mem.allocate(10);
  uint16_t largest = 0;
  EXPECT_FALSE(mem.resize(a, 11, &largest)) << "a used neighbour blocks growth";
  EXPECT_EQ(mem.lastError(), MemInsufficient);
  EXPECT_EQ(largest, 10);
  ASSERT_TRUE(mem.resize(b, 2));
  EXPECT_TRUE(mem.resize(b, 500));
  ASSERT_TRUE(mem.release(a));
  EXPECT_EQ(mem.allocate(10), a) << "the block did not move";
  EXPECT_TRUE(mem.resize(b, 1));
  EXPECT_EQ(mem.largestFreeBlock(), 100 * 64 - 10 - 1 - 1 - 1);
}

TEST(DosMemory, ErrorsAndDamagedChain) {
  DosMemory mem(64);
  uint16_t largest = 0;
  EXPECT_EQ(mem.allocate(5000, &largest), 0);
  EXPECT_EQ(mem.lastError(), MemInsufficient);
  EXPECT_EQ(largest, 64 * 64);
  uint16_t a = mem.allocate(10);
  EXPECT_FALSE(mem.release(uint16_t(a + 1)));
  EXPECT_EQ(mem.lastError(), MemBadBlock);
  EXPECT_TRUE(mem.release(a));
  EXPECT_FALSE(mem.release(a)) << "a second release";
  EXPECT_EQ(mem.lastError(), MemBadBlock);
  mem.damageChain();
  EXPECT_EQ(mem.allocate(1), 0);
  EXPECT_EQ(mem.lastError(), MemChainDestroyed);
  EXPECT_EQ(mem.largestFreeBlock(), 0xFFFF);
}

TEST(DosMemory, FarPointersAreNormalised) {
  DosMemory mem(64);
  uint8_t* p = mem.pointer(0x1234, 0x0025);
  EXPECT_EQ(mem.linearOf(p), 0x12365u);
  EXPECT_EQ(mem.farPointer(p), 0x12360005u);
  EXPECT_EQ(mem.fromFar(0x12360005u), p);
  EXPECT_TRUE(mem.contains(mem.linear(0xFFFF0), 16));
  EXPECT_FALSE(mem.contains(mem.linear(0xFFFF0), 17));
  int outside = 0;
  EXPECT_FALSE(mem.contains(&outside, 1));
}

// ---- XMS ----

// The big buffers read as zero before they are written and again after a clear, in pages that
// were written and in pages that never were.
TEST(ZeroedMemory, ReadsZeroAtFirstAndAfterAClear) {
  for (std::size_t bytes : {std::size_t(100), std::size_t(3) << 20}) {
    ZeroedMemory m(bytes);
    auto allZero = [&m] {
      for (std::size_t i = 0; i < m.size(); ++i)
        if (m.data()[i] != 0) return false;
      return true;
    };
    ASSERT_EQ(m.size(), bytes);
    EXPECT_TRUE(allZero()) << bytes;
    std::memset(m.data(), 0xA5, bytes / 2);
    m.data()[bytes - 1] = 7;
    m.clear();
    EXPECT_TRUE(allZero()) << bytes;
    m.data()[bytes / 3] = 1;  // still writable
    EXPECT_EQ(m.data()[bytes / 3], 1);
  }
}

TEST(Xms, DetectionAndFreeFigures) {
  DosMemory mem(64);
  XmsDriver none(0, mem);
  uint16_t largest = 1, total = 1;
  EXPECT_EQ(none.multiplex(0x4300), 0);
  EXPECT_FALSE(none.queryFree(largest, total));
  EXPECT_EQ(largest + total, 0);

  XmsDriver xms(65535, mem);
  EXPECT_EQ(xms.multiplex(0x4300), 0x80);
  EXPECT_EQ(xms.version(), 0x0300);
  ASSERT_TRUE(xms.queryFree(largest, total));
  EXPECT_EQ(largest, 65535);
  uint16_t h = xms.allocate(60000);
  ASSERT_NE(h, 0);
  EXPECT_EQ(xms.allocate(6000), 0);
  EXPECT_EQ(xms.lastError(), XmsOutOfMemory);
  ASSERT_TRUE(xms.queryFree(largest, total));
  EXPECT_EQ(total, 5535);
  EXPECT_TRUE(xms.free(h));
  EXPECT_FALSE(xms.free(h));
  EXPECT_EQ(xms.lastError(), XmsBadHandle);
  EXPECT_EQ(xms.handlesInUse(), 0u);
}

TEST(Xms, MovesCheckLengthHandlesAndBounds) {
  DosMemory mem(64);
  XmsDriver xms(1024, mem);
  uint16_t h = xms.allocate(1);  // 1024 bytes
  ASSERT_NE(h, 0);
  const uint32_t far = 0x90000000;  // 9000:0000
  struct Case {
    XmsMove m;
    uint8_t error;
    const char* rule;
  } cases[] = {
      {{1024, 0, far, h, 0}, XmsOk, "conventional to the whole block"},
      {{1023, 0, far, h, 0}, XmsBadLength, "odd length"},
      {{2, 0, far, h, 1023}, XmsBadDestOffset, "past the block's end"},
      {{1026, 0, far, h, 0}, XmsBadDestOffset, "longer than the block"},
      {{2, h, 1024, 0, far}, XmsBadSourceOffset, "source past the end"},
      {{2, 7, 0, 0, far}, XmsBadSourceHandle, "unknown source handle"},
      {{2, 0, far, 9, 0}, XmsBadDestHandle, "unknown destination handle"},
      {{32, 0, 0xFFFF0000, h, 0}, XmsBadSourceOffset, "conventional end beyond 1 MB"},
      {{0, h, 0, 0, far}, XmsOk, "empty move"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xms.move(c.m), c.error == XmsOk) << c.rule;
    EXPECT_EQ(xms.lastError(), c.error) << c.rule;
  }
}

TEST(Xms, RoundTripThroughConventionalMemory) {
  DosMemory mem(64);
  XmsDriver xms(64, mem);
  uint16_t h = xms.allocate(4);
  uint8_t* low = mem.pointer(0x9000);
  for (int i = 0; i < 256; ++i) low[i] = uint8_t(i);
  const uint32_t far = mem.farPointer(low);
  ASSERT_TRUE(xms.move({256, 0, far, h, 3800}));
  uint32_t length = 0;
  EXPECT_EQ(xms.hostBytes(h, &length)[3800 + 77], 77);
  EXPECT_EQ(length, 4096u);
  std::memset(low, 0, 256);
  ASSERT_TRUE(xms.move({256, h, 3800, 0, far + 0x10}));  // one paragraph higher
  EXPECT_EQ(low[16 + 200], 200);
}

// ---- EMS ----

TEST(Ems, DetectionAndPageAccounting) {
  DosMemory mem(64);
  EmsDriver none(0, mem);
  EXPECT_NE(std::memcmp(none.deviceName(), "EMMXXXX0", 8), 0);
  EXPECT_FALSE(none.installed());

  EmsDriver ems(1024, mem);
  EXPECT_EQ(std::memcmp(ems.deviceName(), "EMMXXXX0", 8), 0);
  EXPECT_EQ(ems.version(), 0x40);
  EXPECT_EQ(ems.pageFrame(), 0xE000);
  struct Case {
    uint16_t pages;
    uint8_t status;
  } cases[] = {{0, EmsZeroPages}, {65, EmsNotEnoughPages}, {60, EmsOk}, {5, EmsNotEnoughFree}, {4, EmsOk}};
  for (const auto& c : cases) {
    uint16_t h = ems.allocate(c.pages);
    EXPECT_EQ(h != 0, c.status == EmsOk) << c.pages;
    EXPECT_EQ(ems.lastStatus(), c.status) << c.pages;
  }
  uint16_t freePages = 9, total = 0;
  ASSERT_TRUE(ems.pageCounts(freePages, total));
  EXPECT_EQ(freePages, 0);
  EXPECT_EQ(total, 64);
  EXPECT_FALSE(ems.deallocate(99));
  EXPECT_EQ(ems.lastStatus(), EmsBadHandle);
}

TEST(Ems, FrameAndMoveSeeTheSamePages) {
  DosMemory mem(64);
  EmsDriver ems(256, mem);
  uint16_t h = ems.allocate(3);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(ems.map(h, 0, 1));
  uint8_t* frame = mem.pointer(0xE000);
  frame[10] = 0xAB;  // logical page 1, byte 10, written through the frame
  // A move that reads the mapped page sees the frame's bytes.
  uint8_t* low = mem.pointer(0x8000);
  ASSERT_TRUE(ems.move({1, {1, h, 10, 1}, {0, 0, 0, 0x8000}}));
  EXPECT_EQ(low[0], 0xAB);
  // A move across a page boundary into the unmapped page 2 and back.
  for (int i = 0; i < 64; ++i) low[i] = uint8_t(i + 1);
  ASSERT_TRUE(ems.move({64, {0, 0, 0, 0x8000}, {1, h, 16384 - 32, 1}}));
  EXPECT_EQ(frame[16384 - 32], 1) << "the mapped page's part landed in the frame";
  ASSERT_TRUE(ems.map(h, 0, 0xFFFF));
  uint32_t length = 0;
  uint8_t* bytes = ems.hostBytes(h, &length);
  EXPECT_EQ(length, 3u * 16384);
  EXPECT_EQ(bytes[16384 + 10], 0xAB) << "unmapping kept the frame's writes";
  EXPECT_EQ(bytes[2 * 16384 + 31], 64);
}

TEST(Ems, MoveAndMapErrors) {
  DosMemory mem(64);
  EmsDriver ems(256, mem);
  uint16_t h = ems.allocate(2);
  const EmsRegionEnd low{0, 0, 0, 0x8000};
  struct Case {
    EmsMove m;
    uint8_t status;
    const char* rule;
  } cases[] = {
      {{32768, low, {1, h, 0, 0}}, EmsOk, "both pages exactly"},
      {{32769, low, {1, h, 0, 0}}, EmsRegionTooLong, "one byte past the handle's pages"},
      {{16, low, {1, h, 0, 2}}, EmsBadLogicalPage, "logical page beyond the handle"},
      {{16, low, {1, h, 16384, 0}}, EmsOffsetTooBig, "offset outside the page"},
      {{16, low, {1, 77, 0, 0}}, EmsBadHandle, "unknown handle"},
      {{16, low, {2, h, 0, 0}}, EmsBadMemoryType, "memory type 2"},
      {{2000000, low, {1, h, 0, 0}}, EmsRegionTooBig, "more than 1 MB"},
      {{32, {0, 0, 0xFFF0, 0xFFFF}, {1, h, 0, 0}}, EmsAddressWrap, "conventional end past 1 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ems.move(c.m), c.status == EmsOk) << c.rule;
    EXPECT_EQ(ems.lastStatus(), c.status) << c.rule;
  }
  EXPECT_FALSE(ems.map(h, 4, 0));
  EXPECT_EQ(ems.lastStatus(), EmsBadPhysicalPage);
  EXPECT_FALSE(ems.map(h, 0, 2));
  EXPECT_EQ(ems.lastStatus(), EmsBadLogicalPage);
  EXPECT_TRUE(ems.deallocate(h));
  EXPECT_EQ(ems.handlesInUse(), 0u);
}

}  // namespace
