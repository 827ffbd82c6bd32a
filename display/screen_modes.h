// Screen modes and display adapters: chip detection (VESA or the SVGA probes), the mode set with
// its refusals, the screen geometry, 64 KB bank selection through the window at A000h with its
// save/restore for the mouse callback, the palette register copies and the return to text mode.
#pragma once
#include <cstdint>

// 1..7 as in the mode table; 0 means no mode.
enum ScreenMode : int16_t {
  NoMode = 0,
  Mode640x256 = 1,   // "VGA 640 x 480, 256 colours"
  Mode800x256 = 2,   // "SVGA 800 x 600, 256 colours"
  Mode1024x256 = 3,  // "SVGA 1024 x 768, 256 colours"
  Mode640x32K = 4,   // "SVGA 640 x 480, 32K colours"
  Mode800x32K = 5,   // "SVGA 800 x 600, 32K colours"
  Mode320x256 = 6,   // "VGA 320 x 200, 256 clrs"
  Mode640x16M = 7,   // "SVGA 640 x 480, 16.7M colours"
};

enum DisplayChip : int16_t {
  ChipUnknown = 0,
  ChipET4000 = 1,
  ChipET3000 = 2,
  ChipTVGA8800 = 3,
  ChipTVGA8900 = 4,
  ChipPVGA1A = 5,
  ChipCT82C451 = 6,
  ChipCT82C452 = 7,
  ChipCT82C453 = 8,
  ChipCT82C455 = 9,
  ChipCT82C456 = 10,
  ChipVEGA = 11,
  ChipVRAM = 12,
  ChipV7VGAV5 = 13,
  ChipV1024i = 14,
  ChipS3 = 16,
  ChipALG2101 = 17,
  ChipGD5420 = 18,
  ChipGD5422 = 19,
  ChipGD5424 = 20,
  ChipGD5426 = 21,
  ChipVESA = 22,
};

// Why the last mode set failed.
enum ModeSetStatus : int16_t {
  StatusNotSet = 0,        // "Unknown VGA error"
  StatusNoChip = 1,        // "Chip not supported yet"
  StatusNoModeNumber = 2,  // "This adapter does not support this mode"
  StatusBiosRefused = 3,   // "Mode not supported on this card"
  StatusNoSierraDac = 4,   // "Sierra HiColor DAC not found"
};

// Valid after a successful mode set.
struct DisplayGeometry {
  uint16_t width = 0, height = 0;  // visible pixels
  uint16_t bytesPerPixel = 0;      // 1, 2 or 3
  uint16_t bytesPerLine = 0;       // distance between the starts of two scan lines
  uint16_t pixelsPerLine = 0;      // bytesPerLine / bytesPerPixel (mode 7: 640)
};

// Where a pixel starts in video memory: the 64 KB bank and the offset in the window.
struct PixelAddress {
  uint16_t bank;
  uint16_t offset;
};

extern ScreenMode screenMode;
extern DisplayChip displayChip;
extern DisplayGeometry displayGeometry;
extern ModeSetStatus modeSetStatus;
// -1: VESA suppressed ("/nv"); after a mode set the version the BIOS reported, or 0.
extern int16_t vesaVersion;

// What was kept of the VESA mode information for the window moves.
struct VesaWindowInfo {
  uint16_t funcSegment = 0, funcOffset = 0;  // WinFuncPtr; both 0 when the BIOS gives none
  bool hasWindowB = false;                   // bit 0 of WinBAttributes
  uint16_t granularityKb = 64;               // WinGranularity
};
extern VesaWindowInfo vesaWindowInfo;

// Mode-set flags.
enum ModeSetFlags : uint16_t {
  KeepPaletteRegisters = 1,  // do not save the DAC and attribute registers
  KeepPalette = 2,           // do not load the standard palette
  KeepVideoMemory = 4,       // ask the BIOS to keep video memory (80h added to the mode number)
  KeepScreen = 8,            // do not clear the screen
};

// Sets `mode`: the previous BIOS mode on success, 0 on failure (reason in modeSetStatus).
int setScreenMode(int mode, int fontHeight, int clearColour, const uint8_t* paletteSource, unsigned flags);
// The start-up of the display (the mouse is set up by the input code): previous BIOS mode or 0
// with errorCode 19.
int initDisplay(int mode, int fontHeight, int clearColour = 20, const uint8_t* paletteSource = nullptr);
// Puts the saved palette registers back, sets BIOS mode `biosMode` (0: mode 3) and page 0.
void restoreTextMode(int biosMode);

// Makes 64 KB bank `bank` visible at A000:0000 for reading and writing. Writes the registers only
// when the bank differs from the last one selected. `viaBios`: on VESA adapters move the window
// through INT 10h AX=4F05h, never the window function (the mouse callback needs this).
void selectBank(int bank, bool viaBios = false);
// The bank last selected, or -1 when unknown (after a mode set or a restore nobody could decode).
int currentBank();
// Reads back / re-establishes the adapter's bank registers exactly.
uint16_t saveBankState();
void restoreBankState(uint16_t state, bool viaBios = false);

// The 64 KB window at A000:0000, valid for exactly 65536 bytes; what it shows depends on the
// bank selected.
uint8_t* videoWindow();
constexpr uint32_t kBankBytes = 0x10000;

// Byte address of pixel (x, y) in video memory, and its bank and offset.
uint32_t pixelLinearAddress(int x, int y);
PixelAddress pixelAddress(int x, int y);

// The texts of the mode table, the chip table and the status table.
const char* screenModeName(int mode);
const char* chipName();
const char* chipName(int chip);
const char* modeSetErrorText();
const char* modeSetErrorText(int status);

// BIOS copies of the DAC (768 bytes) and attribute registers (16 + overscan).
void savePaletteRegisters();
void restorePaletteRegisters();
bool paletteRegistersSaved();

// The palette modes 1, 2, 3 and 6.
inline bool isPaletteMode(int mode) { return mode == 1 || mode == 2 || mode == 3 || mode == 6; }
inline bool is32KMode(int mode) { return mode == 4 || mode == 5; }
