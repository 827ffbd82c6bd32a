// The progress bar of long commands: a panel left of the board that fills in colour 29 as the
// run advances; Esc, read by the bar's key hook, aborts the run.
#pragma once

// Installs the bar and key hooks of the operation framework (after the display has started).
void installProgressBarHooks();
