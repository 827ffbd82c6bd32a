// The SDL2 window: the only place SDL is used. It reads the adapter's picture through the screen
// renderer and reaches the devices only through their host notifications.
#include "platform/sdl_window.h"


#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <time.h>

#include "platform/frontend.h"
#include "platform/sdl_api.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/screen_render.h"
#include "platform/video_adapter.h"

namespace pc {

namespace {
// The SDL functions, loaded when the first window opens.
const SdlApi* sdl = nullptr;
}  // namespace

void displayAspectSize(int w, int h, int& outW, int& outH) {
  outW = w;
  outH = (w == 320 && h == 200) ? 240 : h;
}

int fittingScale(int w, int h, int availW, int availH) {
  int aw, ah;
  displayAspectSize(w, h, aw, ah);
  if (aw <= 0 || ah <= 0) return 1;
  return std::max(1, std::min(availW / aw, availH / ah));
}

ViewRect placeView(int w, int h, int outW, int outH) {
  int aw, ah;
  displayAspectSize(w, h, aw, ah);
  ViewRect v;
  if (aw <= 0 || ah <= 0 || outW <= 0 || outH <= 0) return v;
  int s = std::min(outW / aw, outH / ah);
  if (s >= 1) {
    v.w = aw * s;
    v.h = ah * s;
  } else if (int64_t(outW) * ah <= int64_t(outH) * aw) {  // too small: fit, keeping the aspect
    v.w = outW;
    v.h = int(int64_t(outW) * ah / aw);
  } else {
    v.h = outH;
    v.w = int(int64_t(outH) * aw / ah);
  }
  v.x = (outW - v.w) / 2;
  v.y = (outH - v.h) / 2;
  return v;
}

void outputToScreen(const ViewRect& view, int w, int h, int ox, int oy, int& sx, int& sy) {
  if (view.w <= 0 || view.h <= 0) {
    sx = sy = 0;
    return;
  }
  int64_t x = int64_t(ox - view.x) * w;
  int64_t y = int64_t(oy - view.y) * h;
  // Floor division, so that points left of or above the picture clamp to 0.
  sx = int(x >= 0 ? x / view.w : -((-x + view.w - 1) / view.w));
  sy = int(y >= 0 ? y / view.h : -((-y + view.h - 1) / view.h));
  sx = std::clamp(sx, 0, std::max(0, w - 1));
  sy = std::clamp(sy, 0, std::max(0, h - 1));
}

void screenToOutput(const ViewRect& view, int w, int h, int sx, int sy, int& ox, int& oy) {
  if (w <= 0 || h <= 0) {
    ox = view.x;
    oy = view.y;
    return;
  }
  // The output points of pixel p run from ceil(p * size / n) to ceil((p + 1) * size / n) - 1.
  auto middle = [](int p, int n, int size) {
    int64_t first = (int64_t(p) * size + n - 1) / n, last = ((int64_t(p) + 1) * size + n - 1) / n - 1;
    if (last < first) return int(std::min<int64_t>(first, size - 1));  // shrunk: shares a point
    return int((first + last) / 2);
  };
  ox = view.x + middle(std::clamp(sx, 0, w - 1), w, view.w);
  oy = view.y + middle(std::clamp(sy, 0, h - 1), h, view.h);
}

int windowKeyAction(uint16_t code) {
  switch (code >> 8) {
    case 0x85: case 0x87: case 0x89: case 0x8B: return 1;  // F11 with any shift
    case 0x86: case 0x88: case 0x8A: case 0x8C: return 2;  // F12
    default: return code == 0x1C00 ? 1 : 0;                 // Alt+Enter
  }
}

namespace {

constexpr uint64_t kFrameUs = 1000000 / 60;
constexpr uint64_t kEventUs = 4000;
// A present may take at most a tenth of the time between presents: the next waits nine times
// as long as this one took.
constexpr uint64_t kPresentShare = 10;

// SDL scan codes (USB usage positions) to PC set-1 scan codes.
uint8_t pcScan(SDL_Scancode s, bool numLock) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return letters[s - SDL_SCANCODE_A];
  }
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return uint8_t(0x02 + (s - SDL_SCANCODE_1));
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return uint8_t(0x3B + (s - SDL_SCANCODE_F1));
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 0x1C;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return 0x2B;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_F11: return 0x57;
    case SDL_SCANCODE_F12: return 0x58;
    case SDL_SCANCODE_HOME: return 0x47;
    case SDL_SCANCODE_UP: return 0x48;
    case SDL_SCANCODE_PAGEUP: return 0x49;
    case SDL_SCANCODE_LEFT: return 0x4B;
    case SDL_SCANCODE_RIGHT: return 0x4D;
    case SDL_SCANCODE_END: return 0x4F;
    case SDL_SCANCODE_DOWN: return 0x50;
    case SDL_SCANCODE_PAGEDOWN: return 0x51;
    case SDL_SCANCODE_INSERT: return 0x52;
    case SDL_SCANCODE_DELETE: return 0x53;
    default: break;
  }
  if (numLock) return 0;  // the keypad types digits: they come as text
  switch (s) {
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    default: return 0;
  }
}

// Keys whose character comes from the host's layout (through text input) unless Ctrl or Alt
// turns them into commands.
bool typesText(SDL_Scancode s) {
  return (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_0) || (s >= SDL_SCANCODE_SPACE && s <= SDL_SCANCODE_SLASH) ||
         s == SDL_SCANCODE_NONUSBACKSLASH || (s >= SDL_SCANCODE_KP_DIVIDE && s <= SDL_SCANCODE_KP_PLUS) ||
         (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_PERIOD);
}

uint8_t shiftBitsOf(SDL_Keymod m) {
  uint8_t bits = 0;
  if (m & KMOD_LSHIFT) bits |= LeftShiftDown;
  if (m & KMOD_RSHIFT) bits |= RightShiftDown;
  if (m & KMOD_CTRL) bits |= CtrlDown;
  if (m & KMOD_ALT) bits |= AltDown;
  if (m & KMOD_NUM) bits |= NumLockOn;
  if (m & KMOD_CAPS) bits |= CapsLockOn;
  return bits;
}

// The first free "vmorphNNN.png" in the current host folder.
std::string screenshotName() {
  for (int n = 1; n < 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "vmorph%03d.png", n);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
  return "vmorph999.png";
}

class SdlWindow : public Frontend {
 public:
  SdlWindow(Machine& machine, SDL_Window* window, SDL_Renderer* renderer, bool fullscreen)
      : machine_(machine), window_(window), renderer_(renderer), fullscreen_(fullscreen) {}
  ~SdlWindow() override { shutdown(); }

  bool interactive() const override { return window_ != nullptr; }

  void shutdown() override {
    if (texture_) sdl->DestroyTexture(texture_);
    if (renderer_) sdl->DestroyRenderer(renderer_);
    if (window_) sdl->DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    surface_ = nullptr;
    if (window_) sdl->Quit();
    window_ = nullptr;
  }

  // Called on every poll of the program, which a long command makes for each row: the host's
  // events are fetched at most every kEventUs, and the screen is presented only when it changed,
  // at most 60 times a second and never more often than keeps presenting under a tenth of the
  // time, so that a command in the window runs nearly as fast as headless. Only the rows that
  // changed are converted and sent.
  void pump(Machine& machine) override {
    if (!window_) return;
    const uint64_t now = coarseUs();
    if (now - lastEvents_ >= kEventUs) {
      lastEvents_ = now;
      SDL_Event e;
      while (sdl->PollEvent(&e)) handle(machine, e);
    }
    if (now - lastFrame_ < kFrameUs || now < nextFrame_) return;
    lastFrame_ = now;
    // The processor time of every thread counts (a renderer may draw on several).
    const std::clock_t cpu = std::clock();
    const uint64_t began = nowUs();
    ScreenWatch::Change change = watch_.look(machine_.video(), bands_);
    if (forceFrame_) change = ScreenWatch::Everything;
    if (change == ScreenWatch::Nothing) return;
    forceFrame_ = false;
    draw(change == ScreenWatch::Everything);
    const uint64_t wall = nowUs() - began;
    const uint64_t used = uint64_t(std::max<std::clock_t>(0, std::clock() - cpu)) * 1000000u / CLOCKS_PER_SEC;
    nextFrame_ = now + std::max(wall, used) * kPresentShare;
  }

  void present() {
    watch_.look(machine_.video(), bands_);
    draw(true);
  }

 private:
  // Shows the screen: all of it, or the bands the last look found changed.
  void draw(bool all) {
    ScanOut scan = machine_.video().scanOut();
    int w = scan.width, h = scan.height;
    if (w <= 0 || h <= 0) return;
    if (w != texW_ || h != texH_) {
      texW_ = w;
      texH_ = h;
      all = true;
      fitWindowToMode();
    }
    if (renderer_) {
      drawWithRenderer(w, h);
      return;
    }
    SDL_Surface* s = sdl->GetWindowSurface(window_);
    if (!s || !s->pixels) {
      forceFrame_ = true;  // no picture to draw in: the whole screen next time
      return;
    }
    if (s != surface_ || s->pixels != surfacePixels_ || s->w != surfaceW_ || s->h != surfaceH_) {
      surface_ = s;
      surfacePixels_ = s->pixels;
      surfaceW_ = s->w;
      surfaceH_ = s->h;
      const SDL_PixelFormat* f = s->format;
      pixel_.bytes = f->BytesPerPixel;
      pixel_.rShift = f->Rshift;
      pixel_.gShift = f->Gshift;
      pixel_.bShift = f->Bshift;
      pixel_.rLoss = f->Rloss;
      pixel_.gLoss = f->Gloss;
      pixel_.bLoss = f->Bloss;
      pixel_.alpha = f->Amask;
      all = true;
    }
    view_ = placeView(w, h, s->w, s->h);
    scaled_.layout(w, h, view_.w, view_.h);
    uint8_t* base = static_cast<uint8_t*>(s->pixels);
    uint8_t* picture = base + size_t(view_.y) * s->pitch + size_t(view_.x) * pixel_.bytes;
    if (all) {
      clearSurface(s);
      scaled_.draw(machine_.video(), ScreenBand{0, 0, w, h}, picture, s->pitch, pixel_);
      sdl->UpdateWindowSurface(window_);
      return;
    }
    rects_.clear();
    for (const ScreenBand& b : bands_) {
      const ScreenBand r = scaled_.draw(machine_.video(), b, picture, s->pitch, pixel_);
      if (r.x1 > r.x0 && r.y1 > r.y0) rects_.push_back(SDL_Rect{view_.x + r.x0, view_.y + r.y0, r.x1 - r.x0, r.y1 - r.y0});
    }
    if (!rects_.empty()) sdl->UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
  }

  // Black around the picture (the host's black, with its alpha).
  void clearSurface(SDL_Surface* s) {
    uint8_t* base = static_cast<uint8_t*>(s->pixels);
    const size_t rowBytes = size_t(s->w) * pixel_.bytes;
    for (int y = 0; y < s->h; ++y) {
      uint8_t* row = base + size_t(y) * s->pitch;
      if (!pixel_.alpha) {
        std::memset(row, 0, rowBytes);
      } else if (pixel_.bytes == 4) {
        std::fill_n(reinterpret_cast<uint32_t*>(row), s->w, pixel_.alpha);
      } else {
        for (size_t i = 0; i < rowBytes; i += size_t(pixel_.bytes))
          for (int k = 0; k < pixel_.bytes; ++k) row[i + k] = uint8_t(pixel_.alpha >> (8 * k));
      }
    }
  }

  // Where the window has no surface of its own: the whole screen through a texture.
  void drawWithRenderer(int w, int h) {
    if (!texture_ || w != textureW_ || h != textureH_) {
      if (texture_) sdl->DestroyTexture(texture_);
      texture_ = sdl->CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
      textureW_ = w;
      textureH_ = h;
      if (!texture_) return;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (sdl->LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      renderScreenXrgb(machine_.video(), static_cast<uint32_t*>(pixels), pitch / 4);
      sdl->UnlockTexture(texture_);
    }
    int outW = 0, outH = 0;
    sdl->GetRendererOutputSize(renderer_, &outW, &outH);
    view_ = placeView(w, h, outW, outH);
    sdl->SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl->RenderClear(renderer_);
    SDL_Rect dst{view_.x, view_.y, view_.w, view_.h};
    sdl->RenderCopy(renderer_, texture_, nullptr, &dst);
    sdl->RenderPresent(renderer_);
  }

  // The size of what the window shows, in pixels (larger than the window's points on a high-DPI
  // display through a renderer).
  void outputSize(int& w, int& h) {
    if (renderer_) {
      sdl->GetRendererOutputSize(renderer_, &w, &h);
      return;
    }
    if (SDL_Surface* s = sdl->GetWindowSurface(window_)) {
      w = s->w;
      h = s->h;
      return;
    }
    sdl->GetWindowSize(window_, &w, &h);
  }

  // The time of every poll: the coarse clock where the system has one, a read of a value the
  // kernel keeps, which is a few times cheaper than the exact clock and exact enough for the
  // event and frame intervals; a long command polls a million times a second.
  static uint64_t coarseUs() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec t;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) == 0) return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
#endif
    return nowUs();
  }

  static uint64_t nowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }

  // A new mode: the window takes the largest integer scale that fits (or --scale).
  void fitWindowToMode() {
    if (fullscreen_) return;
    int aw, ah;
    displayAspectSize(texW_, texH_, aw, ah);
    int scale = machine_.options().scale;
    if (scale <= 0) {
      SDL_Rect usable{0, 0, 1024, 768};
      int display = sdl->GetWindowDisplayIndex(window_);
      sdl->GetDisplayUsableBounds(display < 0 ? 0 : display, &usable);
      scale = fittingScale(texW_, texH_, usable.w, usable.h);
    }
    sdl->SetWindowSize(window_, aw * scale, ah * scale);
    // A window grown where the small start window stood would reach past the display.
    int display = sdl->GetWindowDisplayIndex(window_);
    int centred = int(SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
    sdl->SetWindowPosition(window_, centred, centred);
  }

  void toggleFullscreen() {
    if (!fullscreen_) {
      sdl->GetWindowSize(window_, &savedW_, &savedH_);
      fullscreen_ = sdl->SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    } else {
      sdl->SetWindowFullscreen(window_, 0);
      fullscreen_ = false;
      if (savedW_ > 0 && savedH_ > 0) sdl->SetWindowSize(window_, savedW_, savedH_);
      else fitWindowToMode();  // started in full screen: the mode's own size
    }
  }

  void screenshot() {
    std::string name = screenshotName();
    if (writeScreenshot(machine_.video(), name))
      std::fprintf(stderr, "vmorph: screenshot saved as %s\n", name.c_str());
    else
      std::fprintf(stderr, "vmorph: cannot write the screenshot %s\n", name.c_str());
  }

  bool scriptKey(uint16_t code) override {
    if (!window_) return false;
    int action = windowKeyAction(code);
    if (action == 1) toggleFullscreen();
    if (action == 2) screenshot();
    return action != 0;
  }

  // Only while the pointer is over the window: a warp must not pull it away from another one.
  void pointerPlaced(int sx, int sy) override {
    if (!window_ || !(sdl->GetWindowFlags(window_) & SDL_WINDOW_MOUSE_FOCUS)) return;
    int winW = 1, winH = 1, outW = 1, outH = 1;
    sdl->GetWindowSize(window_, &winW, &winH);
    outputSize(outW, outH);
    if (outW <= 0 || outH <= 0) return;
    ScanOut scan = machine_.video().scanOut();
    ViewRect view = placeView(scan.width, scan.height, outW, outH);
    if (view.w <= 0 || view.h <= 0) return;  // no picture yet
    int ox, oy;
    screenToOutput(view, scan.width, scan.height, sx, sy, ox, oy);
    int wx = int(int64_t(ox) * winW / outW), wy = int(int64_t(oy) * winH / outH);
    // The motion SDL reports for the warp is the driver's own position already; on a window
    // smaller than the mode it could map to a neighbouring pixel and move the cursor.
    warped_ = true;
    warpX_ = wx;
    warpY_ = wy;
    sdl->WarpMouseInWindow(window_, wx, wy);
  }

  // Window points (as events give them) to output pixels (high-DPI) to screen pixels.
  void pointer(Machine& machine, int wx, int wy) {
    int winW = 1, winH = 1, outW = 1, outH = 1;
    sdl->GetWindowSize(window_, &winW, &winH);
    outputSize(outW, outH);
    int ox = winW > 0 ? int(int64_t(wx) * outW / winW) : wx;
    int oy = winH > 0 ? int(int64_t(wy) * outH / winH) : wy;
    ScanOut scan = machine.video().scanOut();
    ViewRect view = placeView(scan.width, scan.height, outW, outH);
    int sx, sy;
    outputToScreen(view, scan.width, scan.height, ox, oy, sx, sy);
    machine.mouse().pointerMoved(sx, sy);
  }

  void handle(Machine& machine, const SDL_Event& e) {
    Keyboard& kb = machine.keyboard();
    switch (e.type) {
      case SDL_QUIT:
        machine.requestQuit();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) machine.requestQuit();
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          lastFrame_ = nextFrame_ = 0;
          forceFrame_ = true;
        }
        break;
      case SDL_MOUSEMOTION:
        if (warped_ && e.motion.x == warpX_ && e.motion.y == warpY_) {
          warped_ = false;
          break;
        }
        warped_ = false;
        pointer(machine, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        pointer(machine, e.button.x, e.button.y);
        if (e.button.button == SDL_BUTTON_LEFT) machine.mouse().buttonChanged(0, e.type == SDL_MOUSEBUTTONDOWN);
        if (e.button.button == SDL_BUTTON_RIGHT) machine.mouse().buttonChanged(1, e.type == SDL_MOUSEBUTTONDOWN);
        break;
      case SDL_KEYDOWN: {
        SDL_Keymod mod = SDL_Keymod(e.key.keysym.mod);
        kb.setHostShift(shiftBitsOf(mod));
        SDL_Scancode s = e.key.keysym.scancode;
        if (s == SDL_SCANCODE_F11 || ((mod & KMOD_ALT) && (s == SDL_SCANCODE_RETURN || s == SDL_SCANCODE_KP_ENTER))) {
          if (!e.key.repeat) toggleFullscreen();
          break;
        }
        if (s == SDL_SCANCODE_F12) {
          if (!e.key.repeat) screenshot();
          break;
        }
        uint8_t scan = pcScan(s, mod & KMOD_NUM);
        if (typesText(s) && !(mod & (KMOD_CTRL | KMOD_ALT))) {
          textScan_ = scan;  // the character follows as text input
          break;
        }
        if (uint16_t code = biosKeyCode(scan, shiftBitsOf(mod))) kb.keyPressed(code);
        break;
      }
      case SDL_KEYUP:
        kb.setHostShift(shiftBitsOf(SDL_Keymod(e.key.keysym.mod)));
        break;
      case SDL_TEXTINPUT:
        typeText(kb, e.text.text);
        break;
      default:
        break;
    }
  }

  void typeText(Keyboard& kb, const char* utf8) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
      uint32_t cp = *p;
      int n = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : 3;
      cp = n ? cp & (0x3F >> n) : cp;
      ++p;
      for (int k = 0; k < n && (*p & 0xC0) == 0x80; ++k, ++p) cp = cp << 6 | (*p & 0x3F);
      uint8_t ch = unicodeToCp437(cp);
      if (!ch) continue;
      bool shifted;
      uint8_t scan = textScan_ ? textScan_ : scanForChar(ch, shifted);
      kb.keyPressed(uint16_t(scan << 8 | ch));
      textScan_ = 0;
    }
  }

  Machine& machine_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int textureW_ = 0, textureH_ = 0;
  int texW_ = 0, texH_ = 0;  // the mode the window was fitted to
  // The window's own surface (when it draws without a renderer) as last seen: a new one, or one
  // of a new size, is drawn whole.
  SDL_Surface* surface_ = nullptr;
  void* surfacePixels_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
  HostPixelLayout pixel_;
  ScreenWatch watch_;
  ScaledScreen scaled_;
  std::vector<ScreenBand> bands_;
  std::vector<SDL_Rect> rects_;
  ViewRect view_;
  bool fullscreen_;
  int savedW_ = 0, savedH_ = 0;  // the window's size before full screen
  uint64_t lastFrame_ = 0;   // microseconds
  uint64_t nextFrame_ = 0;   // no present before this
  uint64_t lastEvents_ = 0;
  bool forceFrame_ = true;   // the window needs its picture whatever the screen holds
  uint8_t textScan_ = 0;
  bool warped_ = false;  // the host pointer was moved to (warpX_, warpY_) by the program
  int warpX_ = 0, warpY_ = 0;
};

}  // namespace

std::unique_ptr<Frontend> openSdlWindow(Machine& machine, std::string& error) {
  if (!sdl && !(sdl = loadSdl(error))) return nullptr;
  // The DOS services own SIGINT and SIGTERM (temporary files are removed there).
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's surface goes straight to the display (shared memory on X11) rather than through
  // an OpenGL texture, which under a software OpenGL costs a thread pool and a full redraw for
  // every present. SDL_FRAMEBUFFER_ACCELERATION in the environment still chooses otherwise.
  sdl->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (sdl->Init(SDL_INIT_VIDEO) != 0) {
    error = sdl->GetError();
    return nullptr;
  }
  // Without a display SDL falls back to drivers that show nothing; only a user who asks for one
  // by name (SDL_VIDEODRIVER) gets it.
  const char* driver = sdl->GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
      !(asked && !std::strcmp(asked, driver))) {
    error = "no X11 or Wayland display found";
    sdl->Quit();
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE;
  if (machine.options().fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      sdl->CreateWindow("Vistamorph", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 400, flags);
  if (!window) {
    error = sdl->GetError();
    sdl->Quit();
    return nullptr;
  }
  // The window's own surface takes the picture where it has one: only the rows that changed are
  // sent, and no renderer runs (a software OpenGL under a virtual or remote display spends far
  // more on each present than the command it shows). Elsewhere a renderer shows it.
  SDL_Surface* surface = sdl->GetWindowSurface(window);
  SDL_Renderer* renderer = nullptr;
  if (!surface || surface->format->BytesPerPixel < 2) {
    renderer = sdl->CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = sdl->CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer && (!surface || surface->format->BytesPerPixel < 2)) {
    error = sdl->GetError();
    sdl->DestroyWindow(window);
    sdl->Quit();
    return nullptr;
  }
  sdl->ShowCursor(SDL_DISABLE);  // the program draws its own cursor
  sdl->StartTextInput();
  auto w = std::make_unique<SdlWindow>(machine, window, renderer, machine.options().fullscreen);
  w->present();
  return w;
}

}  // namespace pc
