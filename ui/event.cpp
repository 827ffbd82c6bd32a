// waitEvent and the idle hooks: the toolkit's single place that waits for the user, so that the
// screen-save timer and the clocks keep running under every box, list and field.
#include "ui/event.h"

#include "display/input.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace {

constexpr int kMaxIdleHooks = 8;
IdleHook idleHooks[kMaxIdleHooks] = {};
bool idleRunning = false;
bool clickHandedOut = false;

}  // namespace

bool addIdleHook(IdleHook hook) {
  if (!hook) return false;
  for (IdleHook h : idleHooks)
    if (h == hook) return true;
  for (IdleHook& h : idleHooks)
    if (!h) {
      h = hook;
      return true;
    }
  return false;
}

void removeIdleHook(IdleHook hook) {
  for (IdleHook& h : idleHooks)
    if (h == hook) h = nullptr;
}

void runIdleWork() {
  // A hook that shows a box waits here again; its own idle work must not run inside itself.
  if (idleRunning) return;
  idleRunning = true;
  for (IdleHook h : idleHooks)
    if (h) h();
  idleRunning = false;
}

int waitEvent() {
  // The click of the last answer has been handled by now; forgetting only it (not buttonState)
  // means a button still held does not click again.
  if (clickHandedOut) mouseButton = 0;
  clickHandedOut = false;
  for (;;) {
    pollMouse();
    if (mouseButton) {
      clickHandedOut = true;
      return ClickEvent;
    }
    if (keyWaiting()) return readKey();
    runIdleWork();
    pc::Machine& m = pc::machine();
    if (!m.inputCanArrive()) return EscKey;
    // A real clock would spin the host's processor; the virtual one has advanced at the poll.
    if (!m.clock().isVirtual()) m.waitMs(1);
  }
}
