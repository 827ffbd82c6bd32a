// The far heap, the XMS/EMS start-up choice, XMS and EMS moves, and moving blocks out and in.
#include <cstring>
#include <numeric>

#include "platform/dos_memory.h"
#include "store/conventional.h"
#include "store_fixture.h"

namespace {

using storetest::Sizes;
using storetest::StoreTest;

class FarHeapTest : public StoreTest {};

TEST_F(FarHeapTest, BlocksAreWholeParagraphsAndFreedBySegment) {
  boot({}, false);
  pc::DosMemory& memory = pc::machine().memory();
  const uint32_t freeBefore = memory.totalFreeParagraphs();
  EXPECT_EQ(farAlloc(0, 10), nullptr);
  EXPECT_EQ(farAlloc(641, 1024), nullptr);
  EXPECT_EQ(farAlloc(0x10000, 0x10000), nullptr);  // count x size overflows 32 bits

  void* a = farAlloc(17, 1);  // two paragraphs plus the block header
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memory.linearOf(a) % 16, 0u);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore - 3);

  // Pointers that are not block starts are ignored, and so is null.
  int host = 0;
  farFree(&host);
  farFree(static_cast<uint8_t*>(a) + 16);
  farFree(nullptr);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore - 3);
  farFree(a);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore);
}

TEST_F(FarHeapTest, AllocateFromTheTopThenBackToFirstFit) {
  boot({}, false);
  pc::DosMemory& memory = pc::machine().memory();
  void* top = farAllocTop(1000, 1);
  void* low = farAlloc(1000, 1);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(low, nullptr);
  EXPECT_GT(memory.linearOf(top), memory.linearOf(low));
  EXPECT_EQ(memory.strategy(), pc::FirstFit);
  EXPECT_GE(farLargestFree(), 400u * 1024);
  farFree(top);
  farFree(low);
}

// Start-up step: only the larger of XMS and EMS stays in use, and neither below 500 KB.
struct ChoiceCase {
  unsigned xmsKb, emsKb;
  bool xms, ems;
  const char* rule;
};
class ChoiceTest : public StoreTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, KeepsTheLargerKind) {
  const ChoiceCase& c = GetParam();
  boot({c.xmsKb, c.emsKb, 520}, false);
  const ExtendedChoice choice = chooseExtendedMemory();
  EXPECT_EQ(choice.keptKb, c.xms ? choice.xmsKb : c.ems ? choice.emsKb : choice.keptKb);
  ASSERT_TRUE(startBackingStorage("VMORPH"));
  EXPECT_EQ(xmsInUse, c.xms) << c.rule;
  EXPECT_EQ(emsInUse, c.ems) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChoiceTest,
                         ::testing::Values(ChoiceCase{300, 1024, false, true, "EMS larger"},
                                           ChoiceCase{600, 600, true, false, "tie goes to XMS"},
                                           ChoiceCase{400, 400, false, false, "below 500 KB"},
                                           ChoiceCase{0, 0, false, false, "no drivers"},
                                           ChoiceCase{0, 2048, false, true, "EMS only"},
                                           ChoiceCase{65535, 0, true, false, "XMS only"}));

class ExtendedTest : public StoreTest {};

TEST_F(ExtendedTest, FunctionsDoNothingWhileSwitchedOff) {
  boot({4096, 4096, 520}, false);
  uint8_t* conv = static_cast<uint8_t*>(farAlloc(64, 1));
  EXPECT_EQ(xmsAllocate(16), 0);
  EXPECT_EQ(emsAllocate(16), 0);
  uint32_t total = 7;
  EXPECT_EQ(xmsFreeKb(&total), 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(emsFreeKb(), 0u);
  EXPECT_FALSE(xmsToXms(1, 0, conv, 64));
  EXPECT_FALSE(emsFromEms(1, 0, conv, 64));
  EXPECT_EQ(handlesInUse(), 0u);
  farFree(conv);
}

TEST_F(ExtendedTest, XmsMovesEvenLengthsAtByteOffsets) {
  boot({4096, 0, 520}, false);
  EXPECT_EQ(xmsDetect(), 0x0300);
  ASSERT_TRUE(xmsInUse);
  uint32_t total = 0;
  EXPECT_EQ(xmsFreeKb(&total), 4096u);
  EXPECT_EQ(total, 4096u);
  const uint16_t handle = xmsAllocate(2);
  ASSERT_NE(handle, 0);
  uint8_t* conv = static_cast<uint8_t*>(farAlloc(100, 1));
  std::iota(conv, conv + 100, uint8_t(1));
  EXPECT_TRUE(xmsToXms(handle, 1001, conv, 100));
  EXPECT_FALSE(xmsToXms(handle, 0, conv, 99));    // odd length
  EXPECT_FALSE(xmsToXms(handle, 2000, conv, 100));  // past the 2 KB block
  EXPECT_EQ(std::memcmp(xms().hostBytes(handle) + 1001, conv, 100), 0);
  std::memset(conv, 0, 100);
  EXPECT_TRUE(xmsFromXms(handle, 1001, conv, 100));
  EXPECT_EQ(conv[0], 1);
  EXPECT_EQ(conv[99], 100);
  EXPECT_TRUE(xmsFree(handle));
  EXPECT_EQ(xms().handlesInUse(), 0u);
  farFree(conv);
}

TEST_F(ExtendedTest, EmsMovesSplitOffsetsIntoPages) {
  boot({0, 1024, 520}, false);
  EXPECT_EQ(emsDetect(), 0x40);
  ASSERT_TRUE(emsInUse);
  EXPECT_EQ(emsPageFrame, pc::EmsDriver::kPageFrameSegment);
  uint32_t total = 0;
  EXPECT_EQ(emsFreeKb(&total), 1024u);
  EXPECT_EQ(total, 1024u);
  const uint16_t handle = emsAllocate(40);  // three pages
  ASSERT_NE(handle, 0);
  EXPECT_EQ(emsFreeKb(), 1024u - 48);
  const uint32_t bytes = 20000;
  uint8_t* conv = static_cast<uint8_t*>(farAlloc(bytes, 1));
  for (uint32_t i = 0; i < bytes; ++i) conv[i] = uint8_t(i * 7);
  const uint32_t offset = 16384 + 12000;  // page 1, crossing into page 2
  EXPECT_TRUE(emsToEms(handle, offset, conv, bytes));
  EXPECT_FALSE(emsToEms(handle, 3 * 16384 - 100, conv, 200));  // past the last page
  uint32_t length = 0;
  const uint8_t* host = ems().hostBytes(handle, &length);
  EXPECT_EQ(length, 3u * 16384);
  EXPECT_EQ(std::memcmp(host + offset, conv, bytes), 0);
  std::memset(conv, 0, bytes);
  EXPECT_TRUE(emsFromEms(handle, offset, conv, bytes));
  EXPECT_EQ(conv[bytes - 1], uint8_t((bytes - 1) * 7));
  EXPECT_TRUE(emsFree(handle));
  EXPECT_EQ(ems().handlesInUse(), 0u);
  EXPECT_EQ(emsAllocate(2048), 0);  // more than there is: nothing left allocated
  EXPECT_EQ(ems().handlesInUse(), 0u);
  farFree(conv);
}

// A conventional block moved out to whichever kind is in use and back, odd lengths included.
struct MoveCase {
  Sizes sizes;
  MovedTo where;
  uint32_t bytes;
};
class MoveBlockTest : public StoreTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveBlockTest, RoundTripGivesMemoryBack) {
  const MoveCase& c = GetParam();
  boot(c.sizes);
  pc::DosMemory& memory = pc::machine().memory();
  const uint32_t freeBefore = memory.totalFreeParagraphs();
  uint8_t* block = static_cast<uint8_t*>(farAlloc(c.bytes, 1));
  ASSERT_NE(block, nullptr);
  for (uint32_t i = 0; i < c.bytes; ++i) block[i] = uint8_t(i % 251);

  MovedBlock moved;
  if (c.where == MovedTo::Nowhere) {
    EXPECT_FALSE(moveOut(block, c.bytes, moved));
    EXPECT_FALSE(moved.movedOut());
    EXPECT_EQ(moveIn(moved), nullptr);
    EXPECT_EQ(block[c.bytes - 1], uint8_t((c.bytes - 1) % 251));  // left alone
    farFree(block);
    return;
  }
  ASSERT_TRUE(moveOut(block, c.bytes, moved));
  EXPECT_EQ(moved.where, c.where);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore);
  EXPECT_EQ(handlesInUse(), 1u);
  uint8_t* back = static_cast<uint8_t*>(moveIn(moved));
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(moved.movedOut());
  EXPECT_EQ(handlesInUse(), 0u);
  for (uint32_t i = 0; i < c.bytes; ++i) ASSERT_EQ(back[i], uint8_t(i % 251)) << i;
  farFree(back);
  EXPECT_EQ(memory.totalFreeParagraphs(), freeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MoveBlockTest,
    ::testing::Values(MoveCase{{4096, 0, 520}, MovedTo::Xms, 5001},     // odd: XMS moves words
                      MoveCase{{0, 4096, 520}, MovedTo::Ems, 40001},    // spans three pages
                      MoveCase{{0, 0, 520}, MovedTo::Nowhere, 1000}));  // stays in memory

}  // namespace
