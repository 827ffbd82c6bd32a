// Reading programs out of the process file: loading it into its text list and finding a
// program's name line.
#include "programs/process_file.h"

#include <cctype>
#include <cstring>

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

TextList* loadProcessFile(const char* path) {
  TextList* list = createTextList(ProcessFileSize, "process");
  if (list && path && loadTextList(list, path)) {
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
