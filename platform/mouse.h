// The mouse driver of the emulated PC (INT 33h): reset with the button count, position and
// buttons, press/release counters, motion counters in mickeys, range, a stored cursor shape and
// the motion handler. The driver's own cursor is never drawn; the program draws its own.
#pragma once
#include <array>
#include <cstdint>

namespace pc {

class Machine;

// What the driver hands its handler, as the registers of a real driver's far call would:
// AX = the events that happened (the bits of MouseEvents), BX buttons, CX/DX position, SI/DI the
// raw mickey counts.
struct MouseEvent {
  uint16_t events = 0;
  uint16_t buttons = 0;
  int16_t x = 0, y = 0;
  int16_t mickeyX = 0, mickeyY = 0;
};
using MouseHandler = void (*)(const MouseEvent&);

// The call-mask bits of functions 000Ch and 0014h.
enum MouseEvents : uint16_t {
  MouseMoved = 0x01,
  LeftPressed = 0x02,
  LeftReleased = 0x04,
  RightPressed = 0x08,
  RightReleased = 0x10,
};

// The registers of one INT 33h call. `planes` is ES:DX of function 0009h (32 words: the AND
// plane, then the XOR plane); `handler` is ES:DX of functions 000Ch and 0014h (and what 0014h
// gives back).
struct MouseRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  const uint16_t* planes = nullptr;
  MouseHandler handler = nullptr;
};

class MouseDriver {
 public:
  explicit MouseDriver(Machine& machine);

  // INT 33h. Returns false for a function the driver does not offer (registers unchanged).
  // Function 0003h is the program's poll: the machine first takes the host's input.
  bool int33(MouseRegs& r);

  // Tests: a machine without a mouse driver (the reset then answers AX = 0).
  void setInstalled(bool installed) { installed_ = installed; }
  bool installed() const { return installed_; }

  // ---- Host notifications: the only way the host reaches the mouse. ----
  // The pointer is at (x, y) in screen pixels of the emulated mode. The driver's position moves
  // there (clamped to the range) and the difference is counted as mickeys.
  void pointerMoved(int x, int y);
  // Button 0 left, 1 right.
  void buttonChanged(int button, bool down);
  // Runs the handler for the events gathered since the last delivery (when its mask selects
  // any). The machine calls it at every poll, wait and key check.
  void deliverEvents();
  // ---- end of the host notifications ----

  // For frontends and tests.
  int x() const { return x_; }
  int y() const { return y_; }
  uint16_t buttons() const { return buttons_; }
  int visibleCounter() const { return visible_; }  // functions 0001h/0002h: 0 shown, below 0 hidden
  const std::array<uint16_t, 32>& shapePlanes() const { return planes_; }
  int hotSpotX() const { return hotX_; }
  int hotSpotY() const { return hotY_; }

 private:
  void reset();
  void moveTo(int x, int y);  // moves the position, counting mickeys
  int clampX(int v) const { return v < minX_ ? minX_ : v > maxX_ ? maxX_ : v; }
  int clampY(int v) const { return v < minY_ ? minY_ : v > maxY_ ? maxY_ : v; }

  Machine& machine_;
  bool installed_ = true;
  int x_ = 0, y_ = 0;  // the driver's position
  int minX_ = 0, maxX_ = 639, minY_ = 0, maxY_ = 479;
  int32_t mickeyX_ = 0, mickeyY_ = 0;  // since the last read of function 000Bh
  int32_t rawX_ = 0, rawY_ = 0;        // running totals, as SI/DI of the handler call
  uint16_t buttons_ = 0;               // bit 0 left, bit 1 right
  uint16_t pressCount_[2] = {0, 0}, releaseCount_[2] = {0, 0};
  int pressX_[2] = {0, 0}, pressY_[2] = {0, 0}, releaseX_[2] = {0, 0}, releaseY_[2] = {0, 0};
  int visible_ = -1;
  std::array<uint16_t, 32> planes_{};
  int hotX_ = 0, hotY_ = 0;
  uint16_t mask_ = 0;
  MouseHandler handler_ = nullptr;
  uint16_t pending_ = 0;  // events not yet handed to the handler
  bool inHandler_ = false;
};

}  // namespace pc
