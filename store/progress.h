// The progress and abort hooks of long operations. Readers, writers and image operations call
// these four functions; what they show (the progress bar) and how Esc is noticed are installed
// as hooks by the display start-up. Until then both hooks do nothing and progressStep never
// asks for an abort. They live this low so that the file formats and the operations share them.
#pragma once
#include <cstdint>

struct ProgressHooks {
  void (*start)(int32_t total) = nullptr;
  bool (*step)(int32_t steps) = nullptr;  // true: abort the run
  void (*end)() = nullptr;
  bool (*takeAbort)() = nullptr;
};

// Installs the hooks (a null member keeps the do-nothing default); returns the previous set.
ProgressHooks installProgressHooks(const ProgressHooks& hooks);

void progressStart(int32_t total);
bool progressStep(int32_t steps);
void progressEnd();
bool takeAbort();
