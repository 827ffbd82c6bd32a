// The shared state of the baseline JPEG paths (JFIF and TIFF, reading and writing): the Huffman
// table record, the one global table set with its component selectors, DC predictors and bit
// reader/writer, the zigzag order and the standard tables of T.81 Annex K for the encoders.
#pragma once
#include <cstdint>

// Bits of the decoding shortcut: codes up to this length are found with one table look-up.
constexpr int kHuffLookBits = 10;

struct HuffTable {
  uint8_t huffVal[256];   // symbol values in code order
  uint16_t codeOf[256];   // code of each symbol (encoding)
  uint16_t sizeOf[256];   // code length of each symbol; 0: no code
  int32_t maxCode[18];    // by length 1..17: largest code of that length, -1 for none; [17] = -1
  uint16_t minCode[17];   // by length: first code of that length
  uint16_t valPtr[17];    // by length: index in huffVal of the first symbol of that length
  uint8_t bits[17];       // [1..16]: number of codes of each length; [0] = 0
  // Decoding shortcut, filled by buildHuffTable: for every kHuffLookBits-bit prefix, the length
  // of the code it starts with (0 when the code is longer) and that code's symbol.
  uint8_t lookLength[1 << kHuffLookBits];
  uint8_t lookSymbol[1 << kHuffLookBits];
  // The same prefixes for a whole coefficient: when a code with a non-zero size s and its s value
  // bits all lie within the prefix, the entry holds the extended value << 16 | run << 8 | the
  // bits used (code length + s); otherwise 0.
  int32_t lookValue[1 << kHuffLookBits];
};

struct JpegTables {
  HuffTable* dcTable[3] = {};  // owned; freeJpegTables releases them
  HuffTable* acTable[3] = {};
  bool dcDefined[3] = {};
  bool acDefined[3] = {};
  bool quantDefined[3] = {};
  uint8_t quantTable[3][64] = {};  // natural (row-major) order, never zigzag
  uint8_t componentQuant[3] = {};  // table numbers used by components 0..2
  uint8_t componentDc[3] = {};
  uint8_t componentAc[3] = {};
  int16_t dcPredictor[3] = {};     // previous DC value of each component
  uint16_t restartInterval = 0;    // MCUs between restart markers, 0 for none

  // Bit reader: entropy bytes from readNext up to readEnd; the accumulator holds bitCount valid
  // bits at its top, of which realBits came from the data (the rest are zero padding put in when
  // a marker or the end of the data was reached, so that a look-ahead never reads past either).
  const uint8_t* readNext = nullptr;
  const uint8_t* readEnd = nullptr;
  uint64_t readAccumulator = 0;
  int readBits = 0;
  int realBits = 0;

  // Bit writer: bytes go to writeNext up to writeEnd; bits are appended below those held.
  uint8_t* writeNext = nullptr;
  uint8_t* writeEnd = nullptr;
  uint32_t writeAccumulator = 0;
  int writeBits = 0;
};

// The one table set: only one JPEG file is read or written at a time.
extern JpegTables jpegTables;

// Frees every DC and AC table and empties the slots and their flags.
void freeJpegTables();
// A zero-filled table in conventional memory, or null when memory is short.
HuffTable* newHuffTable();
// Fills codeOf, sizeOf, minCode, valPtr, maxCode and the look-up from bits and huffVal. False
// when the counts describe more codes than fit their lengths (or more than 256): such a table
// cannot be decoded and is refused.
bool buildHuffTable(HuffTable* table);

// zigzagToNatural[k]: natural (row-major) index of the k-th coefficient in zigzag order.
extern const uint8_t zigzagToNatural[64];
// naturalToZigzag[n]: zigzag position of the natural index n.
extern const uint8_t naturalToZigzag[64];

// The Huffman specifications of T.81 K.3 (counts for lengths 1..16, then the values) and the
// example quantisation tables of K.1 and K.2 in natural order.
extern const uint8_t stdDcLuminanceBits[16];
extern const uint8_t stdDcLuminanceValues[12];
extern const uint8_t stdDcChrominanceBits[16];
extern const uint8_t stdDcChrominanceValues[12];
extern const uint8_t stdAcLuminanceBits[16];
extern const uint8_t stdAcLuminanceValues[162];
extern const uint8_t stdAcChrominanceBits[16];
extern const uint8_t stdAcChrominanceValues[162];
extern const uint8_t stdLuminanceQuant[64];
extern const uint8_t stdChrominanceQuant[64];
