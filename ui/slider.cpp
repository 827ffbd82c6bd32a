// Sliders: the scale that maps a track of pixels to a range of values, the knob panel showing
// the value, and the drag loop that confines the mouse to the track while the button is held.
#include "ui/slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/text.h"
#include "platform/machine.h"
#include "ui/panel.h"

void (*sliderCallback)(Slider*) = nullptr;

namespace {

bool vertical(const Slider* s) { return s->sliderFlags & SliderVertical; }

int knobLength(const Slider* s) {
  if (s->sliderFlags & SliderWideKnob) return 36;
  if (s->sliderFlags & SliderNarrowKnob) return 10;
  return 21;
}

// The strip the knob moves along, on the slider's axis.
int stripBegin(const Slider* s) { return (vertical(s) ? s->y : s->x) + 8; }
int stripEnd(const Slider* s) { return (vertical(s) ? s->y + s->height : s->x + s->width) - 8; }

void computeScale(Slider* s) {
  int k = knobLength(s);
  int t = stripEnd(s) - stripBegin(s) - k;
  if (t < 1) t = 1;
  int n = s->maximum - s->minimum + 1;
  double f = double(t) / n;
  int scale = f <= 1 ? -(int(std::floor(1 / f)) + 1) : int(std::floor(f));
  int span = scale < 0 ? n / -scale : n * scale;
  int start = stripBegin(s) + t / 2 - span / 2;
  if (scale > 0) start += scale / 2;
  s->scale = int16_t(scale);
  s->trackStart = int16_t(start);
  s->trackEnd = int16_t(start + span);
}

void showKnob(Slider* s) {
  destroyPanel(s->knob);
  int k = knobLength(s);
  int p = sliderPositionOf(s, s->value);
  s->position = int16_t(p);
  int kx, ky, kw, kh;
  if (vertical(s)) {
    kw = s->width - 2;
    kh = 10;
    kx = s->x + 1;
    ky = p - kh / 2;
  } else {
    kw = k;
    kh = 10;
    kx = p - k / 2;
    ky = (s->sliderFlags & SliderKnobOther) ? s->y + s->height - kh - 1 : s->y + 1;
  }
  bool alert = s->sliderFlags & SliderAlertNumber;
  s->knob = createPanel(kx, ky, kw, kh, 8, alert ? 15 : s->textColour, alert ? 4 : s->fillColour, 0);
  char text[8] = "";
  if (!(s->sliderFlags & SliderNoNumber))
    std::snprintf(text, sizeof text, "%d", (s->sliderFlags & SliderAbsolute) ? std::abs(int(s->value)) : int(s->value));
  showPanel(s->knob, text);
}

}  // namespace

int sliderPositionOf(const Slider* s, int value) {
  int v = value - s->minimum;
  return s->scale <= 0 ? s->trackStart + v / -s->scale : s->trackStart + v * s->scale;
}

int sliderValueAt(const Slider* s, int p) {
  int v = s->scale <= 0 ? s->minimum + -s->scale * (p - s->trackStart)
                        : s->minimum + (p + s->scale / 2 - s->trackStart) / s->scale;
  if (v < s->minimum) v = s->minimum;
  if (v > s->maximum) v = s->maximum;
  return v;
}

unsigned knobFlagsFor(int minimum, int maximum) {
  char a[12], b[12];
  const int longest = std::max(std::snprintf(a, sizeof a, "%d", minimum), std::snprintf(b, sizeof b, "%d", maximum));
  return longest >= 3 ? unsigned(SliderWideKnob) : 0u;
}

Slider* createSlider(int x, int y, int width, int height, int textColour, int fillColour, const char* label,
                     int value, int minimum, int maximum, unsigned flags) {
  // The track must hold a knob along its length: the height, for a vertical slider.
  if (maximum < minimum || ((flags & SliderVertical) ? height : width) <= 22) return nullptr;
  Slider* s = new (std::nothrow) Slider;
  if (!s) return nullptr;
  s->x = int16_t(x);
  s->y = int16_t(y);
  s->width = int16_t(width);
  s->height = int16_t(height);
  s->textColour = uint8_t(textColour);
  s->fillColour = uint8_t(fillColour);
  s->minimum = int16_t(minimum);
  s->maximum = int16_t(maximum);
  s->sliderFlags = uint16_t(flags);
  s->track = createPanel(x, y, width, height, 8, textColour, fillColour, (flags & SliderFlatBorder) ? FlatBorder : 0);
  if (!s->track) {
    delete s;
    return nullptr;
  }
  int16_t font = currentFontHeight;
  if (flags & SliderDrawnOnly)
    drawPanel(s->track, nullptr);
  else if (!showPanel(s->track, nullptr)) {
    destroySlider(s);
    return nullptr;
  }
  hideCursor();
  setFontHeight(8);
  if (!(flags & SliderNoTrackFill)) {
    if (vertical(s))
      fillBox(x + 2, x + 8, stripBegin(s), stripEnd(s), fillColour);
    else
      fillBox(stripBegin(s), stripEnd(s), y + 2, y + 8, fillColour);
  }
  int length = label ? int(std::strlen(label)) : 0;
  if (!vertical(s) && length > 0 && y + 11 + 8 <= y + height) {
    int fit = (width - 4) / 8;
    if (length > fit) length = fit;
    drawChars(label, y + 11, x + (width - 8 * length) / 2 + 1, textColour, fillColour, length);
  }
  showCursor();
  computeScale(s);
  s->value = int16_t(value < minimum ? minimum : value > maximum ? maximum : value);
  showKnob(s);
  setFontHeight(font);
  return s;
}

void setSliderValue(Slider* s, int value) {
  if (!s) return;
  if (value < s->minimum) value = s->minimum;
  if (value > s->maximum) value = s->maximum;
  s->value = int16_t(value);
  int16_t font = currentFontHeight;
  showKnob(s);
  setFontHeight(font);
}

void setSliderRange(Slider* s, int value, int minimum, int maximum) {
  if (!s || maximum < minimum) return;
  s->minimum = int16_t(minimum);
  s->maximum = int16_t(maximum);
  computeScale(s);
  setSliderValue(s, value);
}

bool sliderHit(const Slider* s) { return s && panelHit(s->track); }

int dragSlider(Slider* s, unsigned flags) {
  if (!s) return 0;
  int16_t font = currentFontHeight;
  setFontHeight(8);
  int button = buttonState;
  auto axis = [s] { return vertical(s) ? int(mouseY) : int(mouseX); };
  auto moveTo = [&](int p) {
    // A quick stroke past an end would otherwise leave the value short of it.
    if (p < s->trackStart) p = s->trackStart;
    if (p > s->trackEnd) p = s->trackEnd;
    int v = sliderValueAt(s, p);
    if (v == s->value) return;
    s->value = int16_t(v);
    showKnob(s);
    s->position = int16_t(p);
    if ((flags & SliderCallsBack) && sliderCallback) {
      setFontHeight(font);
      sliderCallback(s);
      setFontHeight(8);
    }
  };
  moveTo(axis());  // at the press the value jumps to the mouse
  setMouseRange(s->x, s->y, s->x + s->width, s->y + s->height);
  while (button) {
    pollMouse();
    if (buttonState != button || !pc::machine().inputCanArrive()) break;
    moveTo(axis());
  }
  resetMouseRange();
  setFontHeight(font);
  return s->value;
}

void destroySlider(Slider*& s) {
  if (!s) return;
  destroyPanel(s->knob);
  // A drawn-only track saved nothing; destroying it leaves the screen to its owner.
  destroyPanel(s->track);
  delete s;
  s = nullptr;
}

int popupSlider(Panel* panel, const char* label, int value, int minimum, int maximum, unsigned flags) {
  if (!panel) return value;
  int width = panel->width + 16;
  int x = (flags & SliderKnobOther) ? panel->x - width - 2 : panel->x + panel->width + 2;
  unsigned sliderFlags = flags & uint16_t(~SliderKnobOther);
  if (!(sliderFlags & (SliderWideKnob | SliderNarrowKnob))) sliderFlags |= knobFlagsFor(minimum, maximum);
  Slider* s = createSlider(x, panel->y, width, 22, panel->textColour, panel->fillColour, label, value, minimum,
                           maximum, sliderFlags);
  if (!s) return value;
  int v = dragSlider(s, 0);
  destroySlider(s);
  return v;
}
