// The per-row rules of the neighbourhood engine: each computes one output row from the window of
// source-row copies (top to bottom) and writes it in place. Used by filterImage only.
#pragma once
#include <cstdint>

// What one walk needs beyond the window: set up once by the engine before the first row.
struct RuleSetup {
  uint16_t rule = 0;
  int n = 3;
  int param = 0;                    // the divisor argument: a (rule 2), s (rule 8), d (rule 12)
  const int16_t* kernel = nullptr;  // n x n, rules 0, 3 and 7
  const uint8_t* element = nullptr;  // n x n cells of the structuring element, rule 12
  int32_t bias = 0;
  uint32_t divisor = 1;
  bool shortSums = false;   // every weighted sum fits 16 bits (rule 0)
  int gate = 0;             // rule 7
  int edge = 0;             // rule 31: 0 Sobel, otherwise Prewitt
  int32_t* acc = nullptr;   // scratch of the row's width, rules 0, 7 and 9
};

// Settles the divisor and the width of the sums.
void prepareRuleSetup(RuleSetup& setup);

// The structuring element of rule 12 for n = 3, 5, 7, 9 or 11; null for any other n.
const uint8_t* structuringElement(int n);

// Computes output row columns m .. width-m-1 (rule 4: 1 .. width-2) from rows[0..n-1].
// Returns the row's report: 1 when rule 8 deleted a pixel, otherwise 0.
int16_t runRuleRow(const RuleSetup& setup, const uint8_t* const* rows, uint8_t* out, int width);
