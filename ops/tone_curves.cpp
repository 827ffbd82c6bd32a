// Tone curves and the Modify editor. The curve kernels (presets, the Bezier control, the drawing
// modes, the ".lut" files) are pure; the editor is one modal window over the screen, with the
// graph, the two ramps, the reduced preview and the buttons, and applies the curves with
// "Convert".
#include "ops/tone_curves.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "ops/geometry.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "ui/event.h"
#include "ui/file_selector.h"
#include "ui/panel.h"
#include "ui/slider.h"
#include "ui/text_list.h"

// Lets the user shape one 256-entry tone curve per plane and maps the current image through the
// result. modifyCommand makes a reduced copy of the image, builds the window and loops over
// events. Presets, sliders and drags change Editor::working, the curve of the selected plane, and
// the redraw functions carry it to the graph, the ramps and the preview. The other planes' curves
// stay in curveSet, which outlives the editor, so working must be stored back there before the
// plane changes, a file is saved or the image is converted. The image itself is untouched until
// Convert.
CurveSet curveSet = {{identityLut(), identityLut(), identityLut()}};
CurveHooks curveHooks;
const char* const curveModeNames[5] = {"Push", "Pike", "Line", "NonL", "NewL"};

namespace {

// Clamps first, because converting an out-of-range double to a byte is undefined, then drops the
// fraction: 254.99 gives 254, not 255.
uint8_t toByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

}  // namespace

// Puts the preset on top of the curve already in p, so presets stack: Negative twice gives the old
// curve back, and only Linear ignores p. The result is built in q because Shift and Invert read p
// at other indices than they write. On false p is unchanged.
bool applyPreset(int preset, ToneLut& p) {
  ToneLut q{};
  switch (preset) {
    case PresetLinear:
      q = identityLut();
      break;
    case PresetNegative:
      for (int i = 0; i < 256; ++i) q[i] = uint8_t(255 - p[i]);
      break;
    // A V-shaped fold of the output: 0 gives 255, 127 gives 1, 128 gives 0 and 255 gives 254.
    case PresetSolarize:
      for (int i = 0; i < 256; ++i) q[i] = uint8_t(p[i] >= 128 ? 2 * p[i] - 256 : 255 - 2 * p[i]);
      break;
    case PresetLog:
      for (int i = 0; i < 256; ++i) q[i] = toByte(std::log(p[i] + 1.0) * 45.9859);
      break;
    case PresetSquare:
      for (int i = 0; i < 256; ++i) q[i] = toByte(p[i] * double(p[i]) / 255.0);
      break;
    case PresetCube:
      for (int i = 0; i < 256; ++i) q[i] = toByte(double(p[i]) * p[i] * p[i] / 65536.0);
      break;
    case PresetSqRoot:
      for (int i = 0; i < 256; ++i) q[i] = toByte(std::sqrt(double(p[i])) * 16.0);
      break;
    // Zero is handled apart because its logarithm is minus infinity; the cube root of the rest is
    // taken as exp(log(p) / 3).
    case PresetCbRoot:
      for (int i = 0; i < 256; ++i) q[i] = p[i] == 0 ? 0 : toByte(std::exp(std::log(double(p[i])) / 3.0) * 40.211);
      break;
    // The exponential of 0 is 1, so the darkest output is 93, not 0.
    case PresetExp:
      for (int i = 0; i < 256; ++i) q[i] = toByte(std::exp(p[i] / 255.0) * 93.809);
      break;
    // Moves the curve 16 inputs to the right and wraps it round: q[16] is p[0] and q[0] is p[240].
    // Adding 256 keeps the index from going negative.
    case PresetShift:
      for (int i = 0; i < 256; ++i) q[i] = p[(i - 16 + 256) % 256];
      break;
    // Swaps input and output, which has a single answer only for a curve that never falls; any
    // descent refuses the preset.
    case PresetInvert: {
      for (int i = 1; i < 256; ++i)
        if (p[i] < p[i - 1]) return false;
      q.fill(0);
      // Where p is flat, several j write the same entry and the last, largest one stays.
      for (int j = 0; j < 256; ++j) q[p[j]] = uint8_t(j);
      uint8_t last = 0;
      // Outputs that p skips are still 0 and take the nearest value below. With p[10] = 20 and
      // p[11] = 23, entries 20 to 22 become 10 and entry 23 becomes 11.
      for (int i = 0; i < 256; ++i) {
        if (q[i] == 0)
          q[i] = last;
        else
          last = q[i];
      }
      break;
    }
    default:
      return false;
  }
  p = q;
  return true;
}

// Turns two slider values (0..244, middle 122) into the inner control points of the curve. The
// first point runs down the left edge and then along the bottom, the second along the top and then
// down the right edge. For a = 0, 61, 122 and 244, p1 is (0, 255), (0, 127), (0, 0) and (255, 0).
void gammaControls(int a, int b, double p1[2], double p2[2]) {
  constexpr double c = 122;
  // 256 is one beyond the graph's last column or row: the ends stay on it, so that both
  // sliders in the middle give the identity exactly.
  auto edge = [](double v) { return std::min(v, 255.0); };
  if (a < c) {
    p1[0] = 0;
    p1[1] = std::max(0.0, 255 - 256 * a / c);
  } else {
    p1[0] = edge(256 * (a - c) / c);
    p1[1] = 0;
  }
  if (b > c) {
    p2[0] = 255;
    p2[1] = std::max(0.0, 255 - 256 * (b - c) / c);
  } else {
    p2[0] = edge(256 * b / c);
    p2[1] = 255;
  }
}

// Draws a cubic Bezier curve from (0, 0) to (255, 255) into the table. Only the columns it passes
// through are written, so callers fill the table with the identity first.
void gammaCurve(int lower, int upper, ToneLut& curve) {
  double p1[2], p2[2];
  gammaControls(lower, upper, p1, p2);
  double pts[17][2];
  // The weight of the start point is left out because that point is (0, 0) and adds nothing.
  for (int i = 0; i <= 16; ++i) {
    const double t = i / 16.0, u = 1 - t;
    const double w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    pts[i][0] = w1 * p1[0] + w2 * p2[0] + w3 * 255;
    pts[i][1] = w1 * p1[1] + w2 * p2[1] + w3 * 255;
  }
  for (int s = 0; s < 16; ++s) {
    const double x0 = pts[s][0], y0 = pts[s][1], x1 = pts[s + 1][0], y1 = pts[s + 1][1];
    // One step per unit of the longer side keeps x from advancing by more than 1, so no column
    // within the segment is skipped. The minimum of 1 avoids dividing by zero when both ends
    // coincide.
    const int steps = std::max(1, int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
    for (int k = 0; k <= steps; ++k) {
      const double x = x0 + (x1 - x0) * k / steps, y = y0 + (y1 - y0) * k / steps;
      const int xi = int(std::lround(x));
      if (xi < 0 || xi > 255) continue;
      curve[xi] = uint8_t(std::clamp<long>(std::lround(y), 0, 255));
    }
  }
}

// Moves the point at x0 by a and lets the rest follow, less and less towards both ends. For the
// identity with x0 = 128 and a = 40, entry 64 becomes 84 in Line mode, 94 in NonL and 115 in NewL.
ToneLut bendCurve(const ToneLut& p, int x0, int a, int mode) {
  ToneLut q = p;
  x0 = std::clamp(x0, 0, 255);
  for (int i = 0; i < 256; ++i) {
    int v;
    // Taking x0 itself here also keeps the divisions below from zero: with x0 = 0 no i is left of
    // it, and with x0 = 255 none is right of it.
    if (i == x0 || a == 0) {
      v = p[i] + a;
    } else {
      // The share of the bend: 1 next to x0, falling linearly to 0 at the end of the table.
      double d = i < x0 ? double(i) / x0 : double(255 - i) / (255 - x0);
      // The fourth root widens the bend: halfway to the end the share is 0.84 instead of 0.5.
      if (mode == DrawNewL) d = std::sqrt(std::sqrt(d));
      double c = 1;
      // Scales the move by the room each entry has left, up to 255 or down to 0, relative to the
      // room at x0. When x0 has no room the factor stays 1, which avoids a division by zero.
      if (mode != DrawLine) {
        if (a > 0 && p[x0] != 255)
          c = (255.0 - p[i]) / (255.0 - p[x0]);
        else if (a < 0 && p[x0] != 0)
          c = double(p[i]) / p[x0];
      }
      // The half carries the sign of a, so that the truncation by int rounds to nearest in both
      // directions.
      v = p[i] + int(a * d * c + 0.5 * (a > 0 ? 1 : -1));
    }
    q[i] = uint8_t(std::clamp(v, 0, 255));
  }
  return q;
}

// Keeps a rising curve rising: going up it lifts the entries to the right that are not above v,
// going down it lowers those to the left that are not below v. On the identity, up at x = 100 and
// y = 120 sets entries 100 to 120 to 120 and stops at 121.
void pushCurve(ToneLut& curve, int x, int y, bool up) {
  x = std::clamp(x, 0, 255);
  const uint8_t v = uint8_t(std::clamp(y, 0, 255));
  if (up) {
    for (int i = x; i < 256 && curve[i] <= v; ++i) curve[i] = v;
  } else {
    for (int i = x; i >= 0 && curve[i] >= v; --i) curve[i] = v;
  }
}

// Fills all columns between the last pointer position and this one, since a quick drag can jump
// over several between two polls.
void pikeCurve(ToneLut& curve, int fromX, int x, int y) {
  const int lo = std::clamp(std::min(fromX, x), 0, 255), hi = std::clamp(std::max(fromX, x), 0, 255);
  for (int i = lo; i <= hi; ++i) curve[i] = uint8_t(std::clamp(y, 0, 255));
}

// Loads three tables of 256 bytes, one after another in plane order. The set is written only after
// the size has proved exact, so a failed load leaves the old curves in place.
bool readCurveFile(const std::string& path, CurveSet& set) {
  pc::DosServices& dos = pc::machine().dos();
  const int handle = dos.open(path, pc::OpenRead);
  if (handle < 0) return false;
  uint8_t bytes[CurveFileSize + 1];
  uint32_t got = 0;
  // One byte more than a curve set, so that a longer file is told from an exact one.
  while (got < sizeof bytes) {
    // A read may return fewer bytes than asked for, so reading goes on until the buffer is full,
    // the file ends or an error gives a negative count.
    const int32_t n = dos.read(handle, bytes + got, uint32_t(sizeof bytes - got));
    if (n <= 0) break;
    got += uint32_t(n);
  }
  dos.close(handle);
  if (got != CurveFileSize) return false;
  for (int k = 0; k < 3; ++k) std::memcpy(set.curve[k].data(), bytes + 256 * k, 256);
  return true;
}

bool writeCurveFile(const std::string& path, const CurveSet& set) {
  pc::DosServices& dos = pc::machine().dos();
  const int handle = dos.create(path);
  if (handle < 0) return false;
  uint8_t bytes[CurveFileSize];
  for (int k = 0; k < 3; ++k) std::memcpy(bytes + 256 * k, set.curve[k].data(), 256);
  const bool ok = dos.write(handle, bytes, CurveFileSize) == int32_t(CurveFileSize);
  // The close comes first in the expression so that the handle is released even after a failed
  // write.
  return dos.close(handle) && ok;
}

// Reduces what was typed to at most 8 lower-case characters plus the extension: "MyCurveLong.txt"
// becomes "mycurvel.lut". A null pointer gives just ".lut".
std::string curveFileName(const char* typed) {
  std::string name = typed ? fileNamePart(typed) : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > 8) name.resize(8);
  // std::tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name + ".lut";
}

// ---- The editor ---------------------------------------------------------------------------------

namespace {

constexpr int EditorWidth = 530, EditorHeight = 420;
constexpr int EditorFill = 17, EditorText = 18, ButtonFill = 20, HighlightFill = 28;
constexpr int GraphBackground = 0, GridColour = 8, CurveColour = 255 - 7;
constexpr int PlaneCurveColours[3] = {29, 30, 31};
constexpr int PlaneTextColours[3] = {37, 50, 176};

// The order matters: buildEditor lays out the first ten in two runs of five, modifyCommand uses
// them as indices into its preset table, and BRed + k stands for plane k.
enum ButtonId : int {
  BNegative, BSolarize, BLog, BInvert, BShift, BSquare, BCube, BSqRoot, BCbRoot, BExp,
  BLinear, BGamma, BMode, BGrid, BConvert, BHelp, BLoad, BSave, BRed, BGreen, BBlue, ButtonCount
};

// State of one editing session. (cx, cy) is the top left corner of the window and (gx, gy) that of
// the 256 by 256 graph, so one pixel is one level.
struct Editor {
  int cx = 0, cy = 0, gx = 0, gy = 0;
  Panel* window = nullptr;
  Panel* buttons[ButtonCount] = {};
  const char* labels[ButtonCount] = {};
  Image* reference = nullptr;  // the reduced image, unchanged
  Image* preview = nullptr;
  bool colour = false;
  int plane = 0;
  // The live curve of the selected plane. While it is edited, the entry in curveSet for that plane
  // is out of date.
  ToneLut working{};
  Slider* lower = nullptr;
  Slider* upper = nullptr;
  bool gamma = false;
};

// The plane selected last and the switches that are kept between uses.
int selectedPlane = 0;
int16_t curveDrawMode = DrawLine;
bool curveGrid = false;

// The way to read any plane's current curve: working for the selected plane, curveSet for the
// others.
const ToneLut& curveOf(const Editor& e, int k) { return k == e.plane ? e.working : curveSet.curve[k]; }

void drawButton(Editor& e, int id) {
  Panel* b = e.buttons[id];
  // The plane buttons are not created for a grey image, so their slots stay null.
  if (!b) return;
  const bool lit = (id == BGamma && e.gamma) || (id >= BRed && id - BRed == e.plane);
  b->fillColour = uint8_t(lit ? HighlightFill : ButtonFill);
  drawPanel(b, id == BMode ? curveModeNames[curveDrawMode] : e.labels[id]);
}

// Paints an image at its own size by setting the global paintZoom to 1 and restoring it at the
// end. Colour images need the error rows allocated first; if that fails, nothing is painted.
void drawRows(Image* image, int x, int y) {
  const int16_t savedZoom = paintZoom;
  paintZoom = 1;
  const bool colour = image->channels >= 3;
  const bool ok = !colour || allocErrorRows(image->width);
  if (ok)
    for (int r = 0; r < image->height; ++r) {
      const uint8_t* row = rowPointer(image, r);
      if (!row) break;
      drawImageRows(row, image->rowBytes, 1, image->width, x, y + r, image->type);
    }
  if (colour && ok) freeErrorRows();
  flushImage(image);
  paintZoom = savedZoom;
}

// The ramps: the input levels below the graph, the same through the curve(s) above it.
void drawRamps(Editor& e) {
  // Ten identical rows of 256 pixels, one per input level; the same image is refilled for the
  // second ramp.
  Image* ramp = createImage(0, 0, 10, 256, e.colour ? Colour : Grey);
  if (!ramp) return;
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r < 10; ++r) {
      uint8_t* row = rowPointer(ramp, r);
      if (!row) break;
      for (int x = 0; x < 256; ++x)
        for (int k = 0; k < ramp->channels; ++k)
          row[x * ramp->bytesPerPixel + k] = pass == 0 ? uint8_t(x) : curveOf(e, k)[x];
      markRowsDirty(ramp);
    }
    flushImage(ramp);
    drawRows(ramp, e.gx, pass == 0 ? e.gy + 258 : e.gy - 12);
  }
  destroyImage(ramp);
}

void drawCurve(const ToneLut& c, int gx, int gy, int colour) {
  // Screen rows grow downwards, so output 0 is drawn at gy + 255 and output 255 at gy. The 256
  // points need 255 segments, which also keeps x + 1 inside the table.
  for (int x = 0; x < 255; ++x) drawLine(gx + x, gy + 255 - c[x], gx + x + 1, gy + 255 - c[x + 1], colour, 0);
}

void drawGraph(Editor& e) {
  hideCursor();
  fillBox(e.gx, e.gx + 255, e.gy, e.gy + 255, GraphBackground);
  if (curveGrid)
    for (int v = 0; v < 256; v += 16) {
      drawVLine(e.gx + v, e.gy, e.gy + 255, GridColour, OpCopy);
      drawHLine(e.gx, e.gx + 255, e.gy + 255 - v, GridColour, OpCopy);
    }
  if (e.colour)
    for (int k = 0; k < 3; ++k)
      if (k != e.plane) drawCurve(curveSet.curve[k], e.gx, e.gy, PlaneCurveColours[k]);
  // The selected curve is drawn last so that it lies over the others.
  drawCurve(e.working, e.gx, e.gy, CurveColour);
  showCursor();
}

// The preview: the reference through the curves (for colour, the other planes keep theirs).
void refreshPreview(Editor& e) {
  const int bpp = e.reference->bytesPerPixel, planes = e.colour ? 3 : 1;
  for (int y = 0; y < e.reference->height; ++y) {
    const uint8_t* src = rowPointer(e.reference, y);
    uint8_t* dst = src ? rowPointer(e.preview, y) : nullptr;
    if (!dst) break;
    // Only the tonal bytes are written; further bytes of a pixel keep what they had when the
    // preview was duplicated.
    for (int x = 0; x < e.reference->width; ++x)
      for (int k = 0; k < planes; ++k) dst[x * bpp + k] = curveOf(e, k)[src[x * bpp + k]];
    markRowsDirty(e.preview);
  }
  flushImage(e.reference);
  flushImage(e.preview);
  hideCursor();
  drawRows(e.preview, e.cx + 320, e.cy + 20);
  showCursor();
}

void redrawAll(Editor& e) {
  drawGraph(e);
  hideCursor();
  drawRamps(e);
  showCursor();
  refreshPreview(e);
}

void drawLabels(Editor& e) {
  hideCursor();
  static const char* const above = "         Output value          ";
  static const char* const below = "0    Value of input pixel   255";
  drawChars(above, e.gy - 30, e.gx, EditorText, EditorFill, int(std::strlen(above)));
  drawChars(below, e.gy + 272, e.gx, EditorText, EditorFill, int(std::strlen(below)));
  showCursor();
}

void buildEditor(Editor& e) {
  e.cx = (int(displayGeometry.width) - EditorWidth) / 2;
  e.cy = (int(displayGeometry.height) - EditorHeight) / 2;
  e.gx = e.cx + 35;
  e.gy = e.cy + 55;
  e.window = createPanel(e.cx, e.cy, EditorWidth, EditorHeight, 14, EditorText, EditorFill, 0);
  showPanel(e.window, "");
  // The empty label belongs to BMode, whose text drawButton takes from curveModeNames because it
  // changes.
  static const char* const labels[ButtonCount] = {
      "Negative", "Solarize", "Log", "Invert", "Shift", "Square", "Cube", "Sq-root", "Cb-root", "Exp",
      "Linear", "Gamma", "", "Grid", "Convert", "Help", "Load", "Save", "Red", "Green", "Blue"};
  auto make = [&](int id, int x, int y, int w, int text = EditorText) {
    e.labels[id] = labels[id];
    e.buttons[id] = createPanel(x, y, w, 20, 14, text, ButtonFill, 0);
  };
  for (int i = 0; i < 5; ++i) {
    make(BNegative + i, e.cx + 320, e.cy + 225 + 25 * i, 90);
    make(BSquare + i, e.cx + 425, e.cy + 225 + 25 * i, 90);
  }
  const int row = e.cy + 355;
  make(BLinear, e.cx + 20, row, 70);
  make(BGamma, e.cx + 100, row, 70);
  make(BMode, e.cx + 180, row, 70);
  make(BGrid, e.cx + 260, row, 70);
  make(BConvert, e.cx + 340, row, 80);
  make(BHelp, e.cx + 430, row, 70);
  make(BLoad, e.cx + 20, row + 30, 70);
  make(BSave, e.cx + 100, row + 30, 70);
  if (e.colour)
    for (int k = 0; k < 3; ++k) make(BRed + k, e.cx + 260 + 80 * k, row + 30, 70, PlaneTextColours[k]);
  for (int id = 0; id < ButtonCount; ++id) drawButton(e, id);
  drawLabels(e);
}

// Leaving by Esc or the second mouse button can happen with gamma still on, so the sliders are
// released here as well as in endGamma.
void freeEditor(Editor& e) {
  destroySlider(e.lower);
  destroySlider(e.upper);
  for (Panel*& b : e.buttons) destroyPanel(b);
  if (e.window) {
    hidePanel(e.window);
    destroyPanel(e.window);
  }
  if (e.reference) destroyImage(e.reference);
  if (e.preview) destroyImage(e.preview);
  e.reference = e.preview = nullptr;
}

// Takes the sliders away but keeps the curve they made. It does nothing when gamma is off, so the
// button handlers can call it unconditionally.
void endGamma(Editor& e) {
  if (!e.gamma) return;
  e.gamma = false;
  destroySlider(e.lower);
  destroySlider(e.upper);
  hideCursor();
  // The two strips held the sliders in place of the axis labels, so they are cleared before the
  // labels return. They stop short of the ramps, which begin at gy - 12 and end at gy + 267.
  fillBox(e.gx - 20, e.gx + 275, e.gy - 36, e.gy - 14, EditorFill);
  fillBox(e.gx - 20, e.gx + 275, e.gy + 269, e.gy + 292, EditorFill);
  showCursor();
  drawLabels(e);
  drawButton(e, BGamma);
}

// Puts the sliders over the axis labels and replaces the selected plane's curve by the identity,
// which is what both sliders in the middle stand for.
void startGamma(Editor& e) {
  e.gamma = true;
  hideCursor();
  fillBox(e.gx - 20, e.gx + 275, e.gy - 36, e.gy - 14, EditorFill);
  fillBox(e.gx - 20, e.gx + 275, e.gy + 269, e.gy + 292, EditorFill);
  showCursor();
  e.upper = createSlider(e.gx - 10, e.gy - 36, 276, 21, EditorText, ButtonFill, "", 122, 0, 244, SliderWideKnob);
  e.lower = createSlider(e.gx - 10, e.gy + 270, 276, 21, EditorText, ButtonFill, "", 122, 0, 244, SliderWideKnob);
  drawButton(e, BGamma);
  e.working = identityLut();
  gammaCurve(122, 122, e.working);
  redrawAll(e);
}

// Waits until no button is down and drops the pending click, so that one press does not act twice.
// It gives up when no input can arrive, as the loop would otherwise never end.
void waitRelease() {
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
}

int buttonsHeld() {
  pollMouse();
  return buttonState;
}

// The graph's input and output under the pointer, clamped to 0..255.
int inputAt(const Editor& e) { return std::clamp(mouseX - e.gx, 0, 255); }
int outputAt(const Editor& e) { return std::clamp(e.gy + 255 - mouseY, 0, 255); }

// Follows one drag until the left button is released. Only the graph is redrawn on the way; ramps
// and preview follow once at the end.
void drawInGraph(Editor& e) {
  const int mode = curveDrawMode;
  if (mode >= DrawLine) {
    int x0 = inputAt(e);
    // The bending modes take hold of the curve only if the press is within 7 levels of it.
    if (std::abs(outputAt(e) - e.working[x0]) > 7) {
      waitRelease();
      return;
    }
    // Each bend starts from this copy and the total distance dragged, so moving the pointer back
    // undoes it and rounding errors do not add up.
    const ToneLut p = e.working;
    const int startX = mouseX, startY = mouseY, grabX = x0;
    while (buttonsHeld() & 1) {
      const int dx = mouseX - startX, dy = startY - mouseY;
      ToneLut q = p;
      if (std::abs(dx) > std::abs(dy))
        x0 = std::clamp(grabX + dx, 0, 255);  // sliding along the curve: nothing bent
      else
        q = bendCurve(p, x0, dy, mode);
      if (q != e.working) {
        e.working = q;
        drawGraph(e);
      }
    }
  } else {
    int lastX = inputAt(e);
    // Set by the first move off the curve and then kept for the whole drag, so a stroke that began
    // upwards cannot lower the curve.
    int direction = 0;  // 1 up, -1 down, 0 not yet known
    while (buttonsHeld() & 1) {
      const int x = inputAt(e), y = outputAt(e);
      if (mouseX < e.gx || mouseX > e.gx + 255 || mouseY < e.gy || mouseY > e.gy + 255) continue;
      if (direction == 0) {
        if (x == lastX && y == e.working[x]) continue;
        direction = y > e.working[x] ? 1 : -1;
      }
      const ToneLut before = e.working;
      if (mode == DrawPush)
        pushCurve(e.working, x, y, direction > 0);
      else if ((direction > 0 && y > e.working[x]) || (direction < 0 && y < e.working[x]))
        pikeCurve(e.working, lastX, x, y);
      lastX = x;
      if (before != e.working) drawGraph(e);
    }
  }
  consumeClick();
  hideCursor();
  drawRamps(e);
  showCursor();
  refreshPreview(e);
}

bool directoryPrefix(std::string& prefix) {
  if (!currentDosDirectory(prefix)) return false;
  // A root directory already ends in a backslash and must not get a second one.
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return true;
}

void curveFileMessage(const char* line, const std::string& path) {
  if (showOpMessage) showOpMessage("Modify", line, path.c_str());
}

// Loads the first tagged line that is not a directory and ignores further tags. Returns 1 only
// when the curves were read; curveFile relies on that to refresh working.
int loadMapAction(CommandEntry&, TextList* listing, char*, char*, unsigned) {
  if (!listing) return 0;
  std::string prefix;
  if (!directoryPrefix(prefix)) return 0;
  for (unsigned n = 1; n <= listing->lineCount; ++n) {
    if (!gotoLine(listing, n) || !(listing->currentAttributes & LineTagged)) continue;
    if (listing->currentAttributes & (ListingDirectory | ListingParent)) continue;
    // Room for an 8.3 name of 12 characters and its terminator; the padding spaces are cut off
    // before the path is built.
    char name[16] = {};
    readLine(listing, name, 12, 0, ReadTerminate);
    name[12] = '\0';
    size_t len = std::strlen(name);
    while (len && name[len - 1] == ' ') name[--len] = '\0';
    const std::string path = prefix + name;
    if (!readCurveFile(path, curveSet)) {
      curveFileMessage("Error loading", path);
      return 0;
    }
    return 1;
  }
  return 0;
}

int saveMapAction(CommandEntry&, TextList*, char* nameBuffer, char*, unsigned) {
  if (!nameBuffer || !*nameBuffer) return 0;
  std::string prefix;
  if (!directoryPrefix(prefix)) return 0;
  const std::string path = prefix + curveFileName(nameBuffer);
  if (!writeCurveFile(path, curveSet)) {
    curveFileMessage("Error saving", path);
    return 0;
  }
  return 1;
}

char curvePath[SelectorNameSize] = {};

void curveFile(Editor& e, CommandEntry& entry, bool save) {
  // Saving writes curveSet, so the edit in progress has to be stored there first.
  curveSet.curve[e.plane] = e.working;
  static char fallbackDirectory[SelectorDirectorySize] = {};
  char* directory = curveHooks.mapDirectory ? curveHooks.mapDirectory : fallbackDirectory;
  const int done = runFileSelector(entry, curvePath, 9, 11, save ? saveMapAction : loadMapAction, directory,
                                   save ? SelectSaveMap : SelectLoadMap);
  waitRelease();
  if (!save && done) {
    e.working = curveSet.curve[e.plane];
    redrawAll(e);
  }
}

// Maps the image by type: one table for the two grey types, one per plane for colour. The colour
// loop reads curveSet, hence the store at the start.
bool applyCurves(Editor& e, Image* image) {
  curveSet.curve[e.plane] = e.working;
  switch (image->type) {
    case Grey: return applyGreyLut(image, e.working);
    case GreyOverlay: return applyPlaneLut(image, e.working, 0);
    default:
      for (int k = 0; k < 3; ++k)
        if (!applyPlaneLut(image, curveSet.curve[k], k)) return false;
      return true;
  }
}

}  // namespace

int16_t modifyCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  // The editor needs a user at the screen, so a replayed program gets no change. The type test
  // relies on the order of the type values.
  if (source == SourceReplay || !image || image->type < Grey || image->type > ColourOverlay) return NothingChanged;
  Editor e;
  e.colour = image->channels == 3;
  e.plane = e.colour ? std::clamp(selectedPlane, 0, 2) : 0;
  e.working = curveSet.curve[e.plane];

  // The reduced reference and the preview, as Grey or Colour (an overlay is not edited).
  const double t = std::max({image->width / 180.0, image->height / 180.0, 1.0});
  Image* copy = duplicateImage(image);
  if (copy && (image->type == GreyOverlay || image->type == ColourOverlay)) {
    Image* plain = convertImageType(copy, e.colour ? Colour : Grey);
    // The old copy is destroyed here only on failure. Then copy becomes null, which skips the
    // later steps and ends in the memory error below.
    if (!plain) destroyImage(copy);
    copy = plain;
  }
  if (copy) {
    // At least one pixel per side, since a very long image would round to zero: 1800 by 5 gives
    // 180 by 1.
    const int w = std::max(1, int(image->width / t)), h = std::max(1, int(image->height / t));
    if (w != copy->width || h != copy->height) {
      Image* reduced = resizeImage(copy, w, h);
      if (!reduced) destroyImage(copy);
      copy = reduced;
    }
  }
  progressEnd();
  e.reference = copy;
  e.preview = copy ? duplicateImage(copy) : nullptr;
  if (!e.reference || !e.preview) {
    if (e.reference) destroyImage(e.reference);
    if (e.preview) destroyImage(e.preview);
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  // The click that started the command must be over before the editor reads clicks of its own.
  waitRelease();
  buildEditor(e);
  redrawAll(e);

  int16_t result = NothingChanged;
  for (bool done = false; !done;) {
    const int event = waitEvent();
    if (event == EscKey) break;
    if (event != ClickEvent) continue;
    if (mouseButton & 2) {  // the other board control
      waitRelease();
      break;
    }
    if (e.gamma && (sliderHit(e.lower) || sliderHit(e.upper))) {
      Slider* s = sliderHit(e.lower) ? e.lower : e.upper;
      dragSlider(s, 0);
      // The curve is built anew from both slider values, so gamma replaces the selected plane's
      // curve rather than adding to it.
      e.working = identityLut();
      gammaCurve(e.lower->value, e.upper->value, e.working);
      redrawAll(e);
      consumeClick();
      continue;
    }
    if (mouseX >= e.gx && mouseX <= e.gx + 255 && mouseY >= e.gy && mouseY <= e.gy + 255) {
      drawInGraph(e);
      continue;
    }
    int hit = -1;
    for (int id = 0; id < ButtonCount && hit < 0; ++id)
      if (e.buttons[id] && panelHit(e.buttons[id])) hit = id;
    waitRelease();
    if (hit < 0) continue;
    static const int presets[BExp + 1] = {PresetNegative, PresetSolarize, PresetLog, PresetInvert, PresetShift,
                                          PresetSquare, PresetCube, PresetSqRoot, PresetCbRoot, PresetExp};
    if (hit <= BExp || hit == BLinear) {
      endGamma(e);
      // A refused Invert leaves working as it was, so nothing is redrawn.
      if (applyPreset(hit == BLinear ? PresetLinear : presets[hit], e.working)) redrawAll(e);
    } else if (hit == BGamma) {
      if (e.gamma)
        endGamma(e);
      else
        startGamma(e);
    } else if (hit == BMode) {
      curveDrawMode = int16_t((curveDrawMode + 1) % 5);
      drawButton(e, BMode);
    } else if (hit == BGrid) {
      curveGrid = !curveGrid;
      drawGraph(e);
    } else if (hit == BConvert) {
      endGamma(e);
      setCursorShape(ShapeEggTimer);
      // The editor closes whether or not this succeeds; only success reports changed pixels.
      if (applyCurves(e, image)) result = PixelsChanged;
      setCursorShape(ShapeArrow);
      done = true;
    } else if (hit == BLoad || hit == BSave) {
      endGamma(e);
      curveFile(e, entry, hit == BSave);
    } else if (hit >= BRed && hit <= BBlue) {
      // Store, switch, fetch: changing e.plane before the store would write this curve over
      // another plane's.
      curveSet.curve[e.plane] = e.working;
      e.plane = hit - BRed;
      e.working = curveSet.curve[e.plane];
      // The highlight moves from one plane button to another, so all three are redrawn.
      for (int k = BRed; k <= BBlue; ++k) drawButton(e, k);
      redrawAll(e);
    } else if (hit == BHelp && curveHooks.help) {
      curveHooks.help("Modify");
    }
  }
  // Runs after a cancel too, so the curves and the selected plane are there again at the next use
  // even if the image was not converted.
  curveSet.curve[e.plane] = e.working;
  selectedPlane = e.plane;
  freeEditor(e);
  return result;
}
