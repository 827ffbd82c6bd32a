// Text on the graphics screen: opaque 8-pixel-wide cells from the video BIOS character generator
// (code page 437, 8, 14 or 16 pixels high), placed at pixels or on the text grid.
#pragma once
#include <cstdint>

// The cell height of all text drawn from now on: 8, 14 or 16.
extern int16_t currentFontHeight;
// The text grid: screen width / 8 columns, screen height / currentFontHeight rows.
extern int16_t textColumns;
extern int16_t textRows;

// 8, 14 or 16 become the font height; any other value selects 14.
void setFontHeight(int h);
// Derives textColumns and textRows from the screen geometry and the font height.
void setTextGrid();

// The first `count` characters of `text`, the first cell's top left at pixel (x, y).
void drawChars(const char* text, int y, int x, int colour, int background, int count);
// The whole string, then spaces up to `width` characters in all.
void drawText(const char* text, int y, int x, int colour, int background, int width);
void drawChar(uint8_t character, int y, int x, int colour, int background);
// One character in cell (row, column) of the text grid.
void drawCellChar(uint8_t character, int row, int column, int colour, int background);
