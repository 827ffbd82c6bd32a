// "Load" and "Save": the interactive paths through the file selector and its two actions, and
// the replay of program lines by path. Saving goes through writers that keep the old file until
// the new one is complete, so a refused or failed save never costs the user a file.
#include "core/load_save.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/board.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "display/input.h"
#include "formats/image_files.h"
#include "formats/save_settings.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

void (*programLineHook)(const char* line) = nullptr;

namespace {

void box(const char* title, const char* line1, const char* line2, const char* line3 = nullptr) {
  const char* lines[4] = {line1, line2, line3, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

void record(const char* command, const char* path) {
  if (!recordingOn || !programLineHook) return;
  std::string line = std::string(" ") + command + " " + path;
  programLineHook(line.c_str());
}

void copyText(char* out, int size, const char* text) {
  if (!text) text = "";
  const size_t n = std::min(std::strlen(text), size_t(size - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The working box that stays up while a writer runs.
void showSavingBox(const char* path) {
  setCursorShape(ShapeEggTimer);
  const char* lines[] = {"Now saving image", path, nullptr};
  messageBox("Save image", lines, nullptr, 0, StandingBox);
}

void closeSavingBox() {
  messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox);
  setCursorShape(ShapeArrow);
}

// Runs a writer. True on success; false on failure or abort, with errorCode saying which.
bool writeWith(int format, Image* image, const char* path) {
  errorCode = 0;
  const int ok = SaveFormats[format].writer(image, path);
  // The writers report an abort with Esc as done (nothing written): not a save.
  if (ok && errorCode == ErrAborted) return false;
  if (!ok && errorCode == 0) errorCode = ErrFileWrite;
  return ok != 0;
}

void drawNewImage(Image* image) {
  eraseOverlays();
  currentWindow = windowRect(image);
  if (!drawBoardImage(image)) showDisplayError();
  drawOverlays();
}

// The directory part of a selector path: the current directory and a backslash unless it is a
// drive root.
bool directoryPrefix(std::string& out) {
  if (!currentDosDirectory(out)) return false;
  if (!isDriveRoot(out.c_str())) out += '\\';
  return true;
}

}  // namespace

int loadCallback(CommandEntry&, TextList* listing, char*, char* path, unsigned) {
  if (!listing) return 0;
  std::string prefix;
  directoryPrefix(prefix);
  startPlacement(currentImage);
  const int total = int(listing->lineCount);
  for (int n = 1; n <= total; ++n) {
    if (!gotoLine(listing, unsigned(n)) || !(listing->currentAttributes & LineTagged)) continue;
    if (listing->currentAttributes & (ListingDirectory | ListingParent)) continue;
    char name[16] = {};
    readLine(listing, name, 12, 0, ReadTerminate);
    name[12] = '\0';
    for (char* p = name; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    size_t len = std::strlen(name);
    while (len && name[len - 1] == ' ') name[--len] = '\0';
    const std::string full = prefix + name;
    if (!pathFits(full.c_str(), "Error loading image")) continue;
    copyText(path, WorkingPathSize, full.c_str());
    if (!roomForImage()) break;
    Image* image = loadImage(path);
    progressEnd();
    if (!image) continue;  // the current image stays current
    placeImage(image);
    addImage(image, path);
    drawNewImage(image);
    record("Load", path);
  }
  showNameField();
  showSizeField();
  if (histogramRedrawHook) histogramRedrawHook();
  imageModified = false;
  return 1;
}

int16_t loadCommand(CommandEntry& entry, int source) {
  if (!roomForImage()) return NothingChanged;
  helpTopic = "Load";
  int16_t result = NothingChanged;
  if (source != SourceReplay) {
    copyText(workingPath, WorkingPathSize, currentImageName());
    if (runFileSelector(entry, workingPath, 9, 11, loadCallback, loadDirectory, SelectLoadImage, 0))
      result = BoardRedrawn;
  } else {
    // loadImage refuses a path too long for the working path, so the copy is never cut.
    Image* image = loadImage(entry.argText);
    if (image) {
      copyText(workingPath, WorkingPathSize, entry.argText);
      image->x = board.scrollX;
      image->y = board.scrollY;
      addImage(image, workingPath);
      showNameField();
      showSizeField();
      drawNewImage(image);
      if (histogramRedrawHook) histogramRedrawHook();
      imageModified = false;
    }
    result = BoardRedrawn;
  }
  setCursorShape(ShapeArrow);
  return result;
}

int saveCallback(CommandEntry&, TextList*, char* nameBuffer, char* path, unsigned flags) {
  Image* image = currentImage;
  if (!image) return 0;
  const int format = selectedFormat >= 0 && selectedFormat < SaveFormatCount ? int(selectedFormat) : int(SaveTiff);
  if (image->type == Grey && format == SaveBmp) {
    box("Cannot save", "greyscale images", "in BMP format");
    return 0;
  }
  if ((image->type == GreyOverlay || image->type == ColourOverlay) && format != SaveTga && format != SaveIco &&
      format != SavePng) {
    box("Overlay images", "only save under", "TGA or ICO formats");
    return 0;
  }
  const char* extension = SaveFormats[format].extension;
  std::string full;
  if (!fileFromTypedName(nameBuffer, extension, saveDirectory, full)) {
    // No name typed: a file called only ".tif" would be no one's choice.
    box("Save", "Image has invalid name :", full.c_str());
    return 0;
  }
  if (!pathFits(full.c_str(), "Error saving image")) return 0;
  copyText(path, WorkingPathSize, full.c_str());
  if ((flags & SelectAskOverwrite) && pc::machine().dos().exists(path)) {
    helpTopic = "Overwrite";
    if (!confirmBox("Save", "Overwrite existing", "file ?", 0)) return 0;
  }
  showSavingBox(path);
  const bool ok = writeWith(format, image, path);
  closeSavingBox();
  if (!ok) {
    if (errorCode != ErrAborted) box("Error saving image", path, errorMessage(errorCode));
    return 0;
  }
  record("Save", path);
  return 1;
}

int16_t saveCommand(CommandEntry& entry, int source) {
  helpTopic = "Save";
  Image* image = currentImage;
  const int type = image ? image->type : 0;
  tiffCompression = tiffCompressionFor(type, entry.params[0], entry.params[2]);
  jpegQuality = entry.params[1];
  if (!image) return NothingChanged;
  if (source != SourceReplay) {
    copyText(workingPath, WorkingPathSize, currentImageName());
    const unsigned flags = SelectSaveImage | (entry.params[3] ? 0u : unsigned(SelectAskOverwrite));
    if (runFileSelector(entry, workingPath, 9, 11, saveCallback, saveDirectory, flags, type)) {
      imageModified = false;
      if (imageList[0].image == image) copyText(imageList[0].path, ImagePathSize, workingPath);
      showNameField();
    }
    return NothingChanged;
  }
  const char* target = entry.argText && *entry.argText ? entry.argText : currentImageName();
  if (!pathFits(target, "Error saving image")) return NothingChanged;
  copyText(workingPath, WorkingPathSize, target);
  showSavingBox(workingPath);
  const int format = replaySaveFormat(workingPath, type);
  bool ok = false;
  if (format >= 0) ok = writeWith(format, image, workingPath);
  closeSavingBox();
  if (format == SaveNoFormat) {
    box("Save", "Image has invalid name :", workingPath);
  } else if (format == SaveGifRefused) {
    box("Save", "Images cannot be saved", "in GIF format");
  } else if (!ok && errorCode != ErrAborted) {
    // A failed write from a program is reported too: a batch run must not look successful.
    box("Error saving image", workingPath, errorMessage(errorCode));
  }
  return NothingChanged;
}
