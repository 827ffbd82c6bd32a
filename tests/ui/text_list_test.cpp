// TextList: the arena allocator against a plain model under long random sequences, and tables of
// cases for line options, moves, find, sort, wrap, reading, tags, files and the XMS move.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"
#include "ui/text_list.h"

namespace {

using storetest::StoreTest;

uint16_t w(const TextList* l, uint32_t at) { return uint16_t(l->arena[at] | l->arena[at + 1] << 8); }

std::string current(const TextList* l) {
  return l->currentText ? std::string(l->currentText, l->currentLength) : std::string();
}

std::vector<std::string> linesOf(TextList* l) {
  std::vector<std::string> out;
  unsigned keep = l->currentLine;
  for (bool more = firstLine(l); more; more = nextLine(l)) out.push_back(current(l));
  gotoLine(l, keep);
  return out;
}

TextList* listOf(const std::vector<std::string>& lines, unsigned arena = 4000) {
  TextList* l = createTextList(arena, "T.TXT");
  for (const auto& s : lines) appendLine(l, s.c_str(), int(s.size()), 0);
  return l;
}

// Every counter, both chains and the physical layout of the arena agree with each other and with
// the model's lines and current line. Empty string when all is well.
std::string audit(const TextList* l, const std::vector<std::string>& model, int cur) {
  std::ostringstream why;
  std::set<uint16_t> freeByScan, usedByScan;
  uint32_t at = 1;
  int32_t used = 0, freeBytes = 0;
  uint16_t largest = 0;
  while (at < l->arenaSize) {
    if (at + 8 > l->arenaSize) return "node header past the arena end";
    uint16_t len = w(l, at + 4);
    uint8_t state = l->arena[at + 6];
    if (state == 'I') {
      usedByScan.insert(uint16_t(at));
      used += len + 2;
    } else if (state == 'G') {
      freeByScan.insert(uint16_t(at));
      freeBytes += len;
      if (len > largest) largest = len;
    } else {
      why << "bad state at " << at;
      return why.str();
    }
    at += len + 8u;
  }
  if (at != l->arenaSize) return "nodes do not tile the arena";
  // Line chain.
  std::vector<std::string> chain;
  uint16_t prev = 0, node = l->firstNode, currentAt = 0;
  while (node) {
    if (!usedByScan.count(node) || w(l, node) != prev) return "line chain broken";
    chain.emplace_back(reinterpret_cast<const char*>(l->arena + node + 8), w(l, node + 4));
    if (int(chain.size()) - 1 == cur) currentAt = node;
    prev = node;
    node = w(l, node + 2);
    if (chain.size() > usedByScan.size()) return "line chain loops";
  }
  if (l->lastNode != prev) return "lastNode wrong";
  if (chain.size() != usedByScan.size()) return "a used node is off the line chain";
  if (chain != model) return "lines differ from the model";
  // Free chain.
  std::set<uint16_t> freeByChain;
  prev = 0;
  for (node = l->freeHead; node; node = w(l, node + 2)) {
    if (!freeByScan.count(node) || w(l, node) != prev || !freeByChain.insert(node).second)
      return "free chain broken";
    prev = node;
  }
  if (l->freeTail != prev || freeByChain != freeByScan) return "free chain and arena disagree";
  if (l->lineCount != model.size()) return "lineCount";
  if (l->freeNodeCount != freeByScan.size()) return "freeNodeCount";
  if (l->usedBytes != used) return "usedBytes";
  if (l->freeBytes != freeBytes) return "freeBytes";
  if (l->largestFree != largest) return "largestFree";
  if (cur < 0 ? (l->currentNode != 0 || l->currentLine != 0)
              : (l->currentNode != currentAt || l->currentLine != cur + 1 || current(l) != model[size_t(cur)]))
    return "current line";
  return "";
}

// Whether some free node could take a line of `len` bytes (exact size or splittable).
bool someFreeFits(const TextList* l, unsigned len) {
  for (uint16_t n = l->freeHead; n; n = w(l, n + 2))
    if (w(l, n + 4) == len || w(l, n + 4) >= len + 8) return true;
  return false;
}

class TextListTest : public StoreTest {
 protected:
  void SetUp() override { boot(); }
};

// Long random runs of every change against a vector of strings: after each step the audit holds,
// a refused change left everything as it was, and a refusal was right (no free node fitted).
TEST_F(TextListTest, AllocatorAgreesWithModelUnderRandomChanges) {
  for (uint32_t seed : {1u, 7u, 2024u}) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    TextList* l = createTextList(3000, "RANDOM.TXT");
    ASSERT_NE(l, nullptr);
    std::vector<std::string> model;
    int cur = -1;
    auto text = [&]() {
      int n = pick(10) == 0 ? pick(400) : pick(40);
      std::string s(size_t(n), ' ');
      for (char& c : s) c = char('a' + pick(26));
      return s;
    };
    for (int step = 0; step < 6000; ++step) {
      int op = pick(100);
      std::string s = text();
      if (op < 35) {
        bool ok = appendLine(l, s.c_str(), int(s.size()), 0);
        if (ok) {
          model.insert(model.begin() + (cur + 1), s);
          ++cur;
        } else {
          ASSERT_FALSE(someFreeFits(l, unsigned(s.size()))) << "append refused with room, step " << step;
        }
      } else if (op < 42) {
        bool allowed = cur <= 0;
        bool ok = insertFirstLine(l, s.c_str(), int(s.size()), 0);
        if (!allowed) {
          ASSERT_FALSE(ok);
        }
        if (ok) {
          model.insert(model.begin(), s);
          cur = 0;
        }
      } else if (op < 60) {
        if (replaceLine(l, s.c_str(), int(s.size()), 0)) model[size_t(cur)] = s;
      } else if (op < 80) {
        bool ok = deleteLine(l);
        ASSERT_EQ(ok, cur >= 0);
        if (ok) {
          model.erase(model.begin() + cur);
          if (cur >= int(model.size())) --cur;
        }
      } else if (op < 86) {
        unsigned len = unsigned(pick(500));
        if (roomFor(l, len)) {
          std::string t(len, 'r');
          ASSERT_TRUE(appendLine(l, t.c_str(), int(len), 0)) << "roomFor said yes, step " << step;
          model.insert(model.begin() + (cur + 1), t);
          ++cur;
        } else {
          ASSERT_FALSE(someFreeFits(l, len));
        }
      } else if (op < 94) {
        if (!model.empty()) {
          unsigned n = unsigned(pick(int(model.size()) + 2));
          ASSERT_TRUE(gotoLine(l, n));
          cur = n == 0 ? 0 : int(n > model.size() ? model.size() : n) - 1;
        }
      } else if (op < 97) {
        if (nextLine(l)) ++cur;
      } else {
        if (previousLine(l)) --cur;
      }
      std::string why = audit(l, model, cur);
      ASSERT_EQ(why, "") << "seed " << seed << " step " << step << " op " << op;
    }
    compactTextList(l);
    ASSERT_EQ(audit(l, model, cur), "");
    destroyTextList(l);
    EXPECT_EQ(l, nullptr);
  }
}

TEST_F(TextListTest, ArenaOfThousandBytes) {
  TextList* l = createTextList(999, "A");  // rounded up to 1000
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->arenaSize, 1000);
  EXPECT_EQ(l->largestFree, 991);
  std::string s985(985, 'x'), s991(991, 'y');
  EXPECT_FALSE(appendLine(l, s985.c_str(), 985, 0));  // 985 + 8 > 991: passed over
  EXPECT_FALSE(roomFor(l, 985));
  EXPECT_TRUE(appendLine(l, s991.c_str(), 991, 0));   // exact: the whole node
  EXPECT_EQ(l->freeNodeCount, 0);
  EXPECT_EQ(l->largestFree, 0);
  EXPECT_FALSE(appendLine(l, "", 0, 0));
  EXPECT_EQ(audit(l, {s991}, 0), "");
  clearTextList(l);
  EXPECT_EQ(l->largestFree, 991);
  EXPECT_EQ(audit(l, {}, -1), "");
  destroyTextList(l);
  EXPECT_EQ(createTextList(8, "tiny"), nullptr);
}

// Deletion merges a node only with the free node that follows it in the arena; compaction joins
// the rest.
TEST_F(TextListTest, DeletedNeighboursMerge) {
  struct Case {
    bool laterFirst;
    int freeNodes;
  } cases[] = {
      {true, 1},   // delete B then A: A absorbs B and the tail
      {false, 2},  // delete A then B: B absorbs the tail, A stays apart
  };
  for (const auto& c : cases) {
    TextList* l = listOf({"first", "second"}, 200);
    if (c.laterFirst) {
      deleteLine(l);  // "second"
      deleteLine(l);  // "first"
    } else {
      firstLine(l);
      deleteLine(l);
      deleteLine(l);
    }
    EXPECT_EQ(l->freeNodeCount, c.freeNodes) << c.laterFirst;
    EXPECT_EQ(audit(l, {}, -1), "");
    compactTextList(l);
    EXPECT_EQ(l->freeNodeCount, 1);
    EXPECT_EQ(l->largestFree, 191);
    destroyTextList(l);
  }
}

TEST_F(TextListTest, ReplaceThatFindsNoRoomKeepsTheLine) {
  TextList* l = listOf({"aa", "bbbb"}, 40);  // 1 + 10 + 12 = 23 used, 17 free bytes
  firstLine(l);
  std::string big(30, 'z');
  EXPECT_FALSE(replaceLine(l, big.c_str(), 30, 0));
  EXPECT_EQ(audit(l, {"aa", "bbbb"}, 0), "");
  EXPECT_TRUE(replaceLine(l, "cc", 2, 0));  // same length: in place
  EXPECT_TRUE(replaceLine(l, "d", 1, 0));  // fits only the 9-byte free node after "bbbb"
  EXPECT_EQ(audit(l, {"d", "bbbb"}, 0), "");
  destroyTextList(l);
}

TEST_F(TextListTest, AppendOptions) {
  const char pairs[] = {'h', 7, 'i', 7};
  struct Case {
    const char* text;
    int length;
    unsigned options;
    std::string line;
  } cases[] = {
      {"plain", 3, 0, "pla"},                                       // raw bytes, given length
      {"abc", 10, LineCString, "abc"},                              // C string cut at its NUL
      {"abcdef", 4, LineCString, "abcd"},                           // ... or at the length
      {"abc", 99, LineCString | LineStrLength, "abc"},              // length from the string
      {"ab", 10, LineCString | LineCentre, "    ab    "},           // (10 - 2) / 2 leading
      {"abcdefgh", 10, LineCString | LineCentre, "abcdefgh  "},     // 1 would lead: none
      {"ab", 0, LineCString | LineStrLength | LineKeepNul, std::string("ab\0", 3)},
      {pairs, 2, LinePairs, "hi"},                                  // every second byte
  };
  for (const auto& c : cases) {
    TextList* l = createTextList(200, "O");
    ASSERT_TRUE(appendLine(l, c.text, c.length, c.options)) << c.text;
    EXPECT_EQ(current(l), c.line) << c.text << " options " << c.options;
    destroyTextList(l);
  }
  TextList* l = createTextList(9000, "O");
  std::string huge(4097, 'x');
  EXPECT_FALSE(appendLine(l, huge.c_str(), 4097, 0));
  EXPECT_TRUE(appendLine(l, huge.c_str(), 4096, 0));
  EXPECT_FALSE(roomFor(l, 4097));
  destroyTextList(l);
}

TEST_F(TextListTest, MovesAndInsertFirst) {
  TextList* l = listOf({"a", "b", "c"});
  struct Case {
    unsigned n;
    unsigned line;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {99, 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(gotoLine(l, c.n));
    EXPECT_EQ(l->currentLine, c.line) << c.n;
  }
  ASSERT_TRUE(lastLine(l));
  EXPECT_FALSE(nextLine(l));
  EXPECT_FALSE(insertFirstLine(l, "z", 1, 0));  // only on line 1
  ASSERT_TRUE(firstLine(l));
  EXPECT_FALSE(previousLine(l));
  ASSERT_TRUE(insertFirstLine(l, "z", 1, 0));
  EXPECT_EQ(audit(l, {"z", "a", "b", "c"}, 0), "");
  lastLine(l);
  deleteLine(l);  // the last: the previous becomes current
  EXPECT_EQ(audit(l, {"z", "a", "b"}, 2), "");
  firstLine(l);
  deleteLine(l);  // the next becomes current, same number
  EXPECT_EQ(audit(l, {"a", "b"}, 0), "");
  destroyTextList(l);
  TextList* empty = createTextList(100, "E");
  EXPECT_FALSE(gotoLine(empty, 1));
  EXPECT_FALSE(firstLine(empty));
  EXPECT_FALSE(deleteLine(empty));
  EXPECT_EQ(findLine(empty, "a", 0), 0u);
  destroyTextList(empty);
}

TEST_F(TextListTest, FindLine) {
  // Attributes: line 6 has bit 3, line 7 has bits 4-5.
  TextList* l = listOf({"<head>", "Alpha beta", "alphabet", " indented", "zeta", "Hidden", "Mixed", "beta"});
  gotoLine(l, 6);
  setLineAttributes(l, 0x08, true);
  gotoLine(l, 7);
  setLineAttributes(l, 0x30, true);
  struct Case {
    unsigned start;
    const char* key;
    unsigned options;
    unsigned found;
    unsigned after;  // current line afterwards
  } cases[] = {
      {1, "beta", 0, 2, 2},                                   // contains, from the current line
      {3, "beta", 0, 8, 8},                                   // ... onwards only
      {1, "BETA", FindNoCase, 0, 1},                          // contains is case-sensitive
      {1, "alpha", FindStartsWith | FindNoCase | FindFromFirst | FindWholeWord, 2, 2},  // key + space
      {3, "alpha", FindStartsWith | FindWholeWord, 0, 3},      // "alphabet": key + letter
      {3, "alphabet", FindStartsWith | FindWholeWord, 3, 3},   // key alone
      {1, "alpha", FindStartsWith, 3, 3},                      // case counts without 2
      {1, "zeta", FindEquals, 5, 5},
      {1, "ZETA", FindEquals | FindNoCase, 5, 5},
      {1, "zet", FindEquals, 0, 1},
      {1, "c", FindEquals | FindOrAfter | FindFromFirst, 5, 5},   // first line sorting after "c"
      {1, "zz", FindEquals | FindOrAfter, 0, 8},                  // none: the last line
      {8, "alpha", FindStartsWith | FindBackward, 3, 3},
      {1, "", FindNoLeadingBlank | FindFromFirst, 1, 1},
      {4, "", FindNoLeadingBlank, 5, 5},
      {1, "", FindLowerStart | FindFromFirst, 3, 3},
      {6, "", FindPlainAttrs, 7, 7},                               // skips the bit-3 line
      {1, "<x", FindFromFirst | FindSkipAngle, 1, 1},              // "<" key: line 1 at once
      {5, "", FindFromFirst | FindSkipAngle | FindNoLeadingBlank, 2, 2},  // "<" first line skipped
      {1, "Mixed", FindEquals | FindCaseBits | FindFromFirst, 7, 7},      // mixed key: bits 4-5 lines
      {1, "beta", FindEquals | FindCaseBits | FindFromFirst, 8, 8},
      {1, "Alpha beta", FindEquals | FindCaseBits | FindFromFirst, 0, 1}, // line lacks bits 4-5
      {1, "ALPHABET", FindEquals | FindCasePerLine | FindFromFirst, 3, 3},  // lower line: any case
      {1, "alpha BETA", FindEquals | FindCasePerLine | FindFromFirst, 0, 1},  // capital line: exact
  };
  for (const auto& c : cases) {
    gotoLine(l, c.start);
    EXPECT_EQ(findLine(l, c.key, c.options), c.found) << c.key << " options " << std::hex << c.options;
    EXPECT_EQ(l->currentLine, c.after) << c.key << " options " << std::hex << c.options;
  }
  destroyTextList(l);
}

int byLength(const uint8_t*, uint16_t la, uint8_t, const uint8_t*, uint16_t lb, uint8_t, unsigned options) {
  int d = int(la) - int(lb);
  return options & 1 ? -d : d;
}

TEST_F(TextListTest, SortLines) {
  struct Case {
    std::vector<std::string> in;
    LineCompare compare;
    unsigned options;
    unsigned currentBefore;
    std::vector<std::string> out;
  } cases[] = {
      {{"pear", "apple", "fig", "Banana"}, nullptr, 0, 2, {"Banana", "apple", "fig", "pear"}},  // bytes
      {{"ccc", "a", "bb"}, byLength, 0, 3, {"a", "bb", "ccc"}},
      {{"ccc", "a", "bb"}, byLength, 1, 1, {"ccc", "bb", "a"}},  // options reach the comparison
      {{"b", "b", "a", "b", "a"}, nullptr, 0, 5, {"a", "a", "b", "b", "b"}},
  };
  for (const auto& c : cases) {
    TextList* l = listOf(c.in);
    setSortCompare(c.compare);
    gotoLine(l, c.currentBefore);
    ASSERT_TRUE(sortLines(l, c.options));
    EXPECT_EQ(audit(l, c.out, int(c.currentBefore) - 1), "");  // same number, new line
    destroyTextList(l);
  }
  setSortCompare(nullptr);
  TextList* one = listOf({"x"});
  EXPECT_FALSE(sortLines(one, 0));
  destroyTextList(one);
}

TEST_F(TextListTest, WrapLine) {
  struct Case {
    const char* text;
    int column;
    int cursor;
    bool wraps;
    std::vector<std::string> out;
    int current;  // 0-based
    int cursorAfter;
  } cases[] = {
      {"hello big world", 12, 0, true, {"hello big", "world"}, 0, 0},    // last space before column 11
      {"hello big world", 12, 13, true, {"hello big", "world"}, 1, 3},   // cursor in the second part
      {"hello big world", 12, 10, true, {"hello big", "world"}, 1, 0},   // cursor at the cut
      {"abcdefghij", 4, 0, true, {"abcd", "efghij"}, 0, 0},              // no space: cut at the column
      {"abcdefghij", 4, 6, true, {"abcd", "efghij"}, 1, 2},              // cursor stays on its letter
      {" abcdefgh", 5, 0, true, {" abcd", "efgh"}, 0, 0},                 // a space at 0 does not count
      {"short", 6, 0, false, {"short"}, 0, 0},                           // below the column
  };
  for (const auto& c : cases) {
    TextList* l = listOf({c.text});
    l->cursorColumn = int16_t(c.cursor);
    EXPECT_EQ(wrapLine(l, c.column), c.wraps) << c.text;
    EXPECT_EQ(audit(l, c.out, c.current), "") << c.text << " cursor " << c.cursor;
    EXPECT_EQ(l->cursorColumn, c.cursorAfter) << c.text << " cursor " << c.cursor;
    destroyTextList(l);
  }
  // No room for the second part: the line stays whole.
  TextList* l = listOf({"aaaa bbbb"}, 40);
  EXPECT_FALSE(wrapLine(l, 6));
  EXPECT_EQ(audit(l, {"aaaa bbbb"}, 0), "");
  destroyTextList(l);
}

TEST_F(TextListTest, ReadLineOptions) {
  TextList* l = listOf({"one two three"});
  char buf[64];
  struct Case {
    int count, from;
    unsigned options;
    std::string out;
  } cases[] = {
      {5, 0, 0, "one t"},
      {50, 4, 0, "two three"},
      {3, 0, ReadSecondWord, "two"},
      {50, 4, ReadSecondWord, "three"},
      {50, 40, 0, ""},
  };
  for (const auto& c : cases) {
    std::memset(buf, '#', sizeof buf);
    int n = readLine(l, buf, c.count, c.from, c.options | ReadTerminate);
    EXPECT_EQ(std::string(buf, size_t(n)), c.out);
    EXPECT_EQ(buf[n], 0);
  }
  // Pairs: 70h inside the marked columns of a column block on a marked line, 07h elsewhere.
  setMark(l, 1, 1, 4, 7);
  l->markFlags |= 0x40;
  uint8_t cells[32];
  ASSERT_EQ(readLine(l, reinterpret_cast<char*>(cells), 9, 0, ReadPairs), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(cells[2 * i], uint8_t("one two t"[i]));
    EXPECT_EQ(cells[2 * i + 1], i >= 4 && i < 7 ? 0x70 : 0x07) << i;
  }
  ASSERT_EQ(readLineCells(l, cells, 2, 4, 0, 0x90, 0x09), 2);
  EXPECT_EQ(cells[1], 0x09);
  clearMark(l);
  ASSERT_EQ(readLineCells(l, cells, 2, 4, 0, 0x90, 0x09), 2);
  EXPECT_EQ(cells[1], 0x90);
  destroyTextList(l);
}

int countUntilSecond(TextList* l, void* arg) {
  auto* seen = static_cast<std::vector<std::string>*>(arg);
  seen->push_back(current(l));
  return seen->size() < 2 ? 5 : 0;
}

TEST_F(TextListTest, ForEachTagged) {
  TextList* l = listOf({"a", "b", "c", "d"});
  for (unsigned n : {2u, 3u, 4u}) {
    gotoLine(l, n);
    setLineAttributes(l, LineTagged, true);
  }
  gotoLine(l, 1);
  EXPECT_EQ(forEachTagged(l, nullptr, nullptr), 3);
  std::vector<std::string> seen;
  EXPECT_EQ(forEachTagged(l, countUntilSecond, &seen), 5);  // 5 + 0, then stops
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(l->currentLine, 1);
  destroyTextList(l);
}

TEST_F(TextListTest, SaveAndLoad) {
  std::string path = (dir / "notes.txt").string();
  TextList* l = listOf({"first", "", "third line"});
  std::snprintf(l->name, sizeof l->name, "%s", path.c_str());
  ASSERT_TRUE(l->listFlags & ListModified);
  ASSERT_TRUE(saveTextList(l, 0));
  EXPECT_FALSE(l->listFlags & ListModified);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "first\r\n\r\nthird line\r\n");
  // Only the marked block; the modified bit stays.
  setListFlags(l, ListModified, true);
  setMark(l, 3, 2, 0, 0);
  ASSERT_TRUE(saveTextList(l, 2));
  EXPECT_TRUE(l->listFlags & ListModified);
  std::ifstream in2(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), {}), "\r\nthird line\r\n");

  // Loading: CR LF, LF and a last line without an ending; a full list fails with what it held.
  std::ofstream(dir / "in.txt", std::ios::binary) << "one\r\ntwo\nthree";
  TextList* r = createTextList(1000, "IN");
  ASSERT_TRUE(loadTextList(r, (dir / "in.txt").string().c_str()));
  EXPECT_EQ(linesOf(r), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(loadTextList(r, (dir / "none.txt").string().c_str()));
  TextList* small = createTextList(30, "IN");
  EXPECT_FALSE(loadTextList(small, (dir / "in.txt").string().c_str()));
  EXPECT_EQ(linesOf(small), (std::vector<std::string>{"one"}));
  destroyTextList(small);
  destroyTextList(r);
  destroyTextList(l);
}

TEST_F(TextListTest, FailedSaveKeepsTheOldFile) {
  std::string path = (dir / "keep.txt").string();
  std::ofstream(path, std::ios::binary) << "old text\r\n";
  std::string big(4000, 'n');
  TextList* l = createTextList(60000, path.c_str());
  for (int i = 0; i < 12; ++i) appendLine(l, big.c_str(), int(big.size()), 0);
  pc::machine().dos().setFreeSpaceLimit(2, 8);  // 8 KB free on C:
  EXPECT_FALSE(saveTextList(l, 0));
  pc::machine().dos().setFreeSpaceLimit(2, ~0u);
  EXPECT_TRUE(l->listFlags & ListModified);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old text\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "keep.$$$"));
  destroyTextList(l);
}

TEST_F(TextListTest, MovedOutListRefusesEverything) {
  TextList* l = listOf({"menu", "lines"});
  ASSERT_TRUE(moveOutTextList(l));
  EXPECT_TRUE(l->listFlags & ListMovedOut);
  EXPECT_EQ(l->arena, nullptr);
  EXPECT_FALSE(firstLine(l));
  EXPECT_FALSE(appendLine(l, "x", 1, 0));
  EXPECT_FALSE(deleteLine(l));
  EXPECT_EQ(findLine(l, "menu", 4), 0u);
  EXPECT_FALSE(roomFor(l, 1));
  EXPECT_FALSE(moveOutTextList(l));
  ASSERT_TRUE(moveInTextList(l));
  EXPECT_EQ(audit(l, {"menu", "lines"}, 1), "");
  ASSERT_TRUE(moveOutTextList(l));
  destroyTextList(l);  // frees the XMS copy
  EXPECT_EQ(handlesInUse(), 0u);
}

TEST_F(TextListTest, CaseConversion) {
  TextList* l = listOf({"MiXed 1"});
  upperCaseLine(l);
  EXPECT_EQ(current(l), "MIXED 1");
  lowerCaseLine(l);
  EXPECT_EQ(current(l), "mixed 1");
  destroyTextList(l);
}

}  // namespace
