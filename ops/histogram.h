// The histogram display at the left of the screen (a panel of level counts per plane, legend
// bars, the swatch and readout of the picked colour in five colour models) and the commands that
// use it: Hist-display, Pick, Line, Change, Histchange and Statistics.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// ---- Geometry of the display (screen pixels) ------------------------------------------------

constexpr int HistogramX0 = 1, HistogramY0 = 164;
constexpr int HistogramPanelWidth = 34, HistogramPanelHeight = 258;
// Left edge of panel k (0..2); its picture lies one pixel inside, from the panel's top row.
constexpr int histogramPanelX(int k) { return HistogramX0 + 2 + 36 * k; }
constexpr int HistogramPanelY = HistogramY0 + 2;
// The screen row of level v (0..255) in every panel: 255 at the top.
constexpr int histogramLevelY(int v) { return HistogramY0 + 257 - v; }
constexpr int HistogramLegendY0 = HistogramY0 + 260, HistogramLegendY1 = HistogramY0 + 266;
constexpr int HistogramSwatchX = 3, HistogramSwatchY = HistogramY0 + 270;
constexpr int HistogramSwatchWidth = 104, HistogramSwatchHeight = 16;
// The display's whole area, message field excluded: x 0..110, y HistogramY0..bottom of swatch.
constexpr int HistogramAreaRight = 110, HistogramAreaBottom = HistogramSwatchY + HistogramSwatchHeight - 1;
// The palette entry that shows the picked colour in the 256-colour modes (a white entry no part
// of the interface draws with).
constexpr int SwatchEntry = 248;
// Colours of the display: the pure red, green and blue entries mark the planes.
constexpr int PlaneColours[3] = {29, 30, 31};
constexpr int PanelFrameColour = 5, GreyPanelColour = 7;

// ---- State ------------------------------------------------------------------------------------

// The three bytes being chosen while Pick or Edit runs, shown by the readout.
extern uint8_t pickedColour[3];
// 0 "R   G   B", 1 the same in percent, 2 "C  M  Y  K", 3 "I   H   S", 4 I, H, S in percent.
extern int16_t readoutModel;

// What the display needs from the application core; installed by it. A missing member skips
// its step (headless kernels and tests run without any).
struct HistogramHooks {
  bool* shown = nullptr;            // the display switch (the configuration keeps it)
  int background = 0;               // palette index that clears the area
  // The message field: two lines at most; null restores what it shows without a command.
  void (*message)(const char* text) = nullptr;
  // The next press: see HistogramPress; the mouse stays held for a drag.
  int (*waitPress)() = nullptr;
  // The board's area, zoom and scroll and the current image's window (false: none shown).
  bool (*view)(int16_t* area, int16_t& zoom, int16_t& scrollX, int16_t& scrollY, int16_t* window) = nullptr;
  // Marks the current image modified and redraws it on the board after its pixels changed.
  void (*redrawCurrent)() = nullptr;
  // True when a mask box is set; its rectangle in board image coordinates.
  bool (*maskBox)(int16_t* box) = nullptr;
  void (*busyCursor)(bool on) = nullptr;
  // Opens the report box of Statistics and waits for it to be closed.
  void (*report)(const char* title, const char* const* lines) = nullptr;
};
extern HistogramHooks histogramHooks;

// What waitPress saw.
enum HistogramPress : int {
  HistPressBoard = 0,    // a left press on the board; mouseX, mouseY
  HistPressCancel = 1,   // the other board control (right button, Esc, the menu strip)
  HistPressPanel = 2,    // a left press on the display area
  HistPressMessage = 3,  // a left press on the message field
  HistPressOther = 4,    // anywhere else
};

// ---- Kernels ------------------------------------------------------------------------------------

// 32-bit counts of the levels of one plane: a Grey image's only plane, plane 0 of GreyOverlay,
// plane 0..2 of a colour image. No image: all 0 (true). False when a row cannot be read.
bool countLevels(Image* image, int plane, uint32_t counts[256]);
// The counts of every tonal plane in one pass (a grey image fills counts[0] only).
bool countAllLevels(Image* image, uint32_t counts[3][256]);
// Bar length per level: trunc(ln(c + 1) / (M / 30)), M the largest ln(c + 1); all 0 when M = 0.
void histogramBars(const uint32_t counts[256], int bars[256]);
// A new 32 x 256 picture of the plane's histogram (Colour when `colour`, else Grey), row
// 255 - v for level v: bar 176, cap 254 (v <= 128) or 1, then the plane's own ramp; or null.
Image* histogramPicture(Image* image, int plane, bool colour);
// The same picture from counts already made.
Image* histogramPictureOf(const uint32_t counts[256], int plane, bool colour);

// C, M, Y, K in 0..99 of a colour: c = (25245 - 99 r) / 255 in 16-bit arithmetic, k the least.
void cmykOf(const uint8_t rgb[3], unsigned cmyk[4]);
// The two-line readout text of a colour (at least 40 bytes): a grey display shows the level.
void readoutText(const uint8_t rgb[3], bool greyDisplay, int model, char* out, int size);
// The smallest and largest first byte of the pixels along the line (Bresenham steps) between two
// image points, clipped to the image; false when no point of it lies in the image.
bool lineLevels(Image* image, int x0, int y0, int x1, int y1, unsigned& low, unsigned& high);

// ---- Display ------------------------------------------------------------------------------------

// Draws the whole display for the image (or for none).
void showHistogram(Image* image);
// The swatch and the readout text from pickedColour.
void colourReadout();
// Clears the area to the background and restores the message field.
void hideHistogram();
bool histogramIsShown();
// The core's redraw after a command: the display for the current image when it is shown.
void redrawHistogram();

// ---- Picking a colour (Pick and Edit) -------------------------------------------------------------

// One pick session at a time: markers across the panels at the levels of pickedColour, and the
// readout. Begins with pickedColour from the pen for the image, the display shown if hidden.
void beginPickSession(Image* image);
// The markers and the readout follow pickedColour after the caller changed it.
void updatePickSession();
// Takes image pixel (x, y) as pickedColour (a grey pixel in all three bytes) and updates the
// session; false when the point lies outside the image or cannot be read.
bool pickImagePixel(Image* image, int x, int y);
// A press at screen point (x, y): on a marker, drags it within its panel while a button of
// `buttons` is held, pickedColour and the readout following (a grey display moves all three
// bytes). False, and nothing done, when the press is not on a marker.
bool pressPickSession(int x, int y, int buttons);
// Ends: the pen for the image takes pickedColour (a grey pen byte 0 three times); the markers go.
void endPickSession(Image* image);

// ---- Commands -----------------------------------------------------------------------------------

int16_t histDisplayCommand(CommandEntry& entry, int source);
int16_t pickCommand(CommandEntry& entry, int source);
int16_t lineCommand(CommandEntry& entry, int source);
int16_t changeCommand(CommandEntry& entry, int source);
int16_t histchangeCommand(CommandEntry& entry, int source);
int16_t statisticsCommand(CommandEntry& entry, int source);
