// Dispatch of the progress hooks; the defaults do nothing and never abort.
#include "store/progress.h"

namespace {
ProgressHooks hooks;
}

ProgressHooks installProgressHooks(const ProgressHooks& next) {
  ProgressHooks previous = hooks;
  hooks = next;
  return previous;
}

void progressStart(int32_t total) {
  if (hooks.start) hooks.start(total);
}

bool progressStep(int32_t steps) { return hooks.step ? hooks.step(steps) : false; }

void progressEnd() {
  if (hooks.end) hooks.end();
}

bool takeAbort() { return hooks.takeAbort ? hooks.takeAbort() : false; }
