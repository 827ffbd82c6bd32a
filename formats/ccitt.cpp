// The T.4 one-dimensional code tables, the decoding trees built from them and the row decoder.
// Every code of a colour's terminating, make-up and shared extended make-up sets is distinct
// and prefix-free, so a walk from the root meets at most one value.
#include "formats/ccitt.h"

#include <cstring>

#include "store/conventional.h"

const CcittCode ccittWhiteTerminating[64] = {
    {0, 8, 0b00110101}, {1, 6, 0b000111}, {2, 4, 0b0111}, {3, 4, 0b1000}, {4, 4, 0b1011},
    {5, 4, 0b1100}, {6, 4, 0b1110}, {7, 4, 0b1111}, {8, 5, 0b10011}, {9, 5, 0b10100},
    {10, 5, 0b00111}, {11, 5, 0b01000}, {12, 6, 0b001000}, {13, 6, 0b000011}, {14, 6, 0b110100},
    {15, 6, 0b110101}, {16, 6, 0b101010}, {17, 6, 0b101011}, {18, 7, 0b0100111}, {19, 7, 0b0001100},
    {20, 7, 0b0001000}, {21, 7, 0b0010111}, {22, 7, 0b0000011}, {23, 7, 0b0000100},
    {24, 7, 0b0101000}, {25, 7, 0b0101011}, {26, 7, 0b0010011}, {27, 7, 0b0100100},
    {28, 7, 0b0011000}, {29, 8, 0b00000010}, {30, 8, 0b00000011}, {31, 8, 0b00011010},
    {32, 8, 0b00011011}, {33, 8, 0b00010010}, {34, 8, 0b00010011}, {35, 8, 0b00010100},
    {36, 8, 0b00010101}, {37, 8, 0b00010110}, {38, 8, 0b00010111}, {39, 8, 0b00101000},
    {40, 8, 0b00101001}, {41, 8, 0b00101010}, {42, 8, 0b00101011}, {43, 8, 0b00101100},
    {44, 8, 0b00101101}, {45, 8, 0b00000100}, {46, 8, 0b00000101}, {47, 8, 0b00001010},
    {48, 8, 0b00001011}, {49, 8, 0b01010010}, {50, 8, 0b01010011}, {51, 8, 0b01010100},
    {52, 8, 0b01010101}, {53, 8, 0b00100100}, {54, 8, 0b00100101}, {55, 8, 0b01011000},
    {56, 8, 0b01011001}, {57, 8, 0b01011010}, {58, 8, 0b01011011}, {59, 8, 0b01001010},
    {60, 8, 0b01001011}, {61, 8, 0b00110010}, {62, 8, 0b00110011}, {63, 8, 0b00110100},
};
const CcittCode ccittBlackTerminating[64] = {
    {0, 10, 0b0000110111}, {1, 3, 0b010}, {2, 2, 0b11}, {3, 2, 0b10}, {4, 3, 0b011}, {5, 4, 0b0011},
    {6, 4, 0b0010}, {7, 5, 0b00011}, {8, 6, 0b000101}, {9, 6, 0b000100}, {10, 7, 0b0000100},
    {11, 7, 0b0000101}, {12, 7, 0b0000111}, {13, 8, 0b00000100}, {14, 8, 0b00000111},
    {15, 9, 0b000011000}, {16, 10, 0b0000010111}, {17, 10, 0b0000011000}, {18, 10, 0b0000001000},
    {19, 11, 0b00001100111}, {20, 11, 0b00001101000}, {21, 11, 0b00001101100},
    {22, 11, 0b00000110111}, {23, 11, 0b00000101000}, {24, 11, 0b00000010111},
    {25, 11, 0b00000011000}, {26, 12, 0b000011001010}, {27, 12, 0b000011001011},
    {28, 12, 0b000011001100}, {29, 12, 0b000011001101}, {30, 12, 0b000001101000},
    {31, 12, 0b000001101001}, {32, 12, 0b000001101010}, {33, 12, 0b000001101011},
    {34, 12, 0b000011010010}, {35, 12, 0b000011010011}, {36, 12, 0b000011010100},
    {37, 12, 0b000011010101}, {38, 12, 0b000011010110}, {39, 12, 0b000011010111},
    {40, 12, 0b000001101100}, {41, 12, 0b000001101101}, {42, 12, 0b000011011010},
    {43, 12, 0b000011011011}, {44, 12, 0b000001010100}, {45, 12, 0b000001010101},
    {46, 12, 0b000001010110}, {47, 12, 0b000001010111}, {48, 12, 0b000001100100},
    {49, 12, 0b000001100101}, {50, 12, 0b000001010010}, {51, 12, 0b000001010011},
    {52, 12, 0b000000100100}, {53, 12, 0b000000110111}, {54, 12, 0b000000111000},
    {55, 12, 0b000000100111}, {56, 12, 0b000000101000}, {57, 12, 0b000001011000},
    {58, 12, 0b000001011001}, {59, 12, 0b000000101011}, {60, 12, 0b000000101100},
    {61, 12, 0b000001011010}, {62, 12, 0b000001100110}, {63, 12, 0b000001100111},
};
const CcittCode ccittWhiteMakeUp[27] = {
    {64, 5, 0b11011}, {128, 5, 0b10010}, {192, 6, 0b010111}, {256, 7, 0b0110111},
    {320, 8, 0b00110110}, {384, 8, 0b00110111}, {448, 8, 0b01100100}, {512, 8, 0b01100101},
    {576, 8, 0b01101000}, {640, 8, 0b01100111}, {704, 9, 0b011001100}, {768, 9, 0b011001101},
    {832, 9, 0b011010010}, {896, 9, 0b011010011}, {960, 9, 0b011010100}, {1024, 9, 0b011010101},
    {1088, 9, 0b011010110}, {1152, 9, 0b011010111}, {1216, 9, 0b011011000}, {1280, 9, 0b011011001},
    {1344, 9, 0b011011010}, {1408, 9, 0b011011011}, {1472, 9, 0b010011000}, {1536, 9, 0b010011001},
    {1600, 9, 0b010011010}, {1664, 6, 0b011000}, {1728, 9, 0b010011011},
};
const CcittCode ccittBlackMakeUp[27] = {
    {64, 10, 0b0000001111}, {128, 12, 0b000011001000}, {192, 12, 0b000011001001},
    {256, 12, 0b000001011011}, {320, 12, 0b000000110011}, {384, 12, 0b000000110100},
    {448, 12, 0b000000110101}, {512, 13, 0b0000001101100}, {576, 13, 0b0000001101101},
    {640, 13, 0b0000001001010}, {704, 13, 0b0000001001011}, {768, 13, 0b0000001001100},
    {832, 13, 0b0000001001101}, {896, 13, 0b0000001110010}, {960, 13, 0b0000001110011},
    {1024, 13, 0b0000001110100}, {1088, 13, 0b0000001110101}, {1152, 13, 0b0000001110110},
    {1216, 13, 0b0000001110111}, {1280, 13, 0b0000001010010}, {1344, 13, 0b0000001010011},
    {1408, 13, 0b0000001010100}, {1472, 13, 0b0000001010101}, {1536, 13, 0b0000001011010},
    {1600, 13, 0b0000001011011}, {1664, 13, 0b0000001100100}, {1728, 13, 0b0000001100101},
};
const CcittCode ccittExtendedMakeUp[13] = {
    {1792, 11, 0b00000001000}, {1856, 11, 0b00000001100}, {1920, 11, 0b00000001101},
    {1984, 12, 0b000000010010}, {2048, 12, 0b000000010011}, {2112, 12, 0b000000010100},
    {2176, 12, 0b000000010101}, {2240, 12, 0b000000010110}, {2304, 12, 0b000000010111},
    {2368, 12, 0b000000011100}, {2432, 12, 0b000000011101}, {2496, 12, 0b000000011110},
    {2560, 12, 0b000000011111},
};

const CcittCode* ccittCodeFor(bool black, unsigned run) {
  if (run < 64) return black ? &ccittBlackTerminating[run] : &ccittWhiteTerminating[run];
  if (run % 64 != 0 || run > kCcittMaxMakeUp) return nullptr;
  if (run <= 1728) return black ? &ccittBlackMakeUp[run / 64 - 1] : &ccittWhiteMakeUp[run / 64 - 1];
  return &ccittExtendedMakeUp[run / 64 - 28];
}

namespace {
// Sum of the code lengths of one colour bounds the inner nodes; one more for the root.
constexpr unsigned kMaxNodes = 64 * 13 + 27 * 13 + 13 * 12 + 1;

bool insertCode(CcittNode* nodes, uint16_t& used, const CcittCode& code) {
  uint16_t at = 0;
  for (int bit = code.length - 1; bit >= 0; --bit) {
    const unsigned branch = (code.bits >> bit) & 1u;
    if (nodes[at].value != 0) return false;  // a shorter code is a prefix of this one
    if (nodes[at].child[branch] == 0) {
      if (used >= kMaxNodes) return false;
      nodes[used] = CcittNode{{0, 0}, 0};
      nodes[at].child[branch] = used++;
    }
    at = nodes[at].child[branch];
  }
  if (nodes[at].value != 0 || nodes[at].child[0] != 0 || nodes[at].child[1] != 0) return false;
  nodes[at].value = uint16_t(code.run + 1);
  return true;
}
}  // namespace

CcittTree::~CcittTree() { release(); }

void CcittTree::release() {
  farFree(nodes_);
  nodes_ = nullptr;
  used_ = 0;
}

bool CcittTree::build(bool black) {
  release();
  nodes_ = static_cast<CcittNode*>(farAlloc(kMaxNodes, sizeof(CcittNode)));
  if (nodes_ == nullptr) return false;
  nodes_[0] = CcittNode{{0, 0}, 0};
  used_ = 1;
  const CcittCode* terminating = black ? ccittBlackTerminating : ccittWhiteTerminating;
  const CcittCode* makeUp = black ? ccittBlackMakeUp : ccittWhiteMakeUp;
  bool ok = true;
  for (unsigned i = 0; i < 64; ++i) ok = ok && insertCode(nodes_, used_, terminating[i]);
  for (unsigned i = 0; i < 27; ++i) ok = ok && insertCode(nodes_, used_, makeUp[i]);
  for (unsigned i = 0; i < 13; ++i) ok = ok && insertCode(nodes_, used_, ccittExtendedMakeUp[i]);
  if (!ok) release();  // cannot happen with the fixed tables; never decode with a broken tree
  return ok;
}

namespace {
// Bit reader over a bounded buffer, most significant bit first.
struct BitCursor {
  const uint8_t* data;
  uint32_t length;
  uint32_t byte;
  unsigned bit = 0;  // bits of data[byte] already used

  int next() {
    if (byte >= length) return -1;
    const int b = (data[byte] >> (7 - bit)) & 1;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
    return b;
  }
};

// Walks one tree to a leaf; the run length, or -1 for a code of neither tree or the data's end.
int decodeRun(const CcittNode* nodes, BitCursor& in) {
  uint16_t at = 0;
  // The longest code has 13 bits; the walk cannot run on longer.
  for (int depth = 0; depth < 14; ++depth) {
    const int b = in.next();
    if (b < 0) return -1;
    at = nodes[at].child[b];
    if (at == 0) return -1;
    if (nodes[at].value != 0) return nodes[at].value - 1;
  }
  return -1;
}
}  // namespace

bool ccittDecodeRow(const CcittTree& white, const CcittTree& black, const uint8_t* data,
                    uint32_t length, uint32_t& position, uint8_t* row, uint32_t width) {
  if (!white.built() || !black.built()) return false;
  std::memset(row, 255, width);
  BitCursor in{data, length, position};
  uint32_t filled = 0;
  bool isBlack = false;
  bool ok = true;
  while (filled < width) {
    // One run: make-up codes, then one terminating code.
    uint32_t run = 0;
    int part;
    do {
      part = decodeRun(isBlack ? black.nodes() : white.nodes(), in);
      if (part < 0) {
        ok = false;
        break;
      }
      run += uint32_t(part);
    } while (part >= 64 && run <= width);
    if (!ok || filled + run > width) break;  // a run past the width ends the row
    if (isBlack) std::memset(row + filled, 0, run);
    filled += run;
    isBlack = !isBlack;
  }
  position = in.bit != 0 ? in.byte + 1 : in.byte;
  return ok;
}
