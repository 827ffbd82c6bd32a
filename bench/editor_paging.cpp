// The text editor paging through a 3000-line text in the 640 x 480 palette mode: one PgDn or PgUp
// with the window redrawn (target: under 16 ms a key).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "display/input.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/machine.h"
#include "text/editor.h"
#include "ui/text_list.h"

namespace {

pc::HostOptions headless() {
  pc::HostOptions o;
  o.headless = true;
  return o;
}

void editorPaging(benchmark::State& state) {
  pc::MachineScope scope(headless());
  vesaVersion = 0;
  if (setScreenMode(1, 14, 0, nullptr, 0) == 0) {
    state.SkipWithError("no screen mode");
    return;
  }
  setFontHeight(14);
  setTextGrid();
  TextList* list = createTextList(0xFFFE, "text");
  for (int i = 1; i <= 3000; ++i) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, " Line %d of the program text", i);
    if (!appendLine(list, line, n, 0)) break;
  }
  firstLine(list);
  // The editor of "Program" > Edit: 57 columns by 25 rows at (50, 50).
  Editor* editor = openEditor(list, 4, 7, 57, 25, 60, nullptr, EditNoBorder | EditNoBackground);
  if (!editor) {
    state.SkipWithError("no editor");
    destroyTextList(list);
    return;
  }
  bool down = true;
  for (auto _ : state) {
    // One key; the run ends at once as no more input can arrive.
    runEditor(editor, down ? KeyPgDn : KeyPgUp);
    if (editor->cursorLine >= list->lineCount) down = false;
    if (editor->cursorLine <= 1) down = true;
  }
  closeEditor(editor);
  destroyTextList(list);
}
BENCHMARK(editorPaging)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
