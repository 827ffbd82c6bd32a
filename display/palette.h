// The fixed layout of the 256-entry palette, the palette loads, the SoftPalette that stands in for
// the DAC in the direct-colour modes, and the conversions between palette indices, RGB triples and
// screen pixels. DAC values are 6 bits (0..63) per channel.
#pragma once
#include <cstdint>

// The four blocks of the palette, by first entry.
enum PaletteBlock : int {
  GreyRamp = 0,        // 16 greys, entries 0-15
  UiColours = 16,      // the 16 colours of the user interface, UI colour k at entry 16 + k
  ColourCube = 32,     // 6 x 6 x 6 colours: entry 32 + r + 6g + 36b, r, g, b in 0..5
  WhiteEntries = 248,  // 248-255 white
};

// DAC levels of the grey ramp: four steps of 4, then one more, repeated.
inline constexpr uint8_t greyRampLevels[16] = {0, 4, 8, 12, 17, 21, 25, 29, 34, 38, 42, 46, 51, 55, 59, 63};
// DAC level of each cube component.
inline constexpr uint8_t cubeLevels[6] = {0, 12, 25, 37, 50, 63};
// The standard UI colours (red, green, blue DAC values).
inline constexpr uint8_t standardUiColours[16][3] = {
    {0, 0, 0},    {55, 50, 45}, {10, 15, 20}, {20, 25, 30}, {50, 50, 60}, {42, 0, 42},
    {16, 16, 44}, {0, 32, 0},   {21, 21, 21}, {44, 40, 34}, {0, 63, 63}, {63, 0, 63},
    {63, 63, 0},  {63, 0, 0},   {0, 63, 0},   {0, 0, 63}};

// The palette held in memory for the direct-colour modes: 256 triples of 6-bit values. Starts as
// the standard palette; kinds 5 and 7 of loadPalette change it there.
extern uint8_t SoftPalette[768];

// The standard palette (kind 5): GreyRamp, standard UiColours, ColourCube, white.
void standardPalette(uint8_t out[768]);

// Loads one of the palette kinds 0..7; source is 6-bit RGB triples (kinds 2, 6, 7). A null source
// makes kinds 2, 6 and 7 do nothing, as does a kind outside 0..7.
void loadPalette(int kind, const uint8_t* source);

// The 256 DAC entries as 768 bytes of 6-bit values, through the video BIOS.
void readDacBlock(uint8_t* buffer);
void writeDacBlock(const uint8_t* buffer);

// Palette index of a colour: a cube entry for a triple, a GreyRamp entry for a grey value.
constexpr uint8_t colourToIndex(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t(ColourCube + r / 43 + 6 * (g / 43) + 36 * (b / 43));
}
constexpr uint8_t colourToIndex(uint8_t grey) { return uint8_t(GreyRamp + grey / 16); }

// The three screen bytes of the 16.7M mode (blue, green, red): from a triple, or from an index
// through the SoftPalette (6-bit values times 4).
void indexToScreen24(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);
void indexToScreen24(uint8_t index, uint8_t out[3]);

// The 16-bit screen word of the 32K modes (5-5-5, or 5-6-5 on the ALG2101), from a triple or from
// an index through the SoftPalette. The forms with `chip17` name the layout explicitly.
uint16_t indexToScreen16(uint8_t r, uint8_t g, uint8_t b);
uint16_t indexToScreen16(uint8_t index);
uint16_t colourToWord16(uint8_t r, uint8_t g, uint8_t b, bool chip17);
uint16_t softToWord16(uint8_t index, bool chip17);

// An 8-bit channel value to the 6-bit DAC value interpolated between the cube levels.
uint8_t cubeInterpolated(uint8_t v);
// Writes one DAC entry with the colour converted by cubeInterpolated (a grey in all three channels).
void setPaletteEntryFromColour(int entry, uint8_t r, uint8_t g, uint8_t b);
void setPaletteEntryFromColour(int entry, uint8_t grey);

// A palette index in the screen form of the current mode: the index itself in the palette modes,
// the 16-bit word in the 32K modes, blue | green << 8 | red << 16 in the 16.7M mode.
uint32_t screenColour(uint8_t index);
