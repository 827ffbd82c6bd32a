// The scanner command: the device is opened and identified, a dialog shows a pre-scan of the
// whole bed with a selection that can be dragged and resized, and each "Scan" brings the framed
// area at the chosen resolution, brightness and contrast onto the board as a new image.
#include "output/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "formats/tiff_reader.h"
#include "ops/point_ops.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"
#include "ui/event.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/rubber_frame.h"

// Talks to the scanner in short escape commands and runs the modal dialog around them. openScanner
// must come first, because it sets scannerKind, which scanArea and scanSelection later read to
// choose commands and to expand or stretch samples. scannerCommand then builds the dialog,
// pre-scans the bed and enters the event loop, where a selection in preview pixels becomes a
// window in 1/300 inch. scanArea serves both the preview and the real scans; the preview image is
// destroyed after drawing, while a real one is handed to the board through scannerHooks. Teardown
// runs on every path once the device is open.
int16_t scannerKind = 0;
ScannerHooks scannerHooks;

namespace {

constexpr char Esc = 27;
constexpr int BedWidth = 2500, BedHeight = 3500;  // 1/300 inch
// Longest reply read in one go; buffers hold one byte more, so that the text is still
// NUL-terminated when all 20 bytes arrive.
constexpr int ReplySize = 20;

pc::DosServices& dos() { return pc::machine().dos(); }

// One command: ESC and the characters, in one write. The count the device reported.
int32_t sendCommand(int device, const char* text) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%c%s", Esc, text);
  return dos().write(device, buffer, uint32_t(n));
}

// Builds a command from group, decimal value and closing letter: "*a", 300 and 'R' go out as
// ESC*a300R.
int32_t sendNumber(int device, const char* group, int value, char terminator) {
  char text[24];
  std::snprintf(text, sizeof text, "%s%d%c", group, value, terminator);
  return sendCommand(device, text);
}

// A reply of up to 20 bytes, NUL-terminated; its length (0 when nothing came).
int readReply(int device, char (&reply)[ReplySize + 1]) {
  std::memset(reply, 0, sizeof reply);
  const int32_t n = dos().read(device, reply, ReplySize);
  return n > 0 ? n : 0;
}

// An inquiry's value: the decimal number from byte 8 (after ESC, "*s", four digits and "d").
long inquire(int device, int what) {
  char text[16];
  std::snprintf(text, sizeof text, "*s%dE", what);
  sendCommand(device, text);
  char reply[ReplySize + 1];
  // Byte 8 must have been received: ESC, '*', 's', "1024" and 'd' fill bytes 0 to 7. The fixed
  // offset therefore suits four-digit inquiries only. A result of -1 means no usable answer, which
  // scanArea tests for.
  if (readReply(device, reply) <= 8) return -1;
  const char* p = reply + 8;
  if (!(*p == '-' || (*p >= '0' && *p <= '9'))) return -1;
  return std::strtol(p, nullptr, 10);
}

// Compares the reply from byte 3, after ESC, '*' and 's', with the expected text. The length test
// comes first, so that only bytes really received can match; anything following the expected text
// is ignored.
bool modelReply(int device, const char* inquiry, const char* expected) {
  sendCommand(device, inquiry);
  char reply[ReplySize + 1];
  const int n = readReply(device, reply);
  const size_t length = std::strlen(expected);
  return n >= 3 + int(length) && std::memcmp(reply + 3, expected, length) == 0;
}

}  // namespace

ScannerLimits scannerLimits(int kind) {
  // Kind 1 gets 0 to 0 for contrast, so clamping pins that setting to 0 while its field is left
  // out of the dialog.
  if (kind == 1) return {38, 600, -1, 1, 0, 0, false};
  return {12, 1500, -127, 127, -127, 127, true};
}

// The first match wins. Kinds 1 and 2 answer the same inquiry and are told apart only by the model
// text in the reply.
int identifyScanner(int device) {
  if (modelReply(device, "*s3E", "3d5W9190A")) return 1;
  if (modelReply(device, "*s10E", "10d5W1750A")) return 4;
  if (modelReply(device, "*s9E", "9d5W1790A")) return 3;
  if (modelReply(device, "*s3E", "3d5W9195A")) return 2;
  return 0;
}

int openScanner() {
  const int device = dos().open("HPSCAN", pc::OpenReadWrite);
  if (device < 0) return -1;
  // The reset is two bytes, ESC and 'E'; any other count written means the device did not take it,
  // and the handle is closed before giving up.
  if (sendCommand(device, "E") != 2) {
    dos().close(device);
    return -1;
  }
  scannerKind = int16_t(identifyScanner(device));
  if (scannerKind == 0) {
    dos().close(device);
    return -1;
  }
  sendCommand(device, "*a4T");
  // Kind 1 is not sent the width command; scanArea expands its packed samples itself.
  if (scannerKind != 1) sendCommand(device, "*a8G");
  sendCommand(device, "*a1I");
  return device;
}

void closeScanner(int device) {
  if (device >= 0) dos().close(device);
}

// Settings and window are sent before the inquiries, since the line and byte counts that come back
// depend on them. The image is sized from those answers, not from the requested width and height.
// The caller owns the result.
Image* scanArea(int device, int resolution, int brightness, int contrast, int left, int top, int width, int height) {
  sendNumber(device, "*a", resolution, 'R');
  sendNumber(device, "*a", resolution, 'S');
  sendNumber(device, "*a", brightness, 'L');
  if (scannerKind != 1) sendNumber(device, "*a", contrast, 'K');
  sendNumber(device, "*f", left, 'X');
  sendNumber(device, "*f", top, 'Y');
  sendNumber(device, "*f", width, 'P');
  sendNumber(device, "*f", height, 'Q');
  const long p = inquire(device, 1024), b = inquire(device, 1025), l = inquire(device, 1026);
  int type = 0;
  // With p = 100 pixels per line, b = 50 is two samples to a byte, b = 100 one byte each and b =
  // 300 RGB. The p + 1 case covers an odd width: 5 pixels packed into 3 bytes.
  if (p >= 0 && b >= 0 && (2 * b == p || 2 * b == p + 1 || b == p)) type = Grey;
  else if (p >= 0 && b >= 0 && 3 * p == b) type = Colour;
  // Clears any older code first: a leftover ErrAborted would make the test after the loop throw
  // away a complete image, and would keep the callers from showing their message.
  errorCode = ErrUnspecified;
  if (!type || p <= 0 || l <= 0 || p > 65535 || l > 65535) return nullptr;
  Image* image = createImage(0, 0, int(l), int(p), type);
  if (!image) return nullptr;
  // Scanning starts only once the image exists, so the rows that follow have somewhere to go.
  sendCommand(device, "*f0S");
  setCursorShape(ShapeEggTimer);
  progressStart(int32_t(l));
  long rows = 0;
  for (; rows < l; ++rows) {
    uint8_t* row = rowPointer(image, int(rows));
    if (!row) break;
    const int32_t n = dos().read(device, row, uint32_t(b));
    markRowsDirty(image);
    // A short read ends the loop with rows below l, and the partly filled image is then destroyed
    // instead of returned.
    if (n != int32_t(b)) break;
    // Runs after the count check, as the row holds packed samples until here; p is the number of
    // pixels to expand.
    if (scannerKind == 1) unpackNibbles(row, uint32_t(p));
    if (progressStep(1)) {
      errorCode = ErrAborted;
      break;
    }
  }
  progressEnd();
  setCursorShape(ShapeArrow);
  if (rows < l || errorCode == ErrAborted) {
    destroyImage(image);
    return nullptr;
  }
  flushImage(image);
  return image;
}

int previewScale(int screenWidth) {
  switch (screenWidth) {
    case 320: return 15;
    case 640: return 30;
    case 800: return 40;
    default: return 50;
  }
}

// Multiplies before dividing to keep precision. At scale 30 a preview pixel is 10 units, so a 100
// x 200 frame gives 1000 x 2000; its position is shifted by 3 pixels across and 1 down before
// scaling. At scale 40 a pixel is 7.5 units, and results are cut to whole units.
ScanWindow selectionWindow(int sx, int sy, int sw, int sh, int px, int py, int scale) {
  ScanWindow w;
  w.left = (sx - px + 3) * 300 / scale;
  w.top = (sy - py + 1) * 300 / scale;
  w.width = sw * 300 / scale;
  w.height = sh * 300 / scale;
  return w;
}

// ---- the dialog ---------------------------------------------------------------------------------

namespace {

const char* const kFieldLabels[3] = {"Resolution", "Brightness", "Contrast"};

// State of one dialog run, living on scannerCommand's stack. values, minimum, maximum and fields
// share one index: 0 resolution, 1 brightness, 2 contrast, the same order as entry.params.
// fieldCount is 2 when the scanner has no contrast, so index 2 then has limits and a value but no
// panel.
struct ScanDialog {
  CommandEntry* entry = nullptr;
  int device = -1;
  int scale = 30;
  int x = 0, y = 0, width = 0, height = 0;
  FrameRect preview;
  Panel* panel = nullptr;
  Panel* scan = nullptr;
  Panel* prescan = nullptr;
  Panel* quit = nullptr;
  Panel* close = nullptr;  // the window's close box, top right
  Panel* fields[3] = {};
  char fieldText[3][8] = {};
  int16_t values[3] = {};
  int16_t minimum[3] = {}, maximum[3] = {};
  int fieldCount = 3;
  RubberFrame* selection = nullptr;
  int sizeX = 0, sizeY = 0;  // where "%d x %d" is written
  int fontHeight = 14;
  bool scanned = false;
};

// Set only while scannerCommand runs its dialog and cleared before that returns, because it points
// to a local variable.
ScanDialog* openDialog = nullptr;  // for the spin callback

void showMessage(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// Puts up a box without buttons that stays while the scan runs; each call needs a matching
// endWorkingBox.
void workingBox(const char* title, const char* line1, const char* line2, const char* line3) {
  const char* lines[] = {line1, line2, line3, nullptr};
  messageBox(title, lines, nullptr, 0, StandingBox);
}
void endWorkingBox() { messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox); }

// Pixels are resolution times frame size over preview scale: 300 with a 100 x 200 frame at scale
// 30 shows "1000 x 2000". The old text is filled over first, as a shorter one would leave digits
// behind. Mind the argument orders: fillBox takes both x limits first, drawChars takes y before x.
void showSize(ScanDialog& d) {
  const int w = d.selection ? d.selection->width : 0, h = d.selection ? d.selection->height : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%d x %d", int(long(d.values[0]) * w / d.scale), int(long(d.values[0]) * h / d.scale));
  hideCursor();
  setFontHeight(d.fontHeight);
  fillBox(d.sizeX, d.x + d.width - 4, d.sizeY, d.sizeY + d.fontHeight - 1, messageStyle.fillColour);
  drawChars(text, d.sizeY, d.sizeX, messageStyle.textColour, messageStyle.fillColour, int(std::strlen(text)));
  showCursor();
}

// Keeps the pixel size current while the resolution is still being spun. The other fields do not
// affect the size and are stored when spinNumber returns.
void onSpin(Panel* panel, int value) {
  if (openDialog && panel == openDialog->fields[0]) {
    openDialog->values[0] = int16_t(value);
    showSize(*openDialog);
  }
}

// Draws a scanned image into the preview area, as much of it as fits.
void drawPreview(ScanDialog& d, Image* image) {
  const bool colour = image->type == Colour;
  // Colour rows need the error rows allocated; without them the preview area is left as it was.
  // They are freed again below.
  if (colour && !allocErrorRows(image->width)) return;
  // Zoom and draw flags are globals shared with other drawing, so they are saved, set to plain 1:1
  // and put back afterwards.
  const int16_t savedZoom = paintZoom;
  const uint16_t savedFlags = DrawFlags;
  paintZoom = 1;
  DrawFlags = 0;
  const int rows = std::min<int>(image->height, d.preview.height);
  const int pixels = std::min<int>(image->width, d.preview.width);
  hideCursor();
  for (int k = 0; k < rows; ++k) {
    const uint8_t* p = rowPointer(image, k);
    if (!p) break;
    drawImageRows(p, image->rowBytes, 1, pixels, d.preview.x, d.preview.y + k, image->type);
  }
  showCursor();
  paintZoom = savedZoom;
  DrawFlags = savedFlags;
  if (colour) freeErrorRows();
  flushImage(image);
}

// The whole bed at the preview scale; false (after the message unless aborted) when it failed.
bool preScan(ScanDialog& d) {
  const char* name = d.entry->name;
  workingBox(name, "Pre-scanning at", "low resolution", nullptr);
  Image* image = scanArea(d.device, d.scale, 0, 0, 0, 0, BedWidth, BedHeight);
  endWorkingBox();
  if (!image) {
    if (errorCode != ErrAborted) showMessage(name, "Unable to", "activate scanner");
    // Resets the code after an abort too, so that ErrAborted does not linger. Either way the false
    // result ends the dialog.
    errorCode = ErrUnspecified;
    return false;
  }
  // A visible frame is toggled off before the new picture is drawn over it and on again
  // afterwards. During the first pre-scan the frame has not been shown yet; runScanDialog does
  // that.
  const bool shown = d.selection && d.selection->drawn;
  if (shown) toggleFrame(d.selection, 0);
  drawPreview(d, image);
  destroyImage(image);
  if (shown) toggleFrame(d.selection, 0);
  return true;
}

// Asks for a free slot before the slow scan, not after it. Unlike a failed pre-scan, a failure
// here only shows a message and leaves the dialog open for another try.
void scanSelection(ScanDialog& d) {
  if (scannerHooks.slotFree && !scannerHooks.slotFree()) return;
  const char* name = d.entry->name;
  const RubberFrame& s = *d.selection;
  const ScanWindow w = selectionWindow(s.x, s.y, s.width, s.height, d.preview.x, d.preview.y, d.scale);
  workingBox(name, "Scanning", "selected", "area");
  Image* image = scanArea(d.device, d.values[0], d.values[1], d.values[2], w.left, w.top, w.width, w.height);
  if (image && scannerKind == 1) {
    // The few levels of the first model are spread over the whole range.
    uint8_t low = 255, high = 0;
    for (int y = 0; y < image->height; ++y) {
      const uint8_t* row = rowPointer(image, y);
      if (!row) break;
      for (int x = 0; x < image->width; ++x) {
        low = std::min(low, row[x]);
        high = std::max(high, row[x]);
      }
    }
    flushImage(image);
    // With low 40 and high 200, those two levels become 0 and 255. An image of one single level is
    // left alone, as it has no range to spread.
    if (high > low) stretchLevels(image, low, high, 0, 255);
  }
  endWorkingBox();
  if (!image) {
    if (errorCode != ErrAborted) showMessage(name, "Unable to scan", "this image");
    errorCode = ErrUnspecified;
    return;
  }
  // The hook takes over the image; without one it is destroyed here, so it is not leaked.
  if (scannerHooks.addImage)
    scannerHooks.addImage(image);
  else
    destroyImage(image);
  d.scanned = true;
}

// Also runs after buildDialog stopped halfway, when the members not yet reached are still null.
// The main panel goes last, after everything standing on it.
void closeDialog(ScanDialog& d) {
  destroyFrame(d.selection);
  for (int i = d.fieldCount - 1; i >= 0; --i) destroyPanel(d.fields[i]);
  destroyPanel(d.quit);
  destroyPanel(d.close);
  destroyPanel(d.prescan);
  destroyPanel(d.scan);
  destroyPanel(d.panel);
}

// Stops at the first panel that cannot be made or shown and leaves those already created to
// closeDialog. y runs down the right-hand column, and each item moves it on for the next.
bool buildDialog(ScanDialog& d) {
  const uint8_t text = messageStyle.textColour, fill = messageStyle.fillColour;
  const int fh = d.fontHeight, rowStep = fh + 4;
  d.panel = createPanel(d.x, d.y, d.width, d.height, fh, text, fill, FlatBorder);
  if (!d.panel || !showPanel(d.panel, nullptr)) return false;
  hideCursor();
  fillBox(d.preview.x, d.preview.x + d.preview.width - 1, d.preview.y, d.preview.y + d.preview.height - 1, 0);
  showCursor();
  // The column beside the preview: with the dialog 140 wider than the preview and the preview
  // inset by 5, cw comes to 110.
  const int cx = d.preview.x + d.preview.width + 15, cw = d.x + d.width - 10 - cx;
  // The close box: a small button with a cross.
  const int bx = d.x + d.width - 15, by = d.y + 3;
  d.close = createPanel(bx, by, 11, 11, fh, messageStyle.buttonText, messageStyle.buttonFill, 0);
  if (!d.close || !showPanel(d.close, nullptr)) return false;
  hideCursor();
  drawLine(bx + 3, by + 3, bx + 8, by + 8, messageStyle.buttonText, 0);
  drawLine(bx + 8, by + 3, bx + 3, by + 8, messageStyle.buttonText, 0);
  showCursor();
  int y = d.y + 18;
  auto button = [&](Panel*& p, const char* label) {
    p = createPanel(cx, y, cw, fh + 3, fh, messageStyle.buttonText, messageStyle.buttonFill, 0);
    y += rowStep + 4;
    return p && showPanel(p, label);
  };
  if (!button(d.scan, "Scan") || !button(d.prescan, "Pre-scan") || !button(d.quit, "Quit")) return false;
  y += rowStep / 2;
  setFontHeight(fh);
  for (int i = 0; i < d.fieldCount; ++i) {
    hideCursor();
    drawChars(kFieldLabels[i], y, cx, text, fill, int(std::strlen(kFieldLabels[i])));
    showCursor();
    y += fh + 2;
    std::snprintf(d.fieldText[i], sizeof d.fieldText[i], "%d", d.values[i]);
    d.fields[i] = createPanel(cx, y, std::min(cw, 60), fh + 3, fh, messageStyle.buttonText, fill, SunkenBorder);
    if (!d.fields[i] || !showPanel(d.fields[i], d.fieldText[i])) return false;
    y += rowStep + 4;
  }
  y += rowStep / 2;
  hideCursor();
  drawChars("Selected area", y, cx, text, fill, 13);
  drawChars("(pixels)", y + fh + 2, cx, text, fill, 8);
  showCursor();
  d.sizeX = cx;
  d.sizeY = y + 2 * (fh + 2);
  // The starting frame is cut to the preview, which can be lower than 200 pixels: at scale 15 the
  // whole bed is only 175 high.
  const int w = std::min<int>(100, d.preview.width), h = std::min<int>(200, d.preview.height);
  d.selection = createFrame(d.preview.x, d.preview.y, w, h, 0);
  return d.selection != nullptr;
}

void waitButtonsUp() {
  // The second condition ends the wait when no more input can arrive, where a button still
  // reported as down would otherwise hold the loop forever.
  while (pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

// The dialog's loop until the user leaves it (true) or a pre-scan fails (false).
bool runScanDialog(ScanDialog& d) {
  toggleFrame(d.selection, 0);
  showSize(d);
  for (;;) {
    if (pc::quitRequested()) return true;
    const int event = waitEvent();
    if (event == EscKey) return true;
    if (event != ClickEvent) continue;
    // The frame is tested before the panels, resizing before moving. Only resizing changes the
    // pixel size, so only it calls showSize.
    if (frameHit(d.selection, 1)) {
      resizeFrame(d.preview, d.selection, DragInside);
      consumeClick();
      showSize(d);
      continue;
    }
    if (frameHit(d.selection, 2)) {
      dragFrame(d.preview, d.selection, DragInside);
      consumeClick();
      continue;
    }
    bool onField = false;
    for (int i = 0; i < d.fieldCount; ++i) {
      if (!panelHit(d.fields[i])) continue;
      onField = true;
      d.values[i] = int16_t(spinNumber(d.fields[i], d.fieldText[i], d.minimum[i], d.maximum[i], 150, SpinCallsBack));
      if (i == 0) showSize(d);
    }
    if (onField) {
      consumeClick();
      continue;
    }
    if (panelHit(d.quit) || panelHit(d.close)) {
      waitButtonsUp();
      return true;
    }
    // The scans start at the press, so that Esc can reach them while the button is held.
    if (panelHit(d.prescan)) {
      const bool ok = preScan(d);
      waitButtonsUp();
      if (!ok) return false;
      continue;
    }
    if (panelHit(d.scan)) {
      scanSelection(d);
      waitButtonsUp();
      continue;
    }
    // A press that hit nothing is waited out and dropped, so it is not handled again on the next
    // round.
    waitButtonsUp();
  }
}

}  // namespace

int16_t scannerCommand(CommandEntry& entry, int) {
  ScanDialog d;
  d.entry = &entry;
  for (int i = 0; i < 3; ++i) d.values[i] = entry.params[i];
  if (scannerHooks.startNewImages) scannerHooks.startNewImages();
  d.device = openScanner();
  if (d.device < 0) {
    showMessage(entry.name, "Unable to", "initialise scanner");
    return NothingChanged;
  }
  const ScannerLimits lim = scannerLimits(scannerKind);
  d.fieldCount = lim.hasContrast ? 3 : 2;
  d.minimum[0] = lim.minResolution;
  d.maximum[0] = lim.maxResolution;
  d.minimum[1] = lim.minBrightness;
  d.maximum[1] = lim.maxBrightness;
  d.minimum[2] = lim.minContrast;
  d.maximum[2] = lim.maxContrast;
  // The stored settings may lie outside this scanner's range: a resolution of 1500 becomes 600 for
  // kind 1.
  for (int i = 0; i < 3; ++i) d.values[i] = std::clamp(d.values[i], d.minimum[i], d.maximum[i]);
  const int screenWidth = displayGeometry.width ? displayGeometry.width : 640;
  d.scale = previewScale(screenWidth);
  d.fontHeight = messageStyle.fontHeight;
  if (scannerHooks.boardOrigin) scannerHooks.boardOrigin(d.x, d.y);
  // At scale 30 the bed becomes 250 x 350 pixels and the dialog 390 x 380.
  d.preview.width = int16_t(d.scale * BedWidth / 300);
  d.preview.height = int16_t(d.scale * BedHeight / 300);
  d.width = d.preview.width + 140;
  d.height = d.preview.height + 30;
  d.preview.x = int16_t(d.x + 5);
  d.preview.y = int16_t(d.y + 5);
  // In the 320 x 200 mode the preview reaches below the screen: it is shown as far as it fits.
  const int screenHeight = displayGeometry.height ? displayGeometry.height : 480;
  // Only the preview is cut, to at least one row; scale and dialog height stay, so selections
  // still convert correctly.
  d.preview.height = int16_t(std::max(1, std::min<int>(d.preview.height, screenHeight - 1 - d.preview.y)));
  const SpinCallback savedSpin = spinCallback;
  spinCallback = onSpin;
  openDialog = &d;
  // Waits for the button to be released, so that a press from before the dialog does not act
  // inside it.
  waitButtonsUp();
  // The order matters: the pre-scan draws into the panel, so it is skipped when building failed,
  // and the event loop starts only after both succeeded.
  bool failed = !buildDialog(d) || !preScan(d);
  if (!failed) failed = !runScanDialog(d);
  openDialog = nullptr;
  spinCallback = savedSpin;
  closeDialog(d);
  closeScanner(d.device);
  // Settings are kept for the next call even after a failure, in their clamped form.
  for (int i = 0; i < 3; ++i) entry.params[i] = d.values[i];
  if (d.scanned && scannerHooks.boardChanged) scannerHooks.boardChanged();
  // A failed pre-scan after a successful scan still reports a redrawn board, because an image was
  // already delivered.
  return failed && !d.scanned ? NothingChanged : BoardRedrawn;
}
