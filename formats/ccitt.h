// The one-dimensional run-length codes of ITU-T T.4 (modified Huffman) and the row decoder of
// TIFF compression 2: rows start on a byte boundary, runs alternate white/black from white, and
// there are no end-of-line codes. The tables serve the TIFF writer's encoder as well.
#pragma once
#include <cstdint>

// One code word: `length` bits, the value right-aligned in `bits`, sent most significant first.
struct CcittCode {
  uint16_t run;
  uint8_t length;
  uint16_t bits;
};

// Terminating codes, indexed by run 0..63.
extern const CcittCode ccittWhiteTerminating[64];
extern const CcittCode ccittBlackTerminating[64];
// Make-up codes for 64..1728 in steps of 64, indexed by run / 64 - 1.
extern const CcittCode ccittWhiteMakeUp[27];
extern const CcittCode ccittBlackMakeUp[27];
// Make-up codes for 1792..2560 in steps of 64 that both colours share, indexed by run / 64 - 28.
extern const CcittCode ccittExtendedMakeUp[13];

constexpr unsigned kCcittMaxMakeUp = 2560;

// The code for a terminating run (0..63) or a make-up run (a multiple of 64 up to 2560) of one
// colour; null for any other run. An encoder sends runs above 63 as make-ups (2560 as often as
// needed), then one terminating code.
const CcittCode* ccittCodeFor(bool black, unsigned run);

// A decoding tree for one colour: each node has two child links (0 = none) and a value of
// run length + 1 (0 for an inner node). Nodes live in conventional memory.
struct CcittNode {
  uint16_t child[2];
  uint16_t value;
};

class CcittTree {
 public:
  CcittTree() = default;
  ~CcittTree();
  CcittTree(const CcittTree&) = delete;
  CcittTree& operator=(const CcittTree&) = delete;

  // False when no memory is left for the nodes.
  bool build(bool black);
  void release();
  bool built() const { return nodes_ != nullptr; }
  const CcittNode* nodes() const { return nodes_; }

 private:
  CcittNode* nodes_ = nullptr;
  uint16_t used_ = 0;
};

// Decodes one row of `width` pixels (255 white, 0 black) from data[position..length), starting at
// position and leaving it at the byte after the last one used. False when a code matches neither
// tree or the data ends before the row is full. A run that would pass the width ends the row; the
// pixels it would have covered are left white.
bool ccittDecodeRow(const CcittTree& white, const CcittTree& black, const uint8_t* data,
                    uint32_t length, uint32_t& position, uint8_t* row, uint32_t width);
