// TextList: the arena allocator (first fit, split, merge with the physical follower, compaction),
// the line chain and its current-line cursor, find, sort, wrap, files and the moves to XMS/EMS.
// Node fields are little-endian words at fixed offsets; offset 0 of the arena is never a node.
#include "ui/text_list.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "display/input.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/conventional.h"

namespace {

// ---- Node access ----
constexpr uint16_t kPrev = 0, kNext = 2, kLength = 4, kState = 6, kAttr = 7;

uint16_t word(const TextList* l, uint16_t node, uint16_t field) {
  const uint8_t* p = l->arena + node + field;
  return uint16_t(p[0] | p[1] << 8);
}
void setWord(TextList* l, uint16_t node, uint16_t field, uint16_t v) {
  uint8_t* p = l->arena + node + field;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t prevOf(const TextList* l, uint16_t n) { return word(l, n, kPrev); }
uint16_t nextOf(const TextList* l, uint16_t n) { return word(l, n, kNext); }
uint16_t lengthOf(const TextList* l, uint16_t n) { return word(l, n, kLength); }
uint8_t& stateOf(TextList* l, uint16_t n) { return l->arena[n + kState]; }
uint8_t& attrOf(TextList* l, uint16_t n) { return l->arena[n + kAttr]; }
uint8_t* textOf(TextList* l, uint16_t n) { return l->arena + n + kNodeHeader; }

bool usable(const TextList* l) { return l && l->arena && !(l->listFlags & ListMovedOut); }

// Copies the current node's fields into the record.
void syncCurrent(TextList* l) {
  uint16_t n = l->currentNode;
  if (n == 0) {
    l->currentText = nullptr;
    l->currentLength = 0;
    l->currentState = 0;
    l->currentAttributes = 0;
    l->currentLine = 0;
    return;
  }
  l->currentText = reinterpret_cast<const char*>(textOf(l, n));
  l->currentLength = lengthOf(l, n);
  l->currentState = stateOf(l, n);
  l->currentAttributes = attrOf(l, n);
}

// ---- The free chain ----
void freeUnlink(TextList* l, uint16_t n) {
  uint16_t p = prevOf(l, n), x = nextOf(l, n);
  if (p) setWord(l, p, kNext, x); else l->freeHead = x;
  if (x) setWord(l, x, kPrev, p); else l->freeTail = p;
  --l->freeNodeCount;
}
void freeAppend(TextList* l, uint16_t n) {
  setWord(l, n, kPrev, l->freeTail);
  setWord(l, n, kNext, 0);
  if (l->freeTail) setWord(l, l->freeTail, kNext, n); else l->freeHead = n;
  l->freeTail = n;
  ++l->freeNodeCount;
}
void recomputeLargest(TextList* l) {
  uint16_t best = 0;
  for (uint16_t n = l->freeHead; n; n = nextOf(l, n))
    if (lengthOf(l, n) > best) best = lengthOf(l, n);
  l->largestFree = best;
}

// First fit for a line of `len` bytes: a free node of exactly len, or one of at least len + 8.
uint16_t findFit(const TextList* l, uint16_t len) {
  for (uint16_t n = l->freeHead; n; n = nextOf(l, n)) {
    uint16_t f = lengthOf(l, n);
    if (f == len || f >= len + kNodeHeader) return n;
  }
  return 0;
}

// Takes a node for `len` bytes off the free chain; 0 when none fits. The node is not linked.
uint16_t takeNode(TextList* l, uint16_t len) {
  if (len > l->largestFree) return 0;
  uint16_t n = findFit(l, len);
  if (!n) return 0;
  uint16_t f = lengthOf(l, n);
  if (f == len) {
    freeUnlink(l, n);
    l->freeBytes -= f;
  } else {
    // The remainder takes the node's place in the free chain.
    uint16_t rest = uint16_t(n + len + kNodeHeader);
    uint16_t p = prevOf(l, n), x = nextOf(l, n);
    setWord(l, rest, kPrev, p);
    setWord(l, rest, kNext, x);
    setWord(l, rest, kLength, uint16_t(f - len - kNodeHeader));
    stateOf(l, rest) = NodeFree;
    attrOf(l, rest) = 0;
    if (p) setWord(l, p, kNext, rest); else l->freeHead = rest;
    if (x) setWord(l, x, kPrev, rest); else l->freeTail = rest;
    l->freeBytes -= len + kNodeHeader;
  }
  setWord(l, n, kLength, len);
  stateOf(l, n) = NodeInUse;
  attrOf(l, n) = 0;
  setWord(l, n, kPrev, 0);
  setWord(l, n, kNext, 0);
  ++l->lineCount;
  l->usedBytes += len + 2;
  if (f == l->largestFree) recomputeLargest(l);
  return n;
}

// Gives an unlinked line node back: to the free chain's tail, merged with free followers.
void releaseNode(TextList* l, uint16_t n) {
  uint16_t len = lengthOf(l, n);
  --l->lineCount;
  l->usedBytes -= len + 2;
  stateOf(l, n) = NodeFree;
  attrOf(l, n) = 0;
  freeAppend(l, n);
  l->freeBytes += len;
  for (;;) {
    uint32_t follower = uint32_t(n) + lengthOf(l, n) + kNodeHeader;
    if (follower + kNodeHeader > l->arenaSize) break;
    uint16_t f = uint16_t(follower);
    if (stateOf(l, f) != NodeFree) break;
    freeUnlink(l, f);
    setWord(l, n, kLength, uint16_t(lengthOf(l, n) + lengthOf(l, f) + kNodeHeader));
    l->freeBytes += kNodeHeader;
  }
  if (lengthOf(l, n) > l->largestFree) l->largestFree = lengthOf(l, n);
}

// ---- The line chain ----
void linkAfter(TextList* l, uint16_t n, uint16_t after) {
  uint16_t x = after ? nextOf(l, after) : l->firstNode;
  setWord(l, n, kPrev, after);
  setWord(l, n, kNext, x);
  if (after) setWord(l, after, kNext, n); else l->firstNode = n;
  if (x) setWord(l, x, kPrev, n); else l->lastNode = n;
}
void unlinkLine(TextList* l, uint16_t n) {
  uint16_t p = prevOf(l, n), x = nextOf(l, n);
  if (p) setWord(l, p, kNext, x); else l->firstNode = x;
  if (x) setWord(l, x, kPrev, p); else l->lastNode = p;
}

// The bytes a line is made of, from the caller's text and options, into `out` (4097 bytes).
// -1 when the result would be longer than a line may be.
int buildLine(const char* text, int length, unsigned options, uint8_t* out) {
  if (!text) text = "";
  if (length < 0) length = 0;
  if (options & LinePairs) {
    if (length > kMaxLineLength) return -1;
    for (int i = 0; i < length; ++i) out[i] = uint8_t(text[2 * i]);
    return length;
  }
  int n = 0;
  if (options & LineCString) {
    int s = int(strnlen(text, kMaxLineLength + 1));
    if (options & LineStrLength) length = s;
    if (length > kMaxLineLength) return -1;
    if (s > length) s = length;
    int lead = 0;
    if (options & LineCentre) {
      lead = (length - s) / 2;
      if (lead < 2) lead = 0;
    }
    std::memset(out, ' ', size_t(lead));
    std::memcpy(out + lead, text, size_t(s));
    n = lead + s;
    // Centring lays the string into the whole width; otherwise the line is the string.
    if (options & LineCentre) {
      std::memset(out + n, ' ', size_t(length - n));
      n = length;
    }
  } else {
    if (length > kMaxLineLength) return -1;
    std::memcpy(out, text, size_t(length));
    n = length;
  }
  if (options & LineKeepNul) {
    if (n >= kMaxLineLength) return -1;
    out[n++] = 0;
  }
  return n;
}

// Stores `len` bytes as a new line after node `after` (0: first); the new node or 0.
uint16_t storeLine(TextList* l, const uint8_t* bytes, uint16_t len, uint16_t after) {
  uint16_t n = takeNode(l, len);
  if (!n) return 0;
  std::memcpy(textOf(l, n), bytes, len);
  linkAfter(l, n, after);
  return n;
}

void resetArena(TextList* l) {
  l->firstNode = l->lastNode = 0;
  l->lineCount = 0;
  l->freeNodeCount = 1;
  l->usedBytes = 0;
  l->freeBytes = l->arenaSize - 9;
  l->largestFree = uint16_t(l->arenaSize - 9);
  l->freeHead = l->freeTail = 1;
  l->currentNode = 0;
  l->currentLine = 0;
  setWord(l, 1, kPrev, 0);
  setWord(l, 1, kNext, 0);
  setWord(l, 1, kLength, uint16_t(l->arenaSize - 9));
  stateOf(l, 1) = NodeFree;
  attrOf(l, 1) = 0;
  l->markFlags = 0;
  l->markStartLine = l->markStartColumn = l->markEndLine = l->markEndColumn = 0;
  l->cursorColumn = l->viewOffset = 0;
  l->listFlags = 0;
  syncCurrent(l);
}

uint8_t upper(uint8_t c) { return uint8_t(std::toupper(c)); }

LineCompare installedCompare = nullptr;

}  // namespace

// ---- Lifetime ----

TextList* createTextList(unsigned arenaSize, const char* name) {
  arenaSize = (arenaSize + 1) & ~1u;
  if (arenaSize < 10 || arenaSize > 0xFFFE) return nullptr;
  auto* l = new (std::nothrow) TextList{};
  if (!l) return nullptr;
  l->arena = static_cast<uint8_t*>(farAlloc(arenaSize, 1));
  if (!l->arena) {
    delete l;
    return nullptr;
  }
  l->arenaSize = uint16_t(arenaSize);
  std::snprintf(l->name, sizeof l->name, "%s", name ? name : "");
  resetArena(l);
  return l;
}

void destroyTextList(TextList*& list) {
  if (!list) return;
  if (list->listFlags & ListMovedOut) {
    if (list->moved.where == MovedTo::Xms) xmsFree(list->moved.handle);
    if (list->moved.where == MovedTo::Ems) emsFree(list->moved.handle);
  } else {
    farFree(list->arena);
  }
  delete list;
  list = nullptr;
}

void clearTextList(TextList* list) {
  if (usable(list)) resetArena(list);
}

// ---- Moves ----

bool firstLine(TextList* l) {
  if (!usable(l) || !l->firstNode) return false;
  l->currentNode = l->firstNode;
  l->currentLine = 1;
  syncCurrent(l);
  return true;
}

bool lastLine(TextList* l) {
  if (!usable(l) || !l->lastNode) return false;
  l->currentNode = l->lastNode;
  l->currentLine = l->lineCount;
  syncCurrent(l);
  return true;
}

bool copyIndentedLines(TextList* text, TextList* body, bool stripLeading) {
  while (nextLine(text)) {
    const char* line = text->currentText;
    int length = text->currentLength;
    if (length > 0 && line[0] != ' ') break;
    if (length > 0) {
      ++line;
      --length;
    }
    if (stripLeading)
      while (length > 0 && *line == ' ') {
        ++line;
        --length;
      }
    if (!appendLine(body, line, length, 0)) return false;
  }
  return true;
}

bool nextLine(TextList* l) {
  if (!usable(l) || !l->currentNode) return false;
  uint16_t n = nextOf(l, l->currentNode);
  if (!n) return false;
  l->currentNode = n;
  ++l->currentLine;
  syncCurrent(l);
  return true;
}

bool previousLine(TextList* l) {
  if (!usable(l) || !l->currentNode) return false;
  uint16_t n = prevOf(l, l->currentNode);
  if (!n) return false;
  l->currentNode = n;
  --l->currentLine;
  syncCurrent(l);
  return true;
}

bool gotoLine(TextList* l, unsigned n) {
  if (!usable(l) || !l->lineCount) return false;
  if (n < 1) n = 1;
  if (n > l->lineCount) n = l->lineCount;
  if (!l->currentNode) firstLine(l);
  while (l->currentLine < n && nextLine(l)) {}
  while (l->currentLine > n && previousLine(l)) {}
  return true;
}

// ---- Changes ----

int appendLine(TextList* l, const char* text, int length, unsigned options) {
  if (!usable(l)) return 0;
  uint8_t bytes[kMaxLineLength + 1];
  int len = buildLine(text, length, options, bytes);
  if (len < 0) return 0;
  uint16_t n = storeLine(l, bytes, uint16_t(len), l->currentNode);
  if (!n) return 0;
  l->currentNode = n;
  ++l->currentLine;
  l->listFlags |= ListModified;
  syncCurrent(l);
  return 1;
}

int insertFirstLine(TextList* l, const char* text, int length, unsigned options) {
  if (!usable(l)) return 0;
  if (l->lineCount && l->currentLine != 1) return 0;
  uint8_t bytes[kMaxLineLength + 1];
  int len = buildLine(text, length, options, bytes);
  if (len < 0) return 0;
  uint16_t n = storeLine(l, bytes, uint16_t(len), 0);
  if (!n) return 0;
  l->currentNode = n;
  l->currentLine = 1;
  l->listFlags |= ListModified;
  syncCurrent(l);
  return 1;
}

int replaceLine(TextList* l, const char* text, int length, unsigned options) {
  if (!usable(l) || !l->currentNode) return 0;
  uint8_t bytes[kMaxLineLength + 1];
  int len = buildLine(text, length, options, bytes);
  if (len < 0) return 0;
  uint16_t old = l->currentNode;
  if (len == lengthOf(l, old)) {
    std::memcpy(textOf(l, old), bytes, size_t(len));
  } else {
    // Delete and re-insert; when the new text finds no room the old text goes back (its own
    // freed node always holds it), so a failed replace never loses the line.
    uint8_t saved[kMaxLineLength];
    uint16_t oldLength = lengthOf(l, old);
    uint8_t attributes = attrOf(l, old);
    std::memcpy(saved, textOf(l, old), oldLength);
    uint16_t after = prevOf(l, old);
    unlinkLine(l, old);
    releaseNode(l, old);
    uint16_t n = storeLine(l, bytes, uint16_t(len), after);
    bool ok = n != 0;
    if (!ok) n = storeLine(l, saved, oldLength, after);
    attrOf(l, n) = attributes;
    l->currentNode = n;
    syncCurrent(l);
    if (!ok) return 0;
  }
  l->listFlags |= ListModified;
  syncCurrent(l);
  return 1;
}

int deleteLine(TextList* l) {
  if (!usable(l) || !l->currentNode) return 0;
  uint16_t n = l->currentNode;
  uint16_t next = nextOf(l, n), prev = prevOf(l, n);
  unlinkLine(l, n);
  releaseNode(l, n);
  if (next) {
    l->currentNode = next;
  } else {
    l->currentNode = prev;
    if (l->currentLine) --l->currentLine;
  }
  l->listFlags |= ListModified;
  syncCurrent(l);
  return 1;
}

void compactTextList(TextList* l) {
  if (!usable(l)) return;
  l->freeHead = l->freeTail = 0;
  l->freeNodeCount = 0;
  l->freeBytes = 0;
  uint32_t n = 1;
  uint16_t run = 0;  // the free node that starts the current run
  while (n + kNodeHeader <= l->arenaSize) {
    uint16_t node = uint16_t(n);
    uint32_t size = uint32_t(lengthOf(l, node)) + kNodeHeader;
    if (stateOf(l, node) == NodeFree) {
      if (run) {
        setWord(l, run, kLength, uint16_t(lengthOf(l, run) + size));
        l->freeBytes += kNodeHeader;
        l->freeBytes += lengthOf(l, node);
      } else {
        run = node;
        freeAppend(l, node);
        l->freeBytes += lengthOf(l, node);
      }
    } else {
      run = 0;
    }
    n += size;
  }
  recomputeLargest(l);
}

bool roomFor(TextList* l, unsigned length) {
  if (!usable(l) || length > kMaxLineLength) return false;
  if (l->largestFree >= length + kNodeHeader) return true;
  compactTextList(l);
  return findFit(l, uint16_t(length)) != 0;
}

// ---- Reading ----

namespace {

// Whether column c of the current line lies in the marked block.
bool columnMarked(TextList* l, bool inMark, int c) {
  if (!inMark) return false;
  // A column block or a found string covers its columns; a line block the whole line.
  if (!(l->markFlags & 0x60)) return true;
  int a = l->markStartColumn, b = l->markEndColumn;
  if (a > b) std::swap(a, b);
  return c >= a && c < b;
}

int readCells(TextList* l, uint8_t* out, int count, int fromColumn, unsigned options, bool pairs,
              uint8_t normal, uint8_t highlight) {
  if (!usable(l) || !out || count < 0) return 0;
  const uint8_t* t = l->currentNode ? textOf(l, l->currentNode) : nullptr;
  int len = l->currentNode ? lengthOf(l, l->currentNode) : 0;
  int start = 0;
  if (options & ReadSecondWord) {
    while (start < len && t[start] != ' ') ++start;
    while (start < len && t[start] == ' ') ++start;
  }
  if (fromColumn > 0) start += fromColumn;
  bool inMark = (l->markFlags & kMarkedBits) && lineInMark(l);
  int copied = 0;
  for (int c = start; c < len && copied < count; ++c, ++copied) {
    if (pairs) {
      out[2 * copied] = t[c];
      out[2 * copied + 1] = columnMarked(l, inMark, c) ? highlight : normal;
    } else {
      out[copied] = t[c];
    }
  }
  if (options & ReadTerminate) {
    if (pairs) {
      out[2 * copied] = 0;
    } else {
      out[copied] = 0;
    }
  }
  return copied;
}

}  // namespace

int readLine(TextList* l, char* buffer, int count, int fromColumn, unsigned options) {
  return readCells(l, reinterpret_cast<uint8_t*>(buffer), count, fromColumn, options,
                   (options & ReadPairs) != 0, 0x07, 0x70);
}

int readLineCells(TextList* l, uint8_t* cells, int count, int fromColumn, unsigned options,
                  uint8_t normal, uint8_t highlight) {
  return readCells(l, cells, count, fromColumn, options, true, normal, highlight);
}

// ---- Mark, attributes, flags ----

void setMark(TextList* l, int startLine, int endLine, int startColumn, int endColumn) {
  if (!usable(l)) return;
  l->markStartLine = int16_t(startLine);
  l->markEndLine = int16_t(endLine);
  l->markStartColumn = int16_t(startColumn);
  l->markEndColumn = int16_t(endColumn);
  l->markFlags |= 0x02;
}

void clearMark(TextList* l) {
  if (!usable(l)) return;
  l->markFlags &= uint16_t(~kMarkedBits);
  l->markStartLine = l->markEndLine = l->markStartColumn = l->markEndColumn = 0;
}

bool lineInMark(TextList* l) {
  if (!usable(l) || !l->currentNode) return false;
  int a = l->markStartLine, b = l->markEndLine;
  if (a > b) std::swap(a, b);
  return l->currentLine >= a && l->currentLine <= b;
}

void setLineAttributes(TextList* l, uint8_t bits, bool on) {
  if (!usable(l) || !l->currentNode) return;
  uint8_t& a = attrOf(l, l->currentNode);
  a = on ? uint8_t(a | bits) : uint8_t(a & ~bits);
  l->currentAttributes = a;
}

void setListFlags(TextList* l, uint16_t bits, bool on) {
  if (!l) return;
  // The moved-out bit belongs to the moves alone.
  bits &= uint16_t(~ListMovedOut);
  l->listFlags = on ? uint16_t(l->listFlags | bits) : uint16_t(l->listFlags & ~bits);
}

void upperCaseLine(TextList* l) {
  if (!usable(l) || !l->currentNode) return;
  uint8_t* t = textOf(l, l->currentNode);
  for (uint16_t i = 0; i < lengthOf(l, l->currentNode); ++i) t[i] = upper(t[i]);
  l->listFlags |= ListModified;
}

void lowerCaseLine(TextList* l) {
  if (!usable(l) || !l->currentNode) return;
  uint8_t* t = textOf(l, l->currentNode);
  for (uint16_t i = 0; i < lengthOf(l, l->currentNode); ++i) t[i] = uint8_t(std::tolower(t[i]));
  l->listFlags |= ListModified;
}

// ---- Find ----

namespace {

// Byte comparison of a line with the key over the shorter length, then by length.
int compareText(const uint8_t* t, int len, const uint8_t* key, int keyLen, bool noCase) {
  int n = len < keyLen ? len : keyLen;
  for (int i = 0; i < n; ++i) {
    uint8_t a = noCase ? upper(t[i]) : t[i], b = noCase ? upper(key[i]) : key[i];
    if (a != b) return a < b ? -1 : 1;
  }
  return len == keyLen ? 0 : len < keyLen ? -1 : 1;
}

bool lineMatches(TextList* l, uint16_t node, const uint8_t* key, int keyLen, unsigned o) {
  const uint8_t* t = textOf(l, node);
  int len = lengthOf(l, node);
  uint8_t attributes = attrOf(l, node);
  if (o & FindCaseBits) {
    bool keyMixed = keyLen >= 2 && std::isupper(key[0]) && std::islower(key[1]);
    bool lineBits = (attributes & 0x30) != 0;
    if (keyMixed != lineBits) return false;
  }
  if (o & FindPlainAttrs) return !(attributes & 0x48);
  if (o & FindLowerStart) return len > 0 && t[0] > '`';
  if (o & FindNoLeadingBlank) return len > 0 && t[0] != ' ';
  bool noCase = (o & FindNoCase) != 0;
  if (o & FindCasePerLine) noCase = !(len > 0 && t[0] >= 'A' && t[0] <= 'Z');
  if (o & FindEquals) {
    int c = compareText(t, len, key, keyLen, noCase);
    return c == 0 || ((o & FindOrAfter) && c > 0);
  }
  if (o & FindStartsWith) {
    if (len >= keyLen && compareText(t, keyLen, key, keyLen, noCase) == 0) {
      if (!(o & FindWholeWord) || len == keyLen || t[keyLen] == ' ') return true;
    }
    return (o & FindOrAfter) && compareText(t, len, key, keyLen, noCase) > 0;
  }
  if (keyLen == 0) return true;
  for (int i = 0; i + keyLen <= len; ++i)
    if (std::memcmp(t + i, key, size_t(keyLen)) == 0) return true;
  return false;
}

}  // namespace

unsigned findLine(TextList* l, const char* key, unsigned o) {
  if (!usable(l) || !l->lineCount) return 0;
  if (!key) key = "";
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  int keyLen = int(strnlen(key, kMaxLineLength));
  uint16_t startNode = l->currentNode;
  uint16_t startLine = l->currentLine;
  if (o & FindFromFirst) {
    firstLine(l);
    if (o & FindSkipAngle) {
      if (key[0] == '<') return 1;
      if (l->currentLength > 0 && l->currentText[0] == '<' && !nextLine(l)) goto none;
    }
  }
  if (!l->currentNode) firstLine(l);
  for (;;) {
    if (lineMatches(l, l->currentNode, k, keyLen, o)) return l->currentLine;
    if (!((o & FindBackward) ? previousLine(l) : nextLine(l))) break;
  }
none:
  if (o & FindOrAfter) {
    lastLine(l);
  } else {
    l->currentNode = startNode;
    l->currentLine = startLine;
    syncCurrent(l);
  }
  return 0;
}

// ---- Sort ----

void setSortCompare(LineCompare compare) { installedCompare = compare; }

namespace {

int byteCompare(const uint8_t* a, uint16_t la, uint8_t, const uint8_t* b, uint16_t lb, uint8_t, unsigned) {
  return compareText(a, la, b, lb, false);
}

struct SortContext {
  TextList* list;
  LineCompare compare;
  unsigned options;
  int operator()(uint16_t a, uint16_t b) const {
    return compare(textOf(list, a), lengthOf(list, a), attrOf(list, a), textOf(list, b),
                   lengthOf(list, b), attrOf(list, b), options);
  }
};

// Quicksort that stays inside the array whatever the comparison answers (an inconsistent
// comparison gives some order, never a read out of bounds).
void quickSort(uint16_t* v, int lo, int hi, const SortContext& cmp) {
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    std::swap(v[mid], v[hi]);
    uint16_t pivot = v[hi];
    int store = lo;
    for (int i = lo; i < hi; ++i)
      if (cmp(v[i], pivot) < 0) std::swap(v[i], v[store++]);
    std::swap(v[store], v[hi]);
    // Recurse into the smaller side so the depth stays logarithmic.
    if (store - lo < hi - store) {
      quickSort(v, lo, store - 1, cmp);
      lo = store + 1;
    } else {
      quickSort(v, store + 1, hi, cmp);
      hi = store - 1;
    }
  }
}

}  // namespace

bool sortLines(TextList* l, unsigned options) {
  if (!usable(l) || l->lineCount < 2) return false;
  auto* index = static_cast<uint16_t*>(farAlloc(l->lineCount, sizeof(uint16_t)));
  if (!index) return false;
  int count = 0;
  for (uint16_t n = l->firstNode; n && count < l->lineCount; n = nextOf(l, n)) index[count++] = n;
  SortContext cmp{l, installedCompare ? installedCompare : byteCompare, options};
  quickSort(index, 0, count - 1, cmp);
  uint16_t wasLine = l->currentLine;
  l->firstNode = l->lastNode = 0;
  for (int i = 0; i < count; ++i) linkAfter(l, index[i], i ? index[i - 1] : 0);
  farFree(index);
  l->currentNode = l->firstNode;
  l->currentLine = 1;
  syncCurrent(l);
  gotoLine(l, wasLine);
  l->listFlags |= ListModified;
  return true;
}

// ---- Wrap ----

bool wrapLine(TextList* l, int c) {
  if (!usable(l) || !l->currentNode || c < 1) return false;
  int len = l->currentLength;
  if (len < c) return false;
  if (!roomFor(l, unsigned(len) + kNodeHeader)) return false;
  uint8_t t[kMaxLineLength];
  std::memcpy(t, l->currentText, size_t(len));
  int i = 0;
  for (int p = c - 1 < len - 1 ? c - 1 : len - 1; p > 0; --p)
    if (t[p] == ' ') {
      i = p;
      break;
    }
  // The second part starts after the space, or at the cut column when there is none.
  int second = i > 0 ? i + 1 : c;
  int firstLength = i > 0 ? i : c;
  uint16_t lineNumber = l->currentLine;
  if (!appendLine(l, reinterpret_cast<const char*>(t + second), len - second, 0)) return false;
  previousLine(l);
  if (!replaceLine(l, reinterpret_cast<const char*>(t), firstLength, 0)) {
    // Undo the second part: the line stays whole.
    nextLine(l);
    deleteLine(l);
    gotoLine(l, lineNumber);
    return false;
  }
  if (l->cursorColumn < second) return true;  // the cursor stays in the first part
  nextLine(l);
  l->cursorColumn = int16_t(l->cursorColumn - second);
  return true;
}

// ---- Tagged lines ----

int forEachTagged(TextList* l, TaggedCallback callback, void* argument) {
  if (!usable(l) || !l->lineCount) return 0;
  uint16_t node = l->currentNode, line = l->currentLine;
  int sum = 0;
  for (bool more = firstLine(l); more; more = nextLine(l)) {
    if (!(l->currentAttributes & LineTagged)) continue;
    int answer = callback ? callback(l, argument) : 1;
    sum += answer;
    if (answer == 0) break;
  }
  // A callback may have changed the list; a restore by number is what survives that.
  if (callback) {
    l->currentNode = l->firstNode;
    l->currentLine = l->firstNode ? 1 : 0;
    syncCurrent(l);
    gotoLine(l, line);
  } else {
    l->currentNode = node;
    l->currentLine = line;
    syncCurrent(l);
  }
  return sum;
}

// ---- Files ----

namespace {

// The list's file name with the extension "$$$": the new text is written there first, so that a
// failed save leaves the old file as it was.
void scratchName(const char* name, char* out, size_t size) {
  std::snprintf(out, size, "%s", name);
  char* base = out;
  for (char* p = out; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  char* dot = std::strrchr(base, '.');
  if (dot) *dot = 0;
  size_t used = std::strlen(out);
  if (used + 5 <= size) std::memcpy(out + used, ".$$$", 5);
}

}  // namespace

bool saveTextList(TextList* l, unsigned options) {
  if (!usable(l) || !l->name[0]) return false;
  pc::DosServices& dos = pc::machine().dos();
  char scratch[sizeof l->name + 8];
  scratchName(l->name, scratch, sizeof scratch);
  int h = dos.create(scratch);
  if (h < 0) return false;
  bool marked = (options & 2) != 0;
  int a = l->markStartLine, b = l->markEndLine;
  if (a > b) std::swap(a, b);
  bool ok = true;
  int line = 1;
  for (uint16_t n = l->firstNode; n && ok; n = nextOf(l, n), ++line) {
    if (marked && (line < a || line > b)) continue;
    uint16_t len = lengthOf(l, n);
    ok = dos.write(h, textOf(l, n), len) == len && dos.write(h, "\r\n", 2) == 2;
  }
  ok = dos.close(h) && ok;
  if (ok && dos.exists(l->name)) ok = dos.remove(l->name);
  if (ok) ok = dos.rename(scratch, l->name);
  if (!ok) {
    dos.remove(scratch);
    return false;
  }
  if (!marked) l->listFlags &= uint16_t(~ListModified);
  return true;
}

int printTextList(TextList* l, unsigned options, TextPrinterSend send) {
  if (!usable(l) || !send) return 0;
  const bool marked = (options & 2) != 0;
  int a = l->markStartLine, b = l->markEndLine;
  if (a > b) std::swap(a, b);
  int line = 1;
  auto put = [&](const void* bytes, uint32_t count) {
    uint32_t sent = 0;
    const int status = send(bytes, count, sent);
    return status ? status : (sent == count ? 0 : 2);
  };
  for (uint16_t n = l->firstNode; n; n = nextOf(l, n), ++line) {
    if (marked && (line < a || line > b)) continue;
    if (keyWaiting()) {
      const int key = readKey();
      if (key == KeyEsc || key == 3) return -1;
    }
    int status = put(textOf(l, n), lengthOf(l, n));
    if (!status) status = put("\r\n", 2);
    if (status) return status;
  }
  return 0;
}

bool loadTextList(TextList* l, const char* path) {
  if (!usable(l) || !path) return false;
  pc::DosServices& dos = pc::machine().dos();
  int h = dos.open(path, pc::OpenRead);
  if (h < 0) return false;
  uint8_t chunk[4096];
  uint8_t line[kMaxLineLength];
  int len = 0;
  bool ok = true, pendingCr = false, any = false;
  for (;;) {
    int32_t got = dos.read(h, chunk, sizeof chunk);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    for (int32_t i = 0; i < got && ok; ++i) {
      uint8_t ch = chunk[i];
      if (pendingCr && ch == '\n') {
        pendingCr = false;
        continue;
      }
      pendingCr = ch == '\r';
      if (ch == '\r' || ch == '\n') {
        ok = appendLine(l, reinterpret_cast<const char*>(line), len, 0) != 0;
        len = 0;
        any = false;
        continue;
      }
      if (len == kMaxLineLength - 1) {
        ok = appendLine(l, reinterpret_cast<const char*>(line), len, 0) != 0;
        len = 0;
      }
      line[len++] = ch;
      any = true;
    }
    if (!ok) break;
  }
  if (ok && any) ok = appendLine(l, reinterpret_cast<const char*>(line), len, 0) != 0;
  dos.close(h);
  return ok;
}

int loadTextFile(TextList* list, const char* path) {
  if (!list || !path) return -1;
  pc::DosServices& dos = pc::machine().dos();
  const int h = dos.open(path, pc::OpenRead);
  if (h < 0) return -1;
  const uint16_t wasModified = list->listFlags & ListModified;
  uint8_t chunk[4096];
  char line[4096];
  int length = 0, lines = 0, result = 0;
  bool cut = false, pendingCr = false, any = false;
  auto flush = [&]() {
    if (!appendLine(list, line, length, 0)) {
      result = -2;
      return false;
    }
    ++lines;
    length = 0;
    any = false;
    return true;
  };
  for (;;) {
    const int32_t got = dos.read(h, chunk, sizeof chunk);
    if (got < 0) {
      result = -1;
      break;
    }
    if (got == 0) break;
    for (int32_t i = 0; i < got && !result; ++i) {
      const uint8_t ch = chunk[i];
      if (pendingCr && ch == '\n') {
        pendingCr = false;
        continue;
      }
      pendingCr = ch == '\r';
      if (ch == '\r' || ch == '\n') {
        flush();
        continue;
      }
      any = true;
      if (length >= 4095) {
        cut = true;  // the rest of an over-long line is dropped
        continue;
      }
      line[length++] = char(ch);
    }
    if (result) break;
  }
  dos.close(h);
  if (!result && any) flush();
  if (!result && !appendLine(list, "", 0, 0)) {
    std::fputs("Insert error on empty line\n", stdout);
    result = -3;
  }
  if (!wasModified) list->listFlags &= uint16_t(~ListModified);
  if (result) return result;
  return cut ? -4 : lines + 1;
}

// ---- Backing storage ----

bool moveOutTextList(TextList* l) {
  if (!usable(l)) return false;
  if (!moveOut(l->arena, l->arenaSize, l->moved)) return false;
  l->arena = nullptr;
  l->currentText = nullptr;
  l->swapHandle = l->moved.handle;
  l->listFlags |= ListMovedOut;
  return true;
}

bool moveInTextList(TextList* l) {
  if (!l || !(l->listFlags & ListMovedOut)) return false;
  void* block = moveIn(l->moved);
  if (!block) return false;
  l->arena = static_cast<uint8_t*>(block);
  l->swapHandle = 0;
  l->listFlags &= uint16_t(~ListMovedOut);
  syncCurrent(l);
  return true;
}
