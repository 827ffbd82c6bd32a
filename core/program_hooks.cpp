// What the program recorder, the editor and the list dialogs need from the application: the
// process file's name, the recording hooks of command execution and of Load and Save, the
// interpreter's hooks, the help topic slot and the menu-bar strip. Installed at desktop set-up.
#include "core/program_hooks.h"

#include "core/batch.h"
#include "core/board.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/load_save.h"
#include "core/startup.h"
#include "programs/recording.h"
#include "text/editor.h"
#include "ui/list_chooser.h"

namespace {

bool onMenuStrip(int x, int y) {
  return desktop.built && y >= 0 && y < desktop.menuBar.y + desktop.menuBar.height && x >= 0;
}

}  // namespace

void installProgramHooks() {
  processFilePath = programPath + ".pro";
  recordingFlag = &recordingOn;
  recordCommandHook = recordCommand;
  programLineHook = recordProgramLine;
  installInterpreterHooks();
  attachEditorToFrame();
  helpTopicSlot = &helpTopic;
  editorHelpHook = openHelpOn;
  pointerOnMenuStrip = onMenuStrip;
}
