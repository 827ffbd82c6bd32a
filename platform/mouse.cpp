// The INT 33h mouse driver. Host positions arrive absolute; the driver turns them into mickeys
// (one per pixel) against its own position, so a program that adds up the mickeys from the same
// start and clamps to the same range stays exactly on the host pointer.
#include "platform/mouse.h"

#include <algorithm>

#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"

namespace pc {

namespace {

int16_t saturate16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

MouseDriver::MouseDriver(Machine& machine) : machine_(machine) { reset(); }

// Function 0000h: the whole screen of the current mode as the range, the position at its
// centre, the cursor hidden, no handler, the counters cleared.
void MouseDriver::reset() {
  ScanOut scan = machine_.video().scanOut();
  minX_ = 0;
  minY_ = 0;
  maxX_ = std::max(0, int(scan.width) - 1);
  maxY_ = std::max(0, int(scan.height) - 1);
  x_ = (maxX_ + 1) / 2;
  y_ = (maxY_ + 1) / 2;
  mickeyX_ = mickeyY_ = 0;
  for (int b = 0; b < 2; ++b) pressCount_[b] = releaseCount_[b] = 0;
  visible_ = -1;
  mask_ = 0;
  handler_ = nullptr;
  pending_ = 0;
}

bool MouseDriver::int33(MouseRegs& r) {
  switch (r.ax) {
    case 0x0000:  // reset: AX = FFFFh when installed, BX = the number of buttons
      if (!installed_) {
        r.ax = 0;
        return true;
      }
      reset();
      r.ax = 0xFFFF;
      r.bx = 2;
      return true;
    default:
      break;
  }
  if (!installed_) return false;
  switch (r.ax) {
    case 0x0001:  // show the driver's cursor (counted only: it is never drawn)
      if (visible_ < 0) ++visible_;
      return true;
    case 0x0002:  // hide it
      --visible_;
      return true;
    case 0x0003:  // buttons and position
      machine_.pollHost(HostPoll::Mouse);
      r.bx = buttons_;
      r.cx = uint16_t(x_);
      r.dx = uint16_t(y_);
      return true;
    case 0x0004:  // set the position (clamped to the range); no motion is counted
      x_ = clampX(int16_t(r.cx));
      y_ = clampY(int16_t(r.dx));
      if (Frontend* f = machine_.frontend()) f->pointerPlaced(x_, y_);
      return true;
    case 0x0005:    // press data of button BX: count since the last call, where it last went down
    case 0x0006: {  // release data
      int b = r.bx & 1;
      bool press = r.ax == 0x0005;
      r.ax = buttons_;
      r.bx = press ? pressCount_[b] : releaseCount_[b];
      r.cx = uint16_t(press ? pressX_[b] : releaseX_[b]);
      r.dx = uint16_t(press ? pressY_[b] : releaseY_[b]);
      (press ? pressCount_[b] : releaseCount_[b]) = 0;
      return true;
    }
    case 0x0007:    // horizontal range CX..DX
    case 0x0008: {  // vertical range
      int lo = int16_t(r.cx), hi = int16_t(r.dx);
      if (lo > hi) std::swap(lo, hi);  // as real drivers do
      // A position the new range cuts off moves onto its border, and that move counts as motion:
      // a program adding up the mickeys and clamping to the same range stays where the driver is.
      if (r.ax == 0x0007) {
        minX_ = lo;
        maxX_ = hi;
      } else {
        minY_ = lo;
        maxY_ = hi;
      }
      moveTo(clampX(x_), clampY(y_));
      return true;
    }
    case 0x0009:  // graphics cursor: BX, CX hot spot, ES:DX the 32 words of the planes
      hotX_ = int16_t(r.bx);
      hotY_ = int16_t(r.cx);
      if (r.planes) std::copy(r.planes, r.planes + 32, planes_.begin());
      return true;
    case 0x000B:  // motion counters since the last call: CX horizontal, DX vertical
      r.cx = uint16_t(saturate16(mickeyX_));
      r.dx = uint16_t(saturate16(mickeyY_));
      mickeyX_ = mickeyY_ = 0;
      return true;
    case 0x000C:  // the handler: CX call mask, ES:DX the routine
      mask_ = r.cx;
      handler_ = r.handler;
      return true;
    case 0x0014: {  // swap handlers: the previous mask and routine come back in CX and ES:DX
      uint16_t oldMask = mask_;
      MouseHandler oldHandler = handler_;
      mask_ = r.cx;
      handler_ = r.handler;
      r.cx = oldMask;
      r.handler = oldHandler;
      return true;
    }
    default:
      return false;
  }
}

void MouseDriver::pointerMoved(int x, int y) {
  if (!installed_) return;
  moveTo(clampX(x), clampY(y));
}

void MouseDriver::moveTo(int nx, int ny) {
  if (nx == x_ && ny == y_) return;
  mickeyX_ += nx - x_;
  mickeyY_ += ny - y_;
  rawX_ += nx - x_;
  rawY_ += ny - y_;
  x_ = nx;
  y_ = ny;
  pending_ |= MouseMoved;
}

void MouseDriver::buttonChanged(int button, bool down) {
  if (!installed_ || button < 0 || button > 1) return;
  uint16_t bit = uint16_t(1u << button);
  if (bool(buttons_ & bit) == down) return;
  if (down) {
    buttons_ |= bit;
    ++pressCount_[button];
    pressX_[button] = x_;
    pressY_[button] = y_;
    pending_ |= button == 0 ? LeftPressed : RightPressed;
  } else {
    buttons_ &= uint16_t(~bit);
    ++releaseCount_[button];
    releaseX_[button] = x_;
    releaseY_[button] = y_;
    pending_ |= button == 0 ? LeftReleased : RightReleased;
  }
}

// The handler runs like an interrupt: never inside itself, and with the events it asked for.
void MouseDriver::deliverEvents() {
  if (inHandler_ || !pending_) return;
  uint16_t events = pending_ & mask_;
  pending_ = 0;
  if (!handler_ || !events) return;
  MouseEvent e;
  e.events = events;
  e.buttons = buttons_;
  e.x = int16_t(x_);
  e.y = int16_t(y_);
  e.mickeyX = saturate16(rawX_);
  e.mickeyY = saturate16(rawY_);
  inHandler_ = true;
  handler_(e);
  inHandler_ = false;
}

}  // namespace pc
