// The toolkit's one wait for input: a key or a click, with the idle work (screen-save timer,
// clocks) run while nothing happens. Every box, list and field of the toolkit waits here.
#pragma once
#include <cstdint>

#include "display/input.h"  // EscKey, also the answer of a wait without possible input

// The event code of a mouse click; the button is in `mouseButton` (display/input.h).
constexpr int ClickEvent = 250;

// Waits for the next event: ClickEvent when a button went down (the click stays in
// `mouseButton` until the next waitEvent or consumeClick), otherwise the key code of readKey.
// A click handed out by an earlier call is forgotten first; a button still held does not click
// again.
int waitEvent();

// The idle work: functions run on every pass of waitEvent while no input waits (and by the main
// loop between its polls). A hook is registered once; at most 8.
using IdleHook = void (*)();
bool addIdleHook(IdleHook hook);
void removeIdleHook(IdleHook hook);
// Runs every registered hook once; re-entry from a hook does nothing.
void runIdleWork();
