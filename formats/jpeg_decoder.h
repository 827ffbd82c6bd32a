// Baseline JPEG decoding over a bounded buffer of entropy-coded data: the bit reader, Huffman
// symbol and 8x8 block decoding with DC prediction, and a block's way to samples. Used by the
// JFIF reader and the JPEG strips of the TIFF reader; state lives in jpegTables.
//
// Typical use (one TIFF strip held in a buffer): set up jpegTables' tables and component
// selectors, resetEntropy(strip, length), then for each block and component
// decodeBlockSamples(c, out, stride); each failure leaves errorCode 29 and returns false.
#pragma once
#include <cstdint>

#include "formats/jpeg_idct.h"
#include "formats/jpeg_tables.h"

// Points the bit reader (and the bit writer) at length bytes at data, empties the accumulators,
// sets the three DC predictors to 0 and errorCode to 0.
void resetEntropy(const uint8_t* data, uint32_t length);

// Keeps the reader's bits but says that its bytes now live elsewhere: next is where the first
// unread byte went, end the end of the available bytes (for a buffer that was topped up).
void rebaseEntropy(const uint8_t* next, const uint8_t* end);

// True when the data up to the reader's position has been used up to the last partial byte:
// what follows readNext is then the next marker (or the rest of the buffer).
bool entropyUsedUp();

// At a restart point: no whole byte of data may be left unread, and the next two bytes must be
// 255 and a byte 208..215 (any RSTm). They are skipped and the bit reader and DC predictors
// reset. False with errorCode 29 otherwise.
bool takeRestartMarker();

// Decodes one block into 64 coefficients in zigzag order, coefficient 0 with the predictor
// added (the predictor takes the new value). False with errorCode 29 on bad data; the block
// stops at once.
bool decodeBlock(const HuffTable* dc, const HuffTable* ac, int16_t& predictor,
                 int16_t coefficients[64]);

// Component c (0..2) through its selectors in jpegTables: decodeBlock with its tables and
// predictor, natural order, dequantise, inverseDct; row r of the samples at out + r * stride.
// The tables named by the selectors must exist (false with errorCode 29 otherwise).
bool decodeBlockSamples(int component, uint8_t* out, int stride);
