// Reading programs out of the process file: loading it into its text list and finding a
// program's name line.
#include "programs/process_file.h"

#include <cctype>
#include <cstring>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "text/editor.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

// The current line, at most ProgramLineLength characters, terminated; its length.
int currentText(TextList* list, char (&buffer)[ProgramLineLength + 1]) {
  const int n = readLine(list, buffer, ProgramLineLength, 0, ReadTerminate);
  buffer[n] = '\0';
  return n;
}

bool sameName(const char* line, const char* name) {
  size_t a = std::strlen(line), b = std::strlen(name);
  while (a && line[a - 1] == ' ') --a;
  while (b && name[b - 1] == ' ') --b;
  if (a != b) return false;
  for (size_t i = 0; i < a; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

}  // namespace

// A NUL byte is no text: such a file is not a process file, whatever else it holds.
bool holdsNul(const char* path) {
  pc::DosServices& dos = pc::machine().dos();
  const int h = dos.open(path, pc::OpenRead);
  if (h < 0) return false;
  char chunk[4096];
  bool nul = false;
  for (int32_t got; !nul && (got = dos.read(h, chunk, sizeof chunk)) > 0;) nul = std::memchr(chunk, 0, size_t(got)) != nullptr;
  dos.close(h);
  return nul;
}

TextList* loadProcessFile(const char* path, unsigned spare) {
  const unsigned size = path ? textListSizeFor(path, ProcessFileSize, spare) : 0;
  TextList* list = size ? createTextList(size, "process") : nullptr;
  if (list && !holdsNul(path) && loadTextFile(list, path) > 0) {
    setListFlags(list, ListModified, false);
    firstLine(list);
    return list;
  }
  destroyTextList(list);
  const char* lines[] = {"Error loading process file", path ? path : "", nullptr};
  messageBox("Process", lines, okButtons, 0, 0);
  return nullptr;
}

bool isProgramNameLine(TextList* list) {
  char text[ProgramLineLength + 1];
  return currentText(list, text) > 0 && text[0] != ' ';
}

bool findProgram(TextList* list, const char* name) {
  if (!list || list->lineCount == 0) return false;
  const unsigned start = list->currentLine;
  const bool any = !name || !*name;
  char text[ProgramLineLength + 1];
  for (bool more = firstLine(list); more; more = nextLine(list)) {
    if (currentText(list, text) > 0 && text[0] != ' ' && (any || sameName(text, name))) return true;
  }
  gotoLine(list, start);
  return false;
}
