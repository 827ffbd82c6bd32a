// The core's side of the help viewer and the screen-save: what they need from the start-up, the
// command table and the image list, handed to them here so that they stay below the core.
#include "core/help_hooks.h"

#include "core/batch.h"
#include "core/command_table.h"
#include "core/execute.h"
#include "core/file_commands.h"
#include "core/image_list.h"
#include "core/menu_bar.h"
#include "core/startup.h"
#include "store/image.h"
#include "text/editor.h"
#include "text/help_viewer.h"
#include "text/screen_save.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

namespace {

void helpOnTopicInForce() { showHelp(helpTopic); }
void helpOnTopic(const char* topic) { showHelp(topic ? topic : helpTopic); }

// The help file in the editor at its current line, as an in-house user amends it; true when
// the text was changed.
bool editHelpText(TextList& text) {
  const bool before = text.listFlags & ListModified;
  text.listFlags &= uint16_t(~ListModified);
  editText(&text, "Editing keys", 5, 10, 61, 12, 1024, 0);
  const bool changed = text.listFlags & ListModified;
  if (before) text.listFlags |= ListModified;
  return changed;
}

// The grab enters the list as the current image, at the board's origin, under a "grab" name.
bool enterGrab(Image* image) {
  char name[ImagePathSize];
  if (!generateName(PrefixGrab, name)) return false;
  addImage(image, name);
  return true;
}

}  // namespace

void installHelpAndScreenSave() {
  helpFilePath = programPath + ".hlp";
  helpEditingAllowed = inHouse;
  showHelpHook = helpOnTopicInForce;
  textBoxHelpHook = helpOnTopicInForce;
  listHelpOpener = helpOnTopic;
  helpEditHook = editHelpText;
  // "/u" items may run programs, as the program chooser does.
  installInterpreterHooks();

  CommandEntry* row = findCommand("Screen-save");
  screenSaveParameters = row ? row->params : nullptr;
  screenSaveInHouse = inHouse;
  grabRoomHook = roomForImage;
  enterGrabHook = enterGrab;
  freeQuitImagesHook = releaseGrabbedScreen;
  addIdleHook(checkScreenSave);
}
