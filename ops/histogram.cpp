// The histogram display and its commands. The kernels (level counts, bar lengths, the panel
// picture, the readout figures, the levels along a line) are pure; the display draws at fixed
// screen positions and reaches the board, the message field and the presses through the hooks
// the application core installs.
#include "ops/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "display/input.h"
#include "display/palette.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "ops/colour_planes.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "store/error_code.h"

// Working copy of a pen: loadPicked fills it, the pick functions change it, and storePicked writes
// it back when the session ends. showHistogram reloads it from the pen too, so a redraw in the
// middle of a session drops a choice not yet stored.
uint8_t pickedColour[3] = {};
// histDisplayCommand sets this after checking the range 0..4. Besides the readout, the value boxes
// of Change depend on it: they show percentages when it is 1.
int16_t readoutModel = 0;
HistogramHooks histogramHooks;

namespace {

// No image counts as grey, so an empty board gets the single grey panel and the grey pen.
bool greyType(const Image* image) { return !image || image->type == Grey || image->type == GreyOverlay; }
// The range test needs Grey to ColourOverlay to stay contiguous in the type enumeration. Unlike
// greyType, it rejects a null image.
bool tonalType(const Image* image) { return image && image->type >= Grey && image->type <= ColourOverlay; }

void busy(bool on) {
  if (histogramHooks.busyCursor) histogramHooks.busyCursor(on);
}
void message(const char* text) {
  if (histogramHooks.message) histogramHooks.message(text);
}

// The pen of the image's kind: [0] for grey, [1] for colour.
uint8_t* penFor(const Image* image) { return penColour[greyType(image) ? 0 : 1]; }

void loadPicked(const Image* image) { std::memcpy(pickedColour, penFor(image), 3); }
// The grey pen keeps its three bytes equal, so byte 0 is repeated; a colour pen takes all three as
// they are.
void storePicked(const Image* image) {
  uint8_t* pen = penFor(image);
  if (greyType(image))
    pen[0] = pen[1] = pen[2] = pickedColour[0];
  else
    std::memcpy(pen, pickedColour, 3);
}

// Copies a picture to the screen at (x, y), row by row, without zoom.
void drawPicture(Image* picture, int x, int y) {
  // paintZoom is shared with the other painting code, so it is set to 1 just for this picture and
  // put back at the end.
  const int16_t savedZoom = paintZoom;
  paintZoom = 1;
  const bool colour = picture->channels == 3;
  // A three-channel picture needs the error rows before its first row is painted. If they cannot
  // be allocated nothing is drawn, and they are freed below only when they were obtained.
  const bool rows = !colour || allocErrorRows(picture->width);
  if (rows)
    for (int r = 0; r < picture->height; ++r) {
      const uint8_t* row = rowPointer(picture, r);
      // Leaves the loop rather than the function, so the error rows are still freed and the zoom
      // restored.
      if (!row) break;
      drawImageRows(row, picture->rowBytes, 1, picture->width, x, y + r, picture->type);
    }
  if (colour && rows) freeErrorRows();
  flushImage(picture);
  paintZoom = savedZoom;
}

// The display's fixed area needs a screen of at least 640 x 480 (in the 320 x 200 mode it would
// lie over the board and beyond the screen): on a smaller one nothing of it is drawn.
bool displayFits() { return displayGeometry.width >= 640 && displayGeometry.height > HistogramAreaBottom + 25; }

// The 32K and 16.7M modes fill the swatch with the colour; the others set its palette entry.
bool directColourMode() { return displayGeometry.bytesPerPixel > 1; }

// Callers compare panel numbers with this count, because panelAt also reports panels 1 and 2 when
// a grey display leaves them blank.
int planesShown(const Image* image) { return greyType(image) ? 1 : 3; }

// A marker across panel k at level v, by exclusive-or: drawn twice it is gone.
void toggleMarker(int k, int v, int from = 4, int to = 30) {
  // Because drawing and erasing are the same call, each marker must be toggled with the same level
  // and extent both times. Repainting the panel in between removes the marker, and the next toggle
  // then draws it instead of erasing it.
  if (!displayFits()) return;
  hideCursor();
  drawHLine(histogramPanelX(k) + from, histogramPanelX(k) + to, histogramLevelY(v), 255, OpXor);
  showCursor();
}

// The image pixel under a screen point, or false when the point is outside the image's window.
bool imagePointAt(Image* image, int sx, int sy, int& ix, int& iy) {
  if (!image || !histogramHooks.view) return false;
  int16_t area[4], window[4], zoom = 1, scrollX = 0, scrollY = 0;
  if (!histogramHooks.view(area, zoom, scrollX, scrollY, window)) return false;
  if (sx < window[0] || sy < window[1] || sx >= window[0] + window[2] || sy >= window[1] + window[3]) return false;
  // zoom is the number of image pixels per screen pixel. With area[0] = 112, zoom 2, scrollX 10
  // and image->x 5, screen x 120 gives (120 - 112) * 2 + 10 - 5 = 21.
  ix = (sx - area[0]) * zoom + scrollX - image->x;
  iy = (sy - area[1]) * zoom + scrollY - image->y;
  return ix >= 0 && iy >= 0 && ix < image->width && iy < image->height;
}

bool readPixel(Image* image, int x, int y, uint8_t out[3]) {
  const uint8_t* row = rowPointer(image, y);
  // On failure out is left as it was, so pickedColour keeps its value when a pixel cannot be read.
  if (!row) return false;
  const uint8_t* p = row + size_t(x) * image->bytesPerPixel;
  if (image->channels == 1)
    out[0] = out[1] = out[2] = p[0];
  else
    std::memcpy(out, p, 3);
  flushImage(image);
  return true;
}

// The buttons held now, by polling; 0 once no more input can arrive.
int buttonsHeld() {
  // The drag loops call nothing else between two looks at mouseX and mouseY, so they depend on
  // this poll to move on as well as to notice the release.
  pollMouse();
  return buttonState;
}

// The panel under the pointer (0..2), or -1.
int panelAt(int x, int y) {
  // Panels are 34 pixels wide at a pitch of 36: x 3..36, 39..72 and 75..108. The frame columns
  // count as part of the panel; the two-pixel gaps give -1.
  if (y < HistogramPanelY || y >= HistogramPanelY + HistogramPanelHeight) return -1;
  for (int k = 0; k < 3; ++k)
    if (x >= histogramPanelX(k) && x < histogramPanelX(k) + HistogramPanelWidth) return k;
  return -1;
}

// Inverse of histogramLevelY: level 0 is at row 421, so row 293 gives 128. The clamp lets a drag
// run past the panel and stay at 0 or 255.
int levelAtY(int y) { return std::clamp(histogramLevelY(0) - y, 0, 255); }

}  // namespace

// ---- Kernels ------------------------------------------------------------------------------------

bool countLevels(Image* image, int plane, uint32_t counts[256]) {
  // Cleared before any test, so a rejected plane or type leaves zeros and not old counts.
  std::fill(counts, counts + 256, 0u);
  if (!image) return true;
  if (!tonalType(image)) return false;
  // A single-channel image ignores the plane asked for, so plane 2 of a grey image counts its grey
  // level instead of failing.
  if (image->channels == 1) plane = 0;
  if (plane < 0 || plane >= image->channels) return false;
  const uint32_t stride = image->bytesPerPixel, rowBytes = image->rowBytes;
  // Four tables counted in turn, so that runs of one level do not wait on one counter.
  static uint32_t part[4][256];
  // The tables are static, so the totals of the previous call would be added in without this. It
  // also means two calls must not overlap.
  std::memset(part, 0, sizeof part);
  const bool ok = walkBands(image, false, [&](const uint8_t* band, int rows) {
    // The rows of a band are walked as one run of samples, stride bytes apart. This needs rowBytes
    // to be a multiple of stride; otherwise the walk would slip off the plane at the first row
    // end.
    const uint8_t* p = band + plane;
    const uint8_t* end = band + uint32_t(rows) * rowBytes;
    const uint32_t step4 = stride * 4;
    // Goes on while the fourth sample still lies in the band. With stride 3 and six pixels (18
    // bytes), the first turn takes offsets 0, 3, 6 and 9; at 12 the test 12 + 9 < 18 fails and the
    // loop below takes 12 and 15.
    while (p + 3 * stride < end) {
      ++part[0][p[0]];
      ++part[1][p[stride]];
      ++part[2][p[2 * stride]];
      ++part[3][p[3 * stride]];
      p += step4;
    }
    for (; p < end; p += stride) ++part[0][*p];
  });
  // The sums are made even when the walk failed, so counts may then be incomplete and the result
  // has to be checked.
  for (int v = 0; v < 256; ++v) counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  return ok;
}

// The logarithm keeps rare levels visible beside very common ones, and the + 1 makes a count of 0
// a bar of 0. If the largest count is 99, m is ln 100 = 4.605 and one step is 0.1535; a count of 4
// gives 1.609 / 0.1535 = 10.48, a bar of 10. No bar exceeds 30, which leaves room for the cap in a
// 32-pixel row.
void histogramBars(const uint32_t counts[256], int bars[256]) {
  double l[256], m = 0;
  for (int v = 0; v < 256; ++v) {
    l[v] = std::log(double(counts[v]) + 1);
    m = std::max(m, l[v]);
  }
  for (int v = 0; v < 256; ++v) bars[v] = m != 0 ? int(l[v] / (m / 30.0)) : 0;
}

bool countAllLevels(Image* image, uint32_t counts[3][256]) {
  // The size is spelled out because counts is a pointer here, and sizeof counts would give just
  // the pointer's size.
  std::memset(counts, 0, sizeof(uint32_t) * 3 * 256);
  if (!image) return true;
  if (!tonalType(image)) return false;
  // The other two rows keep the zeros written above.
  if (image->channels == 1) return countLevels(image, 0, counts[0]);
  // One pass over the pixels for all three planes; two sets of tables taken in turn.
  static uint32_t part[2][3][256];
  std::memset(part, 0, sizeof part);
  const uint32_t stride = image->bytesPerPixel, rowBytes = image->rowBytes;
  const bool ok = walkBands(image, false, [&](const uint8_t* band, int rows) {
    const uint8_t* p = band;
    const uint8_t* end = band + uint32_t(rows) * rowBytes;
    // Takes two pixels per turn and needs the second to start inside the band. Only the first
    // three bytes of a pixel are read, so a stride above 3 works as well.
    for (; p + stride < end; p += 2 * stride) {
      ++part[0][0][p[0]];
      ++part[0][1][p[1]];
      ++part[0][2][p[2]];
      ++part[1][0][p[stride]];
      ++part[1][1][p[stride + 1]];
      ++part[1][2][p[stride + 2]];
    }
    // An odd number of pixels leaves one over: with five, the loop takes 0 to 3 and this takes the
    // last.
    if (p < end) {
      ++part[0][0][p[0]];
      ++part[0][1][p[1]];
      ++part[0][2][p[2]];
    }
  });
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v) counts[k][v] = part[0][k][v] + part[1][k][v];
  return ok;
}

// The caller owns the returned picture and must destroy it. A failure halfway destroys it here, so
// null never leaves anything to free.
Image* histogramPictureOf(const uint32_t counts[256], int plane, bool colour) {
  int bars[256];
  histogramBars(counts, bars);
  // The height comes before the width in this call: 256 rows, one per level, each 32 pixels wide.
  Image* picture = createImage(0, 0, 256, 32, colour ? Colour : Grey);
  if (!picture) return nullptr;
  const int bpp = picture->bytesPerPixel;
  // The cap and ramp are written to this channel alone and the row is zeroed first, so each panel
  // of a colour image shows its ramp in its own primary.
  const int p = colour ? plane : 0;
  for (int v = 0; v < 256; ++v) {
    uint8_t* row = rowPointer(picture, 255 - v);
    if (!row) {
      destroyImage(picture);
      return nullptr;
    }
    std::memset(row, 0, size_t(picture->rowBytes));
    for (int x = 0; x < 32; ++x) {
      uint8_t* px = row + x * bpp;
      // With a bar of 10, x 0..9 are bar, x 10 is the cap and x 11..31 hold the level itself. A
      // bar of 0 still has its cap at x 0. The cap is bright over the dark half of the ramp and
      // dark over the bright half, so it stands out in both.
      if (x < bars[v])
        std::memset(px, 176, size_t(bpp));
      else
        px[p] = x == bars[v] ? (v <= 128 ? 254 : 1) : uint8_t(v);
    }
    markRowsDirty(picture);
  }
  flushImage(picture);
  return picture;
}

// Null stands for both a failed count and a picture that could not be made.
Image* histogramPicture(Image* image, int plane, bool colour) {
  uint32_t counts[256];
  if (!countLevels(image, plane, counts)) return nullptr;
  return histogramPictureOf(counts, plane, colour);
}

// 25245 is 99 * 255, so a byte of 255 gives 0 and a byte of 0 gives 99, and nothing leaves 16
// bits. For (200, 100, 50) the quotients are 21, 60 and 79; the least, 21, becomes K and is taken
// off the others, leaving 0, 39, 58, 21.
void cmykOf(const uint8_t rgb[3], unsigned cmyk[4]) {
  for (int k = 0; k < 3; ++k) cmyk[k] = uint16_t(25245 - 99 * rgb[k]) / 255u;
  cmyk[3] = std::min({cmyk[0], cmyk[1], cmyk[2]});
  for (int k = 0; k < 3; ++k) cmyk[k] -= cmyk[3];
}

void readoutText(const uint8_t rgb[3], bool greyDisplay, int model, char* out, int size) {
  static const char* const headings[5] = {"R   G   B", "  R   G   B %", "C  M  Y  K", "I   H   S", "  I   H   S %"};
  if (greyDisplay) {
    std::snprintf(out, size_t(size), "Grey\n%3.3u", unsigned(rgb[0]));
    return;
  }
  // An unknown model falls back to plain RGB, which also keeps the index into headings in range.
  if (model < 0 || model > 4) model = 0;
  if (model == 2) {
    unsigned c[4];
    cmykOf(rgb, c);
    std::snprintf(out, size_t(size), "%s\n %2.2u %2.2u %2.2u %2.2u ", headings[2], c[0], c[1], c[2], c[3]);
    return;
  }
  // Works on a copy because rgbToHsi converts in place and rgb is usually pickedColour itself.
  uint8_t v[3] = {rgb[0], rgb[1], rgb[2]};
  if (model >= 3) rgbToHsi(v);
  unsigned shown[3];
  // Percentages truncate: 128 becomes 12800 / 255 = 50. The largest product, 25500, fits the
  // 16-bit cast.
  for (int k = 0; k < 3; ++k) shown[k] = (model == 1 || model == 4) ? uint16_t(v[k] * 100u) / 255u : v[k];
  std::snprintf(out, size_t(size), "%s\n %3.3u %3.3u %3.3u", headings[model], shown[0], shown[1], shown[2]);
}

bool lineLevels(Image* image, int x0, int y0, int x1, int y1, unsigned& low, unsigned& high) {
  if (!tonalType(image)) return false;
  // Starts with the range inverted so that the first pixel inside the image sets both ends.
  low = 255;
  high = 0;
  bool any = false;
  // dy is kept negative, so one error term serves lines of every slope.
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (int x = x0, y = y0;;) {
    // Points outside are skipped one by one instead of moving the end points, so clipping does not
    // change which pixels the line passes through.
    if (x >= 0 && y >= 0 && x < image->width && y < image->height) {
      const uint8_t* row = rowPointer(image, y);
      // An unreadable row ends the walk; the result then rests on the pixels met so far.
      if (!row) break;
      const unsigned v = row[size_t(x) * image->bytesPerPixel];
      low = std::min(low, v);
      high = std::max(high, v);
      any = true;
    }
    // Tested after the pixel is used, so both ends are included and a line of one point still
    // yields its level.
    if (x == x1 && y == y1) break;
    // Doubled once, before either correction, so one turn can step in x and y together. From (0,
    // 0) to (3, 1) err starts at 2 and the walk visits (0, 0), (1, 0), (2, 1) and (3, 1).
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  flushImage(image);
  return any;
}

// ---- Display ------------------------------------------------------------------------------------

bool histogramIsShown() { return histogramHooks.shown && *histogramHooks.shown; }

void colourReadout() {
  const bool grey = greyType(currentImage);
  if (!displayFits()) return;
  hideCursor();
  if (!directColourMode()) {
    // In palette modes the box drawn by showHistogram already uses this entry, so changing the
    // entry recolours it without drawing.
    setPaletteEntryFromColour(SwatchEntry, pickedColour[0], pickedColour[1], pickedColour[2]);
  } else {
    // The direct-colour modes show the swatch in the colour itself (to the DAC's 6 bits).
    for (int k = 0; k < 3; ++k) SoftPalette[SwatchEntry * 3 + k] = uint8_t(pickedColour[k] >> 2);
    // Must follow the SoftPalette update: the fill names just the entry, and the colour comes from
    // the palette.
    fillBox(HistogramSwatchX, HistogramSwatchX + HistogramSwatchWidth - 1, HistogramSwatchY,
            HistogramSwatchY + HistogramSwatchHeight - 1, SwatchEntry);
  }
  showCursor();
  char text[48];
  readoutText(pickedColour, grey, readoutModel, text, sizeof text);
  message(text);
}

void showHistogram(Image* image) {
  const bool grey = greyType(image);
  // Done before the size test so that pickedColour follows the pen even where the display cannot
  // be drawn.
  loadPicked(image);
  if (!displayFits()) return;
  busy(true);
  static uint32_t counts[3][256];
  const bool counted = countAllLevels(image, counts);
  hideCursor();
  for (int k = 0; k < 3; ++k) {
    const int x = histogramPanelX(k);
    // Clears what a colour image may have left in the second and third panels.
    if (grey && k > 0) {
      fillBox(x, x + HistogramPanelWidth - 1, HistogramPanelY, HistogramPanelY + HistogramPanelHeight - 1,
              histogramHooks.background);
      continue;
    }
    Image* picture = counted ? histogramPictureOf(counts[k], k, !grey) : nullptr;
    if (!picture) {
      // The cursor is given back while the message is up and hidden again afterwards, so that the
      // showCursor below still has its matching hideCursor. The legend and swatch are drawn even
      // after this break.
      showCursor();
      if (showOpMessage) showOpMessage("No memory", "for", "histogram");
      hideCursor();
      break;
    }
    drawVLine(x, HistogramPanelY, HistogramPanelY + HistogramPanelHeight - 1, PanelFrameColour, OpCopy);
    drawVLine(x + HistogramPanelWidth - 1, HistogramPanelY, HistogramPanelY + HistogramPanelHeight - 1, PanelFrameColour,
              OpCopy);
    drawHLine(x, x + HistogramPanelWidth - 1, HistogramPanelY + HistogramPanelHeight - 1, PanelFrameColour, OpCopy);
    // The picture fills rows 166 to 421 and the frame's bottom line is at 423; this clears row 422
    // between them.
    drawHLine(x + 1, x + HistogramPanelWidth - 2, HistogramPanelY + 256, histogramHooks.background, OpCopy);
    drawPicture(picture, x + 1, HistogramPanelY);
    destroyImage(picture);
  }
  static const int legend[3][2] = {{1, 36}, {38, 72}, {74, 108}};
  for (int k = 0; k < 3; ++k) {
    // For a grey image the first legend bar takes the grey colour and the other two are painted
    // out.
    const int colour = grey ? (k == 0 ? GreyPanelColour : histogramHooks.background) : PlaneColours[k];
    fillBox(legend[k][0], legend[k][1], HistogramLegendY0, HistogramLegendY1, colour);
  }
  if (!directColourMode())
    fillBox(HistogramSwatchX, HistogramSwatchX + HistogramSwatchWidth - 1, HistogramSwatchY,
            HistogramSwatchY + HistogramSwatchHeight - 1, SwatchEntry);
  showCursor();
  // Called after the cursor is back because it hides and shows the cursor itself.
  colourReadout();
  busy(false);
}

// Only clears the screen; the caller has to turn the shown switch off, or the next redrawHistogram
// brings the display back.
void hideHistogram() {
  if (!displayFits()) return;
  hideCursor();
  fillBox(0, HistogramAreaRight, HistogramY0, HistogramAreaBottom, histogramHooks.background);
  showCursor();
  message(nullptr);
}

void redrawHistogram() {
  if (histogramIsShown()) showHistogram(currentImage);
}

// ---- Commands -----------------------------------------------------------------------------------

int16_t histDisplayCommand(CommandEntry& entry, int source) {
  if (entry.params[1] < 0 || entry.params[1] > 4) return rejectParameter(source);
  if (!histogramHooks.shown) return NothingChanged;
  readoutModel = entry.params[1];
  if (*histogramHooks.shown) {
    *histogramHooks.shown = false;
    hideHistogram();
  } else {
    *histogramHooks.shown = true;
    message("");
    showHistogram(currentImage);
  }
  entry.params[0] = *histogramHooks.shown ? 1 : 0;
  return NothingChanged;
}

namespace {

// The Line command's end points on the screen, kept between uses.
int16_t lineEnds[4] = {-1, -1, -1, -1};

// Draws or erases, depending on whether the line is already there, so it must be given the same
// ends both times.
void toggleLine(const int16_t* e) {
  hideCursor();
  drawLine(e[0], e[1], e[2], e[3], 255, OpXor);
  showCursor();
}

// Keeps the stored line on the image window: one that is not is reset to a horizontal line 20
// pixels long, 10 above the window's centre. False when there is no window to look at.
bool keepLineOnWindow(int16_t window[4]) {
  if (!histogramHooks.view) return false;
  int16_t area[4], zoom = 1, scrollX = 0, scrollY = 0;
  if (!histogramHooks.view(area, zoom, scrollX, scrollY, window)) return false;
  auto inside = [&](int x, int y) {
    return x >= window[0] && y >= window[1] && x < window[0] + window[2] && y < window[1] + window[3];
  };
  // One end outside is enough to reset both. With a window at (200, 100) of 300 x 200 the centre
  // is (350, 200) and the new line runs from (340, 190) to (360, 190); in a very small window the
  // ends are held to its edges.
  if (!inside(lineEnds[0], lineEnds[1]) || !inside(lineEnds[2], lineEnds[3])) {
    const int cx = window[0] + window[2] / 2, cy = window[1] + window[3] / 2;
    lineEnds[0] = int16_t(std::max<int>(window[0], cx - 10));
    lineEnds[2] = int16_t(std::min<int>(window[0] + window[2] - 1, cx + 10));
    lineEnds[1] = lineEnds[3] = int16_t(std::max<int>(window[1], cy - 10));
  }
  return true;
}

}  // namespace

namespace {

// The drawn levels are kept apart from pickedColour because erasing a marker needs its old level
// after the colour has changed. planes is fixed at the start, so the end removes exactly the
// markers that were drawn.
struct PickSession {
  bool active = false;
  int planes = 0;
  int marker[3] = {};  // the level each marker is drawn at
};
PickSession pickSession;

}  // namespace

void beginPickSession(Image* image) {
  if (!histogramIsShown()) {
    if (histogramHooks.shown) *histogramHooks.shown = true;
    showHistogram(image);
  }
  // showHistogram loads the pen too, but it is skipped when the display is already up.
  loadPicked(image);
  pickSession.active = true;
  pickSession.planes = planesShown(image);
  // Draws each marker and records its level in the same step; the later erasing relies on that
  // record.
  for (int k = 0; k < pickSession.planes; ++k) toggleMarker(k, pickSession.marker[k] = pickedColour[k]);
  colourReadout();
}

void updatePickSession() {
  if (!pickSession.active) return;
  for (int k = 0; k < pickSession.planes; ++k)
    if (pickSession.marker[k] != pickedColour[k]) {
      // Erases at the recorded level, then draws at the new one and records it. Markers whose
      // level has not changed are left alone, which avoids flicker.
      toggleMarker(k, pickSession.marker[k]);
      toggleMarker(k, pickSession.marker[k] = pickedColour[k]);
    }
  colourReadout();
}

bool pickImagePixel(Image* image, int x, int y) {
  if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) return false;
  if (!readPixel(image, x, y, pickedColour)) return false;
  // Does nothing without a session, so the pixel can be taken into pickedColour on its own.
  updatePickSession();
  return true;
}

bool pressPickSession(int x, int y, int buttons) {
  if (!pickSession.active || !displayFits()) return false;
  const int k = panelAt(x, y);
  // A press within three rows of the marker counts as on it. The panel is checked against planes
  // first, so marker is not read for a blank panel.
  if (k < 0 || k >= pickSession.planes || std::abs(y - histogramLevelY(pickSession.marker[k])) > 3) return false;
  while (buttonsHeld() & buttons) {
    const int v = levelAtY(mouseY);
    // No movement: goes back to the loop condition, which polls again.
    if (v == pickedColour[k]) continue;
    if (pickSession.planes == 1)
      pickedColour[0] = pickedColour[1] = pickedColour[2] = uint8_t(v);
    else
      pickedColour[k] = uint8_t(v);
    updatePickSession();
  }
  return true;
}

void endPickSession(Image* image) {
  if (!pickSession.active) return;
  storePicked(image);
  for (int k = 0; k < pickSession.planes; ++k) toggleMarker(k, pickSession.marker[k]);
  pickSession.active = false;
}

int16_t pickCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  // A replayed Pick sets the pen straight from the parameters, with no display or session. All
  // three are checked before any byte is written, and a grey pen takes the first one three times.
  if (source == SourceReplay) {
    for (int k = 0; k < 3; ++k)
      if (entry.params[k] < 0 || entry.params[k] > 255) return rejectParameter(source);
    uint8_t* pen = penFor(image);
    for (int k = 0; k < 3; ++k) pen[k] = uint8_t(greyType(image) ? entry.params[0] : entry.params[k]);
    return NothingChanged;
  }
  if (!image) return NothingChanged;
  beginPickSession(image);
  int16_t window[4];
  keepLineOnWindow(window);
  // The step limit ends the dialogue even if a cancel never arrives; a missing waitPress hook ends
  // it at once.
  for (int steps = 0; histogramHooks.waitPress && steps < 100000; ++steps) {
    const int press = histogramHooks.waitPress();
    if (press == HistPressCancel) break;
    if (press == HistPressBoard) {
      int ix = 0, iy = 0;
      if (imagePointAt(image, mouseX, mouseY, ix, iy)) pickImagePixel(image, ix, iy);
      // Waits for the release, so that one press picks one pixel however long it is held.
      while (buttonsHeld() & 1) {
      }
      continue;
    }
    if (press == HistPressPanel) pressPickSession(mouseX, mouseY, 1);
  }
  endPickSession(image);
  return NothingChanged;
}

int16_t lineCommand(CommandEntry&, int source) {
  Image* image = currentImage;
  if (source == SourceReplay || !image || !histogramHooks.waitPress) return NothingChanged;
  int16_t window[4];
  // Returns before anything is drawn, as the line needs a window to lie on.
  if (!keepLineOnWindow(window)) return NothingChanged;
  auto inside = [&](int x, int y) {
    return x >= window[0] && y >= window[1] && x < window[0] + window[2] && y < window[1] + window[3];
  };
  if (!histogramIsShown()) {
    if (histogramHooks.shown) *histogramHooks.shown = true;
    showHistogram(image);
  }
  toggleLine(lineEnds);
  message("Move line");
  int levels[2] = {-1, -1};
  // -1 means no level markers are up yet. After the first measurement each call erases the old
  // pair before drawing the new one, with the same extent of 1 to 32 that the clean-up at the end
  // uses.
  auto toLevels = [&](unsigned low, unsigned high) {
    if (levels[0] >= 0)
      for (int v : levels) toggleMarker(0, v, 1, 32);
    levels[0] = int(low);
    levels[1] = int(high);
    for (int v : levels) toggleMarker(0, v, 1, 32);
  };
  for (int steps = 0; steps < 100000; ++steps) {
    const int press = histogramHooks.waitPress();
    if (press == HistPressCancel) break;
    if (press != HistPressBoard || !inside(mouseX, mouseY)) continue;
    // The nearer end follows the pointer while the button is held; a press near neither moves
    // the whole line.
    const int d0 = std::abs(mouseX - lineEnds[0]) + std::abs(mouseY - lineEnds[1]);
    const int d1 = std::abs(mouseX - lineEnds[2]) + std::abs(mouseY - lineEnds[3]);
    // Distances are |dx| + |dy|, and up to 6 counts as near. With ends (340, 190) and (360, 190),
    // a press at (343, 192) is 5 from the first and grabs it; one at (350, 190) is 10 from both
    // and moves the whole line. If both are near, the first end wins.
    const int grab = d0 <= 6 ? 0 : d1 <= 6 ? 1 : 2;
    int lastX = mouseX, lastY = mouseY;
    do {
      // In a do-while loop, continue goes to the condition, so the mouse is polled again; the
      // first turn, with no movement yet, passes here.
      if (mouseX == lastX && mouseY == lastY) continue;
      int16_t next[4] = {lineEnds[0], lineEnds[1], lineEnds[2], lineEnds[3]};
      const int dx = mouseX - lastX, dy = mouseY - lastY;
      // The ends move by the pointer's step, not to its position, so an end grabbed a few pixels
      // off does not jump.
      if (grab != 1) next[0] = int16_t(next[0] + dx), next[1] = int16_t(next[1] + dy);
      if (grab != 0) next[2] = int16_t(next[2] + dx), next[3] = int16_t(next[3] + dy);
      // Updated before the window test, so a step that would leave the window is dropped, not made
      // up later.
      lastX = mouseX;
      lastY = mouseY;
      if (!inside(next[0], next[1]) || !inside(next[2], next[3])) continue;
      // The line must be erased at its old ends before they are overwritten.
      toggleLine(lineEnds);
      std::memcpy(lineEnds, next, sizeof next);
      toggleLine(lineEnds);
    } while (buttonsHeld() & 1);
    int p[4];
    // When either end is off the image the line stays where it is, and the previous level markers
    // and message remain.
    if (!imagePointAt(image, lineEnds[0], lineEnds[1], p[0], p[1]) ||
        !imagePointAt(image, lineEnds[2], lineEnds[3], p[2], p[3]))
      continue;
    unsigned low = 0, high = 0;
    if (!lineLevels(image, p[0], p[1], p[2], p[3], low, high)) continue;
    toLevels(low, high);
    char text[24];
    std::snprintf(text, sizeof text, "%u to %u", low, high);
    message(text);
  }
  if (levels[0] >= 0)
    for (int v : levels) toggleMarker(0, v, 1, 32);
  // Removes the line from the screen but keeps lineEnds, so the next use starts from the same
  // place.
  toggleLine(lineEnds);
  message(nullptr);
  return NothingChanged;
}

namespace {

// A value box of Change: 36 x 12 in the plane's colour with the level (or its percentage).
struct ValueBox {
  // The screen under the box, or null while the box is not up.
  Image* saved = nullptr;
  int x = 0, y = 0;
};

void showValueBox(ValueBox& box, int plane, int level) {
  if (!displayFits()) return;
  hideCursor();
  // Saved just the first time: later calls redraw over the box, and saving then would store the
  // box instead of what lies under it.
  if (!box.saved) box.saved = saveScreenArea(box.x, box.y, 36, 12);
  fillBox(box.x, box.x + 35, box.y, box.y + 11, PlaneColours[plane]);
  char text[8];
  std::snprintf(text, sizeof text, "%3d", readoutModel == 1 ? level * 100 / 255 : level);
  const int16_t savedHeight = currentFontHeight;
  setFontHeight(8);
  drawChars(text, box.y + 2, box.x + 6, plane == 1 ? 1 : 15, PlaneColours[plane], 3);
  setFontHeight(savedHeight);
  showCursor();
}

void removeValueBox(ValueBox& box) {
  hideCursor();
  if (box.saved) restoreScreenArea(box.saved);
  // Cleared so that a second removal does nothing and a later show saves the screen afresh.
  box.saved = nullptr;
  showCursor();
}

// Remaps plane p (already histogramPlane) of the image, or of the mask box cut out of it.
void remapLevels(Image* image, int a, int b, int c, int d) {
  busy(true);
  int16_t box[4];
  bool done = false;
  if (histogramHooks.maskBox && histogramHooks.maskBox(box)) {
    // The box holds x, y, width, height, and createImage wants the height first, hence box[3]
    // before box[2].
    Image* piece = createImage(box[0], box[1], box[3], box[2], image->type);
    if (piece && cropCopy(piece, image)) {
      stretchLevels(piece, unsigned(a), unsigned(b), unsigned(c), unsigned(d));
      done = pasteImage(piece, image);
    }
    if (piece) destroyImage(piece);
    if (!done && showOpMessage) showOpMessage("Hist change", "No memory for", "mask image");
  }
  // Reached when no mask box is set, and also after a mask copy that failed; the whole image is
  // remapped then.
  if (!done) stretchLevels(image, unsigned(a), unsigned(b), unsigned(c), unsigned(d));
  busy(false);
}

// The marker dialogue for plane p: the plane of another panel pressed to end it, or -1.
int markerDialogue(Image* image, int p) {
  int level[2] = {255, 0};  // upper, lower
  ValueBox boxes[2];
  // A box is 36 wide, one pixel more than the panel on each side. That equals the panel pitch, so
  // boxes of neighbouring panels would touch but not overlap.
  boxes[0].x = boxes[1].x = histogramPanelX(p) - 1;
  boxes[0].y = HistogramPanelY - 13;
  boxes[1].y = HistogramPanelY + HistogramPanelHeight;
  for (int i = 0; i < 2; ++i) {
    toggleMarker(p, level[i], 1, 32);
    showValueBox(boxes[i], p, level[i]);
  }
  // The dialogue has two phases. While false, dragging only places the markers; a press on the
  // message field freezes them as the anchors, and from then on each drag remaps the image from
  // the anchor levels to the marker levels.
  bool changing = false;
  int anchor[2] = {255, 0};
  message("Anchor");
  int next = -1;
  for (int steps = 0; histogramHooks.waitPress && steps < 100000; ++steps) {
    const int press = histogramHooks.waitPress();
    if (press == HistPressCancel) break;
    if (press == HistPressMessage && !changing) {
      changing = true;
      anchor[0] = level[0];
      anchor[1] = level[1];
      message("Changing");
      continue;
    }
    if (press != HistPressPanel) continue;
    const int k = panelAt(mouseX, mouseY);
    if (k < 0) continue;
    // Another panel ends the dialogue for a colour image, so that changeCommand can start it again
    // there; on a grey image the press is ignored.
    if (k != p) {
      if (image->type == Colour || image->type == ColourOverlay) {
        next = k;
        break;
      }
      continue;
    }
    const int du = std::abs(mouseY - histogramLevelY(level[0])), dl = std::abs(mouseY - histogramLevelY(level[1]));
    if (std::min(du, dl) > 3) continue;
    // A tie goes to the upper marker.
    const int i = du <= dl ? 0 : 1;
    bool moved = false;
    do {
      int v = levelAtY(mouseY);
      // The markers cannot cross: with the lower one at 100, dragging the upper one to 80 leaves
      // it at 100.
      v = i == 0 ? std::max(v, level[1]) : std::min(v, level[0]);
      if (v == level[i]) continue;
      toggleMarker(p, level[i], 1, 32);
      toggleMarker(p, level[i] = v, 1, 32);
      showValueBox(boxes[i], p, v);
      moved = true;
    } while (buttonsHeld() & 1);
    // Runs once after the release and not for every step of the drag, as each remap works on the
    // pixels left by the one before.
    if (changing && moved) {
      remapLevels(image, anchor[0], anchor[1], level[0], level[1]);
      // showHistogram repaints the panels, so the markers come off first and go back on
      // afterwards; otherwise the second toggle could erase instead of draw.
      for (int j = 0; j < 2; ++j) toggleMarker(p, level[j], 1, 32);
      if (histogramHooks.redrawCurrent) histogramHooks.redrawCurrent();
      showHistogram(image);
      for (int j = 0; j < 2; ++j) toggleMarker(p, level[j], 1, 32);
      // The readout drawn by showHistogram has replaced the message.
      message("Changing");
      // The pixels now have the new levels, so the next drag has to start from these. If the upper
      // anchor 200 was dragged to 255, the next remap begins at 255.
      anchor[0] = level[0];
      anchor[1] = level[1];
    }
  }
  for (int i = 0; i < 2; ++i) {
    toggleMarker(p, level[i], 1, 32);
    removeValueBox(boxes[i]);
  }
  message(" ");
  return next;
}

}  // namespace

int16_t changeCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  if (!tonalType(image) || source == SourceReplay) return NothingChanged;
  const bool colour = image->type == Colour;
  // A plane out of range falls back to the first one instead of rejecting the command.
  if (colour && (entry.params[0] < 0 || entry.params[0] > 2)) entry.params[0] = 0;
  // Set before each dialogue because the remapping takes its plane from this shared variable and
  // not from an argument.
  histogramPlane = int16_t(colour ? entry.params[0] : 0);
  if (!histogramIsShown()) {
    if (histogramHooks.shown) *histogramHooks.shown = true;
    showHistogram(image);
  }
  // Each round is one panel's dialogue; a negative result means the user cancelled. The limit
  // bounds the number of panel switches.
  for (int round = 0; round < 64; ++round) {
    const int next = markerDialogue(image, histogramPlane);
    if (next < 0) break;
    histogramPlane = int16_t(next);
  }
  colourReadout();
  // Keeps the last plane worked on, so the next Change starts there.
  if (colour) entry.params[0] = histogramPlane;
  // The dialogue has already redrawn the board through redrawCurrent after each remap, whereas
  // Histchange below returns PixelsChanged and does no drawing itself.
  return BoardRedrawn;
}

int16_t histchangeCommand(CommandEntry& entry, int source) {
  if (!tonalType(currentImage)) return NothingChanged;
  // All parameters are checked before the pixels are touched, which also makes the unsigned casts
  // below exact.
  for (int16_t p : entry.params)
    if (p < 0 || p > 255) return rejectParameter(source);
  if (!stretchLevels(currentImage, unsigned(entry.params[0]), unsigned(entry.params[1]), unsigned(entry.params[2]),
                     unsigned(entry.params[3])))
    return NothingChanged;
  return PixelsChanged;
}

int16_t statisticsCommand(CommandEntry&, int) {
  Image* image = currentImage;
  // Narrower than tonalType: the overlay types are left out.
  if (!image || (image->type != Grey && image->type != Colour)) return NothingChanged;
  uint16_t means[3] = {}, maxima[3] = {}, minima[3] = {}, black = 0, white = 0;
  busy(true);
  const bool ok = imageStatistics(image, means, maxima, minima, &black, &white);
  busy(false);
  if (!ok) return NothingChanged;
  char text[4][64];
  if (image->type == Grey) {
    std::snprintf(text[0], sizeof text[0], "Image average greylevel : %u", unsigned(means[0]));
    std::snprintf(text[1], sizeof text[1], "Image maximum greylevel : %u", unsigned(maxima[0]));
    std::snprintf(text[2], sizeof text[2], "Image minimum greylevel : %u", unsigned(minima[0]));
  } else {
    std::snprintf(text[0], sizeof text[0], "Image average : Red %u, Green %u, Blue %u", unsigned(means[0]),
                  unsigned(means[1]), unsigned(means[2]));
    std::snprintf(text[1], sizeof text[1], "Image maxima : Red %u, Green %u, Blue %u", unsigned(maxima[0]),
                  unsigned(maxima[1]), unsigned(maxima[2]));
    std::snprintf(text[2], sizeof text[2], "Image minima : Red %u, Green %u, Blue %u", unsigned(minima[0]),
                  unsigned(minima[1]), unsigned(minima[2]));
  }
  std::snprintf(text[3], sizeof text[3], "Black : %u%%, white : %u%%", unsigned(black), unsigned(white));
  // The list ends with null in place of a count. Its pointers lead into the local text array, so
  // the report hook must be finished with them when it returns.
  const char* lines[5] = {text[0], text[1], text[2], text[3], nullptr};
  if (histogramHooks.report) histogramHooks.report("Statistics", lines);
  return NothingChanged;
}
