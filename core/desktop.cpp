// The desktop: the top strip with its status fields and menu-bar line, the six command buttons,
// the board frame, the scroll bars, the colour file and the logo. Built once by the main loop.
#include "core/desktop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/command_table.h"
#include "core/execute.h"
#include "core/file_commands.h"
#include "core/image_list.h"
#include "core/startup.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/palette.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "formats/tiff_reader.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"
#include "ui/panel.h"

Desktop desktop;
bool (*buildMenuBarHook)(const Rect& line) = nullptr;
void (*menuBarLoopHook)() = nullptr;
void (*readConfigurationHook)() = nullptr;

namespace {

// Palette indices of the desktop (the UI colours start at 16).
constexpr int StripFill = 25;
constexpr int StripText = 18;
constexpr int FieldFill = 17;
constexpr int FieldText = 18;
constexpr int ButtonFill = 20;
constexpr int ButtonText = 18;
constexpr int BarFill = 24;
constexpr int BarThumb = 18;
constexpr int FrameColour = 16;

constexpr int CommandButtonWidth = 86;
constexpr int CommandButtonHeight = 20;
constexpr int LogoWidth = 512;
constexpr uint32_t MaxColourFileBytes = 64000;

Rect rectOf(int x, int y, int w, int h) {
  Rect r;
  r.x = int16_t(x);
  r.y = int16_t(y);
  r.width = int16_t(w);
  r.height = int16_t(h);
  return r;
}

int fontHeightOfMode() { return screenMode == Mode320x256 ? 8 : 14; }

// The whole file when it exists and is at most `limit` bytes long.
bool readSmallFile(const std::string& path, uint32_t limit, std::vector<uint8_t>& out) {
  pc::DosServices& dos = pc::machine().dos();
  int handle = dos.open(path, 0);
  if (handle < 0) return false;
  int64_t size = dos.seek(handle, 0, 2);
  bool ok = size >= 0 && size <= int64_t(limit) && dos.seek(handle, 0, 0) == 0;
  if (ok) {
    out.resize(size_t(size));
    ok = size == 0 || dos.read(handle, out.data(), uint32_t(size)) == int32_t(size);
  }
  dos.close(handle);
  return ok;
}

// A colour file of at least the 16 triples replaces the interface colours.
void loadColourFile() {
  std::vector<uint8_t> bytes;
  if (!readSmallFile(programPath + ".clr", MaxColourFileBytes, bytes)) return;
  if (bytes.size() < 48) return;  // too short for the 16 colours: the built-in ones stay
  loadPalette(2, bytes.data());
}

Panel* makeField(int x, int y, int width, int height, int fill, int text, unsigned flags) {
  return createPanel(x, y, width, height, fontHeightOfMode(), text, fill, flags);
}

void layoutWindows() {
  const int W = displayGeometry.width;
  const bool small = screenMode == Mode320x256;
  const int stripHeight = small ? 30 : 32;
  const int fh = fontHeightOfMode();
  desktop.strip = createPanel(0, 0, W - 1, stripHeight - 1, fh, StripText, StripFill, 0);
  const int fieldHeight = fh + 1;
  const int y = 1;
  // Status fields along the first line: name, size, mask size at the left; zoom and position
  // at the right; the title in the middle of what is left.
  int left = 2;
  desktop.fields[NameField] = makeField(left, y, 86, fieldHeight, FieldFill, FieldText, SunkenBorder);
  left += 88;
  desktop.fields[SizeField] = makeField(left, y, 94, fieldHeight, FieldFill, FieldText, SunkenBorder);
  left += 96;
  const int positionX = W - 88, zoomX = positionX - 30;
  if (left + 94 < zoomX) {
    desktop.fields[MaskSizeField] = makeField(left, y, 94, fieldHeight, FieldFill, FieldText, SunkenBorder);
    left += 96;
  }
  desktop.fields[ZoomField] = makeField(zoomX, y, 28, fieldHeight, FieldFill, FieldText, SunkenBorder);
  desktop.fields[PositionField] = makeField(positionX, y, 86, fieldHeight, FieldFill, FieldText, SunkenBorder);
  const int titleWidth = std::min(160, zoomX - left - 4);
  if (titleWidth >= 8 * 10)
    desktop.fields[TitleField] =
        makeField(left + (zoomX - left - titleWidth) / 2, y, titleWidth, fieldHeight, StripFill, StripText, NoBorder);
  // The menu-bar line: the second text line of the strip (the third in the small mode).
  const int lineTop = small ? 2 * (fh + 2) + 1 : fh + 3;
  desktop.menuBar = rectOf(0, lineTop, W, stripHeight - lineTop);
  if (board.rect.x >= CommandButtonWidth + 4) {
    const int bx = (board.rect.x - CommandButtonWidth) / 2;
    for (int i = 0; i < CommandButtonCount; ++i)
      desktop.buttons[i] = createPanel(bx, 70 + 25 * i, CommandButtonWidth, CommandButtonHeight, fh, ButtonText,
                                       ButtonFill, 0);
  }
  desktop.hBar = rectOf(board.rect.x, board.rect.y + board.rect.height + 4, board.rect.width, 10);
  desktop.vBar = rectOf(board.rect.x + board.rect.width + 4, board.rect.y, 10, board.rect.height);
}

void drawLogo() {
  std::string path = programPath + ".lgo";
  Image* logo = readLogo(path.c_str());
  if (!logo) return;
  const int top = desktop.hBar.y + desktop.hBar.height + 4;
  const int x = board.rect.x;
  const uint16_t savedFlags = DrawFlags;
  const int16_t savedZoom = paintZoom;
  DrawFlags = 0;
  paintZoom = 1;
  if (allocErrorRows(logo->width)) {
    hideCursor();
    for (int row = 0; row < logo->height && top + row < int(displayGeometry.height); ++row) {
      const uint8_t* p = rowPointer(logo, row);
      if (!p) break;
      if (x + logo->width <= int(displayGeometry.width)) drawImageRows(p, logo->rowBytes, 1, logo->width, x, top + row, logo->type);
    }
    showCursor();
    freeErrorRows();
  }
  DrawFlags = savedFlags;
  paintZoom = savedZoom;
  destroyImage(logo);
}

}  // namespace

Image* readLogo(const char* path) {
  progressSuppressed = true;
  Image* image = readTiff(path);
  progressSuppressed = false;
  if (!image) {
    errorCode = 0;
    return nullptr;
  }
  if (image->width != LogoWidth || (image->type != Grey && image->type != Colour)) {
    destroyImage(image);
    return nullptr;
  }
  if (image->type == Grey) {
    Image* colour = convertImageType(image, Colour);
    if (!colour) {
      destroyImage(image);
      return nullptr;
    }
    image = colour;
  }
  // The gradient runs from deep blue at the left over teal to amber at the right.
  for (int row = 0; row < image->height; ++row) {
    uint8_t* p = rowPointer(image, row);
    if (!p) {
      destroyImage(image);
      return nullptr;
    }
    const bool edgeRow = row == 0 || row == image->height - 1;
    for (int c = 0; c < image->width; ++c) {
      const uint8_t gradient[3] = {uint8_t(c * 255 / (LogoWidth - 1)), uint8_t(64 + c * 128 / (LogoWidth - 1)),
                                   uint8_t(255 - c * 255 / (LogoWidth - 1))};
      uint8_t* px = p + 3 * c;
      for (int k = 0; k < 3; ++k) px[k] = px[k] ? gradient[k] : uint8_t(255 - gradient[k]);
      if (edgeRow || c == 0 || c == image->width - 1) px[0] = px[1] = px[2] = 0;
    }
    markRowsDirty(image);
  }
  flushImage(image);
  return image;
}

void showStatusField(int field, const char* text) {
  if (field < 0 || field >= StatusFieldCount || !desktop.fields[field]) return;
  drawPanel(desktop.fields[field], text ? text : "");
}

// The base name without directory and extension, as the selector proposes it: the box has room
// for ten characters, so "testcard.tif" would show as a fragment.
void showNameField() {
  char name[16] = "";  // twelve characters at most
  if (currentImage) baseNameForField(currentImageName(), name);
  showStatusField(NameField, name);
}

void showSizeField() {
  char text[24] = "";
  if (currentImage) std::snprintf(text, sizeof text, "%u x %u", unsigned(currentImage->width), unsigned(currentImage->height));
  showStatusField(SizeField, text);
}

void zoomText(int zoom, char* out, int size) {
  if (zoom == 1)
    std::snprintf(out, size_t(size), "1");
  else if (zoom > 1)
    std::snprintf(out, size_t(size), "%c%d", char(0xF6), zoom);
  else
    std::snprintf(out, size_t(size), "x%d", -zoom);
}

void showZoomField() {
  char text[8];
  zoomText(board.zoom, text, sizeof text);
  showStatusField(ZoomField, text);
}

void showPositionField() {
  char text[24];
  std::snprintf(text, sizeof text, "%u %u", unsigned(board.scrollX), unsigned(board.scrollY));
  showStatusField(PositionField, text);
}

void showCommandButton(int index, const char* text) {
  if (index < 0 || index >= CommandButtonCount || !desktop.buttons[index]) return;
  drawPanel(desktop.buttons[index], text ? text : "");
}

void drawScrollBars() {
  hideCursor();
  const Rect& h = desktop.hBar;
  const Rect& v = desktop.vBar;
  if (h.width > 0) {
    fillBox(h.x, h.x + h.width - 1, h.y, h.y + h.height - 1, BarFill);
    const int t = h.x + std::min(board.scrollX / 16, maxScrollStepX());
    fillBox(t, t + 20, h.y + 1, h.y + h.height - 2, BarThumb);
  }
  if (v.height > 0) {
    fillBox(v.x, v.x + v.width - 1, v.y, v.y + v.height - 1, BarFill);
    const int t = v.y + std::min(board.scrollY / 16, maxScrollStepY());
    fillBox(v.x + 1, v.x + v.width - 2, t, t + 24, BarThumb);
  }
  showCursor();
}

void drawBoardFrame() {
  const Rect& b = board.rect;
  hideCursor();
  drawFrame(b.x - 1, b.x + b.width, b.y - 1, b.y + b.height, FrameColour, OpCopy);
  showCursor();
}

void setupDesktop() {
  board.zoom = 1;
  board.scrollX = board.scrollY = 0;
  progressSuppressed = false;
  registerAllCommands();
  // Installed here, not by static initialisers, which the linker may drop from a library.
  installFileCommandHooks();
  installBoxHooks();
  installColourHooks();
  installDrawingHooks();
  installHistogramHooks();
  installMaskHooks();
  if (readConfigurationHook) readConfigurationHook();
  board.rect = boardRectFor(displayGeometry.width);
  loadColourFile();
  freeDesktop();
  layoutWindows();
  hideCursor();
  // A batch run shows no screen: its windows are laid out, but nothing is drawn that no one sees.
  const bool shown = pc::machine().options().batch.empty();
  if (shown) {
    drawPanel(desktop.strip, nullptr);
    for (Panel* field : desktop.fields) drawPanel(field, "");
  }
  showStatusField(TitleField, productTitle);
  for (int i = 0; i < CommandButtonCount; ++i) showCommandButton(i, nullptr);
  if (buildMenuBarHook) buildMenuBarHook(desktop.menuBar);
  if (shown) {
    drawLogo();
    drawBoardFrame();
    fillBox(board.rect.x, board.rect.x + board.rect.width - 1, board.rect.y, board.rect.y + board.rect.height - 1,
            boardBackground);
    drawScrollBars();
  }
  showCursor();
  showZoomField();
  showPositionField();
  freeAllImages();
  desktop.built = true;
}

void freeDesktop() {
  destroyPanel(desktop.strip);
  for (Panel*& field : desktop.fields) destroyPanel(field);
  for (Panel*& button : desktop.buttons) destroyPanel(button);
  desktop.built = false;
}
