// Panels: drawing (box, border, centred lines), the saved screen area, hit testing, the wait for
// a click on a panel and the auto-repeating number spin of the parameter boxes.
#include "ui/panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/event.h"

SpinCallback spinCallback = nullptr;

namespace {

struct PanelDefaults {
  int height = 18, fontHeight = 14, textColour = 2, fillColour = 20;
  unsigned flags = FlatBorder;
};
PanelDefaults panelDefaults;

// The cursor is drawn over the screen by the program itself; whatever draws where it may be
// hides it first.
struct CursorHidden {
  bool on;
  explicit CursorHidden(bool hide = true) : on(hide) {
    if (on) hideCursor();
  }
  ~CursorHidden() {
    if (on) showCursor();
  }
};

void drawBorder(const Panel& p, int inset, const BorderColours& c) {
  int x0 = p.x + inset, y0 = p.y + inset, x1 = p.x + p.width - inset, y1 = p.y + p.height - inset;
  drawVLine(x0, y0 + 1, y1 - 1, c.left, OpCopy);
  drawHLine(x0, x1, y0, c.top, OpCopy);
  drawVLine(x1, y0 + 1, y1, c.right, OpCopy);
  drawHLine(x0, x1, y1, c.bottom, OpCopy);
}

}  // namespace

BorderColours panelBorderColours(unsigned flags) {
  if (flags & FlatBorder) return {2, 2, 2, 2};
  if (flags & SunkenBorder) return {4, 4, 11, 10};
  return {13, 12, 2, 2};
}

Panel* createPanel(int x, int y, int width, int height, int fontHeight, int textColour, int fillColour,
                   unsigned flags) {
  Panel* p = new (std::nothrow) Panel;
  if (!p) return nullptr;
  int sw = displayGeometry.width, sh = displayGeometry.height;
  if (sw > 0 && x + width > sw - 1) width = sw - 1 - x;
  if (sh > 0 && y + height > sh - 1) height = sh - 1 - y;
  p->x = int16_t(x);
  p->y = int16_t(y);
  p->width = int16_t(width);
  p->height = int16_t(height);
  p->fontHeight = uint16_t(fontHeight);
  p->textColour = uint8_t(textColour);
  p->fillColour = uint8_t(fillColour);
  p->panelFlags = uint16_t(flags);
  return p;
}

void setPanelDefaults(int height, int fontHeight, int textColour, int fillColour, unsigned flags) {
  panelDefaults = {height, fontHeight, textColour, fillColour, flags};
}

Panel* createDefaultPanel(int x, int y, int width) {
  const PanelDefaults& d = panelDefaults;
  return createPanel(x, y, width, d.height, d.fontHeight, d.textColour, d.fillColour, d.flags);
}

int showPanel(Panel* panel, const char* text) {
  if (!panel) return 0;
  if (!panel->savedArea) {
    CursorHidden hidden;
    panel->savedArea = saveScreenArea(panel->x, panel->y, panel->width + 1, panel->height + 1);
    if (!panel->savedArea) return 0;
  }
  drawPanel(panel, text);
  return 1;
}

void drawPanel(Panel* panel, const char* text) {
  if (!panel) return;
  const Panel& p = *panel;
  unsigned f = p.panelFlags;
  if (!(f & NoBox)) {
    CursorHidden hidden;
    if (!(f & NoFill)) fillBox(p.x, p.x + p.width, p.y, p.y + p.height, p.fillColour);
    if (!(f & NoBorder)) {
      BorderColours c = panelBorderColours(f);
      drawBorder(p, 0, c);
      if (f & DoubleBorder) drawBorder(p, 1, c);
    }
  }
  if (!text) return;
  setFontHeight(p.fontHeight);
  int fh = currentFontHeight;
  int lines = 1;
  for (const char* s = text; *s; ++s)
    if (*s == '\n') ++lines;
  int top = (f & TextTop) ? p.y + 3 : (p.height - fh + 1) / 2 + p.y - ((lines - 1) * (fh + 2)) / 2;
  int maxChars = (p.width - 4) / 8;
  if (maxChars < 0) maxChars = 0;
  CursorHidden hidden(!(f & KeepCursor));
  for (const char* line = text; line; top += fh + 2) {
    if (top > p.y + p.height - fh) break;
    const char* end = line;
    while (*end && *end != '\n') ++end;
    int length = int(end - line);
    if (length > maxChars) length = maxChars;
    int x = (f & TextLeft) ? p.x + 1 : p.x + (p.width - 8 * length) / 2 + 1;
    if (length > 0) drawChars(line, top, x, p.textColour, p.fillColour, length);
    line = *end ? end + 1 : nullptr;
  }
}

void hidePanel(Panel* panel) {
  if (!panel || !panel->savedArea) return;
  CursorHidden hidden;
  // A save of another mode's type cannot be drawn back; it is dropped rather than kept for ever.
  if (!restoreScreenArea(panel->savedArea) && panel->savedArea) {
    destroyImage(panel->savedArea);
    panel->savedArea = nullptr;
  }
}

void destroyPanel(Panel*& panel) {
  if (!panel) return;
  hidePanel(panel);
  delete panel;
  panel = nullptr;
}

void clearPanel(Panel* panel, int colour) {
  if (!panel) return;
  CursorHidden hidden;
  fillBox(panel->x, panel->x + panel->width, panel->y, panel->y + panel->height, colour);
}

bool panelHit(const Panel* panel) {
  if (!panel) return false;
  int x0 = panel->x, x1 = panel->x + panel->width, y0 = panel->y, y1 = panel->y + panel->height;
  if (panel->panelFlags & WideHit) {
    --x0;
    ++x1;
    --y0;
    y1 = panel->y + 2 * panel->height;
  }
  return mouseX >= x0 && mouseX <= x1 && mouseY >= y0 && mouseY <= y1;
}

int waitPanelClick(Panel* panel, int accept) {
  if (!panel) return 0;
  for (;;) {
    int e = waitEvent();
    if (panelHit(panel)) {
      if (e != ClickEvent) {
        if (accept & AcceptKeys) return e;
      } else if (((mouseButton & 1) && (accept & AcceptLeft)) || ((mouseButton & 2) && (accept & AcceptRight))) {
        return e;
      }
    }
    if (!pc::machine().inputCanArrive()) return 0;
  }
}

int spinNumber(Panel* panel, char* text, int minimum, int maximum, int firstDelay, unsigned flags) {
  int v = text ? std::atoi(text) : 0;
  if (!panel || !text) return v;
  // The boxes hold 16-bit parameters; the buffer is sized for them.
  if (minimum < -32768) minimum = -32768;
  if (maximum > 32767) maximum = 32767;
  int step = 1, delay = firstDelay, repeats = 0;
  bool first = true;
  for (;;) {
    consumeClick();
    int buttons = pollMouse();
    if (!buttons || !panelHit(panel)) break;
    int nv = (buttons == 1) ? v - step : v + step;
    if (nv < minimum) nv = minimum;
    if (nv > maximum) nv = maximum;
    if (nv != v) {
      v = nv;
      char digits[12];
      std::snprintf(digits, sizeof digits, "%d", v);
      std::memcpy(text, digits, std::strlen(digits) + 1);  // at most 7 bytes for a 16-bit value
      drawPanel(panel, text);
      if ((flags & SpinCallsBack) && spinCallback) spinCallback(panel, v);
    }
    if (first) {
      delayMs(200);
      first = false;
    } else if (delay > 0) {
      delayMs(delay);
    }
    if (delay > 70)
      delay -= 2;
    else if (delay >= 21)
      delay -= 5;
    else
      delay = 0;
    if (delay == 0 && ++repeats % 27 == 0) ++step;
    // Nobody can let go of a button once input has ended: stop rather than spin for ever.
    if (!pc::machine().inputCanArrive()) break;
  }
  return v;
}
