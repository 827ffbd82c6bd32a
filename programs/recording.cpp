// Program recording and the "Program" command: the recording list, storing a recording at the
// top of the process file, editing that file in the editor frame and choosing a program to run.
// The process file on disk changes only when a program is stored or an edit ends with "OK".
#include "programs/recording.h"

#include <cstdio>
#include <cstring>

#include "display/screen_modes.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "programs/interpreter.h"
#include "programs/process_file.h"
#include "ui/list_chooser.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

std::string processFilePath;
bool* recordingFlag = nullptr;
unsigned currentProgramLine = 1;
TextList* recordingList = nullptr;

namespace {

// Room to grow by when the process file is edited.
constexpr unsigned EditSpare = 8000;

enum ProgramStep : int16_t { StepEdit = 0, StepRecord = 1, StepStore = 2 };

bool recording() { return recordingFlag && *recordingFlag; }
void setRecording(bool on) {
  if (recordingFlag) *recordingFlag = on;
}

void box(const char* title, const char* a, const char* b) {
  const char* lines[] = {a, b, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// Writes the list to `path` through a scratch file, so a failed write keeps the old file. The
// empty line that loading appends is not written back.
bool saveProcessFile(TextList* list, const std::string& path) {
  pc::DosServices& dos = pc::machine().dos();
  std::string scratch = path;
  const size_t dot = scratch.find_last_of('.');
  const size_t slash = scratch.find_last_of("/\\:");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) scratch.erase(dot);
  scratch += ".$$$";
  const int h = dos.create(scratch);
  if (h < 0) return false;
  unsigned count = list->lineCount;
  if (count && lastLine(list) && list->currentLength == 0) --count;
  bool ok = true;
  unsigned n = 0;
  for (bool more = firstLine(list); more && ok && n < count; more = nextLine(list), ++n) {
    char text[kMaxLineLength];
    const int len = readLine(list, text, kMaxLineLength, 0, 0);
    ok = dos.write(h, text, uint32_t(len)) == len && dos.write(h, "\r\n", 2) == 2;
  }
  ok = dos.close(h) && ok;
  if (ok && dos.exists(path)) ok = dos.remove(path);
  if (ok) ok = dos.rename(scratch, path);
  if (!ok) {
    dos.remove(scratch);
    return false;
  }
  setListFlags(list, ListModified, false);
  return true;
}

void saveFailed() { box("Process", "Error saving process file", processFilePath.c_str()); }

void startRecording(CommandEntry& entry) {
  if (recording()) {
    box("Program", "Already in", "recording mode");
    return;
  }
  if (!recordingList) recordingList = createTextList(RecordingListSize, "recording");
  if (!recordingList) {
    box("Program", "Unable to create", "recording list");
    return;
  }
  noticeBox("Program", "start of", "recording mode", 0);
  setRecording(true);
  entry.params[0] = StepStore;
}

void stopAndStore(CommandEntry& entry) {
  if (!recordingList) {
    // Said rather than doing nothing: the dialog offers this step before any recording.
    box("Program", "Not in", "recording mode");
    return;
  }
  setRecording(false);
  const char* lines[] = {"Enter name for", "new program", nullptr};
  char name[ProgramNameLength + 1] = {};
  if (!askTextBox("Program", lines, name, ProgramNameLength, 0)) return;
  // A name line is one that does not begin with a blank: an empty name would name nothing.
  const char* start = name;
  while (*start == ' ') ++start;
  size_t length = std::strlen(start);
  while (length && start[length - 1] == ' ') --length;
  if (!length) return;

  const bool movedOut = (recordingList->listFlags & ListMovedOut) != 0;
  if (movedOut && !moveInTextList(recordingList)) return;
  const unsigned spare = unsigned(recordingList->usedBytes) + 8u * recordingList->lineCount + 64;
  TextList* file = loadProcessFile(processFilePath.c_str(), spare);
  if (!file) {
    moveOutTextList(recordingList);
    return;
  }
  firstLine(file);
  if (!insertFirstLine(file, start, int(length), 0)) {
    box("Record", "Record list full", "0 lines stored");
    destroyTextList(file);
    moveOutTextList(recordingList);
    return;
  }
  unsigned stored = 0;
  for (bool more = firstLine(recordingList); more; more = nextLine(recordingList)) {
    char text[kMaxLineLength];
    const int n = readLine(recordingList, text, kMaxLineLength, 0, 0);
    if (!appendLine(file, text, n, 0)) {
      char count[32];
      std::snprintf(count, sizeof count, "%u lines stored", stored);
      box("Record", "Record list full", count);
      break;
    }
    ++stored;
  }
  destroyTextList(recordingList);
  if (!saveProcessFile(file, processFilePath)) saveFailed();
  destroyTextList(file);
  currentProgramLine = 1;
  entry.params[0] = StepEdit;
}

// A missing process file is edited as an empty text, and "OK" creates it: otherwise a fresh
// installation could never get one, since storing a recording needs the file to exist.
TextList* processFileForEditing() {
  if (pc::machine().dos().exists(processFilePath)) return loadProcessFile(processFilePath.c_str(), EditSpare);
  TextList* file = createTextList(ProcessFileSize + EditSpare, "process");
  if (!file || !appendLine(file, "", 0, 0)) {
    destroyTextList(file);
    box("Program", "No memory for", "process file");
    return nullptr;
  }
  setListFlags(file, ListModified, false);
  firstLine(file);
  return file;
}

void editProgramFile() {
  TextList* file = processFileForEditing();
  if (!file) return;
  std::snprintf(file->name, sizeof file->name, "%s", "Edit program text");
  int x, y, width, height;
  programEditWindow(displayGeometry.width, x, y, width, height);
  gotoLine(file, currentProgramLine);
  if (editInFrame(file, "no-help", x, y, width, height, 60, 0) && (file->listFlags & ListModified))
    if (!saveProcessFile(file, processFilePath)) saveFailed();
  destroyTextList(file);
}

void chooseAndRun() {
  TextList* file = loadProcessFile(processFilePath.c_str());
  if (!file) return;
  if (file->lineCount < 2) {
    box("Program", "Empty file - use", "right button to edit");
    destroyTextList(file);
    return;
  }
  std::snprintf(file->name, sizeof file->name, "%s", "Choose program");
  const int line = chooseFromList(file, 6, 10, ViewSkipBlank);
  if (line > 0 && gotoLine(file, unsigned(line)) && isProgramNameLine(file)) {
    currentProgramLine = unsigned(line);
    runProgram(file);
  }
  destroyTextList(file);
}

}  // namespace

void recordCommand(const CommandEntry& entry) {
  char line[96];
  std::snprintf(line, sizeof line, " %s  %d %d %d %d", entry.name, entry.params[0], entry.params[1],
                entry.params[2], entry.params[3]);
  recordProgramLine(line);
}

void recordProgramLine(const char* line) {
  if (!recordingList || !line) return;
  if ((recordingList->listFlags & ListMovedOut) && !moveInTextList(recordingList)) return;
  lastLine(recordingList);
  if (!appendLine(recordingList, line, int(std::strlen(line)), 0)) {
    char count[32];
    std::snprintf(count, sizeof count, "%u lines stored", unsigned(recordingList->lineCount));
    box("Record", "Record list full", count);
  }
  moveOutTextList(recordingList);
}

int16_t programCommand(CommandEntry& entry, int source) {
  if (source == SourceRight) {
    switch (entry.params[0]) {
      case StepEdit: editProgramFile(); break;
      case StepRecord: startRecording(entry); break;
      case StepStore: stopAndStore(entry); break;
      default: break;
    }
    return NothingChanged;
  }
  chooseAndRun();
  return NothingChanged;
}

void programEditWindow(int screenWidth, int& x, int& y, int& width, int& height) {
  const bool wide = screenWidth >= 800;
  x = wide ? 100 : 50;
  y = wide ? 100 : 50;
  width = wide ? 500 : 450;
  height = wide ? 400 : 350;
}
