// The help viewer: finds a topic in the help file by its first word, reads its item (kind token,
// options, body) and shows it, following buttons, picks and redirections from topic to topic
// until the user closes it. Every failure is a "Help" box and ends the viewer.
#include "text/help_viewer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "formats/image_files.h"
#include "platform/machine.h"
#include "programs/interpreter.h"
#include "store/image.h"
#include "store/progress.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

std::string helpFilePath;
bool helpEditingAllowed = false;
HelpEditHook helpEditHook = nullptr;

namespace {

bool viewerOpen = false;

// Kinds of items, by their token in the topic line.
enum ItemKind : char { KindNone = 0, KindPickList = 'm', KindIndirect = 'i', KindWindow = 'w', KindAction = 'u' };

struct HelpItem {
  char kind = KindNone;
  bool noIndex = false;  // "/ni": the window has no "Index" button
  std::string title;     // the topic line without its key and tokens
  TextList* body = nullptr;
};

// A chain of redirections longer than this is a loop through several topics.
constexpr int kMaxRedirections = 32;

void helpBox(const char* a, const char* b, const char* c) {
  const char* lines[] = {a, b, c, nullptr};
  messageBox("Help", lines, okButtons, 0, 0);
}

// The first HelpKeySize characters of a text, trailing blanks removed.
std::string topicKey(const char* text, int length) {
  if (length > HelpKeySize) length = HelpKeySize;
  if (length < 0) length = 0;
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string(text, size_t(length));
}

std::string currentLineKey(TextList* list) {
  if (!list->currentNode) return std::string();
  return topicKey(list->currentText, list->currentLength);
}

// A topic line: its first word at column 0 followed by a blank or the line's end, case ignored.
unsigned findTopic(TextList* text, const std::string& key) {
  if (key.empty()) return 0;
  return findLine(text, key.c_str(), FindNoCase | FindFromFirst | FindStartsWith | FindWholeWord);
}

// Takes every occurrence of a token out of the header; true when there was one.
bool takeToken(std::string& header, const char* token) {
  bool found = false;
  for (size_t at = header.find(token); at != std::string::npos; at = header.find(token)) {
    header.erase(at, std::strlen(token));
    found = true;
  }
  return found;
}

void freeItem(HelpItem& item) {
  if (item.body) destroyTextList(item.body);
  item = HelpItem{};
}

enum ReadResult { ItemRead, ItemNoKind, ItemTooLarge, ItemNoMemory };

// Reads the item whose topic line is the text's current line.
int readItem(TextList* text, HelpItem& item) {
  item = HelpItem{};
  std::string header(text->currentText, text->currentLength);
  // The kind tokens in the menu file's order: the first found counts, all leave the title.
  static const char* const kinds[] = {"/m", "/i", "/w", "/u"};
  for (const char* token : kinds)
    if (takeToken(header, token) && item.kind == KindNone) item.kind = token[1];
  item.noIndex = takeToken(header, "/ni");
  takeToken(header, "/nc");
  const bool stripLeading = takeToken(header, "/l");
  if (item.kind == KindNone) return ItemNoKind;
  size_t start = header.find(' ');
  start = start == std::string::npos ? header.size() : header.find_first_not_of(' ', start);
  if (start == std::string::npos) start = header.size();
  size_t end = header.find_last_not_of(' ');
  item.title = end == std::string::npos || end < start ? std::string() : header.substr(start, end - start + 1);

  item.body = createTextList(HelpItemSize, currentLineKey(text).c_str());
  if (!item.body) return ItemNoMemory;
  if (!copyIndentedLines(text, item.body, stripLeading)) {
    freeItem(item);
    return ItemTooLarge;
  }
  firstLine(item.body);
  return ItemRead;
}

void waitButtonsReleased() {
  while (buttonState != 0 && pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

// ---- Pick list ----

// The chosen line's key, or empty when the list was closed.
std::string runPickList(HelpItem& item) {
  TextList* body = item.body;
  int longest = 0;
  for (bool more = firstLine(body); more; more = nextLine(body))
    if (body->currentLength > longest) longest = body->currentLength;
  if (body->lineCount == 0) return std::string();
  int width = longest + 5;
  if (width > textColumns - 2) width = textColumns - 2;
  const int rows = body->lineCount < 12 ? body->lineCount : 12;
  const int column = (textColumns - width) / 2;
  int row = (textRows - rows) / 2;
  if (row < 1) row = 1;
  std::snprintf(body->name, sizeof body->name, "%s", item.title.empty() ? "Help" : item.title.c_str());
  setListPlacement(column, row + 1, width, rows);
  ListView* view = createListView(body, rows, width, ViewPlaced | ViewFreeCursor | ViewSearch | ViewSearchNoCase, 0);
  if (!view) return std::string();
  const int chosen = runListView(view);
  std::string next;
  if (chosen > 0 && gotoLine(body, unsigned(chosen))) next = currentLineKey(body);
  destroyListView(view);
  return next;
}

// ---- Topic window ----

// The words of a button line: separated by blanks, a phrase in double quotes counting as one.
std::vector<std::string> buttonWords(const std::string& line, int most) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && int(words.size()) < most) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      const size_t stop = close == std::string::npos ? line.size() : close;
      word = line.substr(i + 1, stop - i - 1);
      i = close == std::string::npos ? line.size() : close + 1;
    } else {
      const size_t stop = line.find(' ', i);
      word = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
      i = stop == std::string::npos ? line.size() : stop;
    }
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

std::string lineText(TextList* list) { return std::string(list->currentText, list->currentLength); }

struct ButtonPlace {
  int row = 0, column = 0, width = 0;
};

enum WindowAnswer { WindowClosed, WindowTopic, WindowEdit };

// Lays the buttons out in rows of `columns` cells: " label " with one blank between.
int placeButtons(const std::vector<std::string>& labels, int columns, std::vector<ButtonPlace>& places) {
  places.assign(labels.size(), ButtonPlace{});
  int row = 0, used = 0;
  std::vector<int> rowWidth(1, 0);
  for (size_t i = 0; i < labels.size(); ++i) {
    int w = int(labels[i].size()) + 2;
    if (w > columns) w = columns;
    if (used > 0 && used + 1 + w > columns) {
      ++row;
      used = 0;
      rowWidth.push_back(0);
    }
    places[i] = {row, used + (used > 0 ? 1 : 0), w};
    used = places[i].column + w;
    rowWidth[size_t(row)] = used;
  }
  // Each row centred.
  for (ButtonPlace& p : places) p.column += (columns - rowWidth[size_t(p.row)]) / 2;
  return row + 1;
}

void putCells(TextWindow* w, int row, int column, const std::string& text, int width, uint8_t attribute) {
  if (row < 0 || row >= w->rows) return;
  for (int k = 0; k < width && column + k < w->columns; ++k) {
    if (column + k < 0) continue;
    uint8_t* cell = w->cells + 2 * (row * w->columns + column + k);
    cell[0] = uint8_t(k < int(text.size()) ? text[size_t(k)] : ' ');
    cell[1] = attribute;
  }
}

int windowAnswer(HelpItem& item, std::string& next) {
  TextList* body = item.body;
  const int n = body->lineCount;
  std::string title, buttonLine;
  std::vector<std::string> text;
  int maxText = 25;
  if (textRows < 34) maxText = textRows - 8;
  if (maxText < 1) maxText = 1;
  int k = 1;
  for (bool more = firstLine(body); more; more = nextLine(body), ++k) {
    if (k == 1) title = lineText(body);
    else if (k == n && n >= 2) buttonLine = lineText(body);
    else if (int(text.size()) < maxText) text.push_back(lineText(body));
  }
  std::vector<std::string> labels;
  if (!item.noIndex) labels.push_back("Index");
  for (const std::string& word : buttonWords(buttonLine, item.noIndex ? 9 : 8)) labels.push_back(word);
  labels.push_back("OK");

  int columns = int(title.size()) + 4;
  for (const std::string& line : text)
    if (int(line.size()) + 2 > columns) columns = int(line.size()) + 2;
  int buttonRow = -1;
  for (const std::string& label : labels) buttonRow += int(label.size()) + 3;
  if (buttonRow + 2 > columns) columns = buttonRow + 2;
  // A double border takes two cells on each side of the grid.
  if (columns > textColumns - 4) columns = textColumns - 4;
  std::vector<ButtonPlace> places;
  int buttonRows = placeButtons(labels, columns, places);
  int rows = int(text.size()) + 1 + buttonRows;
  if (rows > textRows - 4) rows = textRows - 4;
  int row = (textRows - rows) / 2;
  if (row < 2) row = 2;
  const int column = (textColumns - columns) / 2;

  // Black on UI colour 4 with the current button reversed, as the other text windows: the 50h
  // style would put black on UI colour 2, which is nearly black itself.
  TextWindow* w = createTextWindow(row, column, columns, rows, WindowDoubleBorder | WindowSaveBackground | WindowStyle100);
  if (!w || !openTextWindow(w)) {
    if (w) closeTextWindow(w);
    helpBox("No memory", "for help item", body->name);
    return WindowClosed;
  }
  // The grid may have cut the window: the buttons go where it really is.
  buttonRows = placeButtons(labels, w->columns, places);
  rows = w->rows;
  drawWindowFrame(w);
  drawTitle(w, title.c_str(), TitleAbove);
  if (helpEditingAllowed) drawTitle(w, "Ctrl+E edits the help file", TitleBelow | TitleAtRight);
  for (int r = 0; r < int(text.size()) && r < rows; ++r) {
    w->cursorRow = int16_t(r);
    putRow(w, text[size_t(r)].c_str(), int(text[size_t(r)].size()));
  }
  const int firstButtonRow = rows - buttonRows;
  int current = 0;
  int answer = WindowClosed;
  waitButtonsReleased();
  for (bool done = false; !done;) {
    for (size_t i = 0; i < labels.size(); ++i)
      putCells(w, firstButtonRow + places[i].row, places[i].column, " " + labels[i], places[i].width,
               int(i) == current ? w->highlightAttribute : w->normalAttribute);
    refreshWindow(w);
    const int e = waitEvent();
    int chosen = -1;
    if (e == ClickEvent) {
      const int zone = windowHit(w);
      if (zone == 0) break;
      if (mouseButton & 2) {
        waitButtonsReleased();
        continue;
      }
      const int r = hitRow - firstButtonRow, cell = hitColumn - w->border;
      if (zone == 1 && r >= 0)
        for (size_t i = 0; i < places.size(); ++i)
          if (places[i].row == r && cell >= places[i].column && cell < places[i].column + places[i].width)
            chosen = int(i);
    } else if (e == KeyRight || e == KeyTab) {
      if (current < int(labels.size()) - 1) ++current;
    } else if (e == KeyLeft) {
      if (current > 0) --current;
    } else if (e == KeyEnter) {
      chosen = current;
    } else if (e == KeyEsc) {
      done = true;
    } else if (e == HelpEditKey) {
      // Without in-house editing the key is just not one of the window's.
      if (helpEditingAllowed) {
        answer = WindowEdit;
        done = true;
      }
    } else if (e > ' ' && e < 256) {
      for (size_t i = 0; i < labels.size() && chosen < 0; ++i)
        if (std::toupper(uint8_t(labels[i][0])) == std::toupper(e)) chosen = int(i);
    }
    if (chosen >= 0) {
      if (chosen != int(labels.size()) - 1) {
        next = labels[size_t(chosen)];
        answer = WindowTopic;
      }
      done = true;
    }
  }
  closeTextWindow(w);
  waitButtonsReleased();
  return answer;
}

// ---- The viewer loop ----

// Runs the viewer on the loaded help text; true when the text was changed by editing.
bool runViewer(TextList* text, std::string topic, const std::string& fallback) {
  bool changed = false;
  unsigned shownBefore = 0;
  int redirections = 0;
  for (;;) {
    unsigned line = findTopic(text, topic);
    bool fellBack = false;
    if (!line) {
      helpBox("Cannot find", "help topic", topic.c_str());
      line = findTopic(text, fallback);
      if (!line) {
        helpBox("Cannot find", "fall back topic", fallback.c_str());
        return changed;
      }
      topic = fallback;
      fellBack = true;
    }
    // A fall-back to the topic just shown is a way back, not a loop.
    if (!fellBack && (line == shownBefore || redirections > kMaxRedirections)) {
      helpBox(topic.c_str(), "is self-referencing", nullptr);
      return changed;
    }
    gotoLine(text, line);
    HelpItem item;
    switch (readItem(text, item)) {
      case ItemNoKind: helpBox("No flag in", "help item", topic.c_str()); return changed;
      case ItemTooLarge: helpBox("Help item", "too large :", topic.c_str()); return changed;
      case ItemNoMemory: helpBox("No memory", "for help item", topic.c_str()); return changed;
      default: break;
    }
    shownBefore = line;
    std::string next;
    bool again = false;
    switch (item.kind) {
      case KindPickList:
        redirections = 0;
        next = runPickList(item);
        break;
      case KindIndirect:
        ++redirections;
        firstLine(item.body);
        if (item.body->currentNode) next = currentLineKey(item.body);
        if (next.empty()) {
          freeItem(item);
          helpBox("Error in", "help item", topic.c_str());
          return changed;
        }
        break;
      case KindWindow: {
        redirections = 0;
        const int answer = windowAnswer(item, next);
        if (answer == WindowEdit) {
          gotoLine(text, line);
          if (!helpEditHook) {
            const char* lines[] = {"No memory", "for window", nullptr};
            messageBox("Edit", lines, okButtons, 0, 0);
          } else if (helpEditHook(*text)) {
            changed = true;
          }
          again = true;
        }
        break;
      }
      case KindAction:
        showHelpItemAction(item.body);
        break;
      default: break;
    }
    freeItem(item);
    if (again) {
      // The topic is shown again, perhaps at another line after editing.
      shownBefore = 0;
      continue;
    }
    if (next.empty()) return changed;
    topic = next;
  }
}

// ---- Pictures of "/u" items ----

// A name without a folder is one of the program's own files, beside the help file.
std::string picturePath(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  const size_t cut = helpFilePath.find_last_of("\\/:");
  return cut == std::string::npos ? name : helpFilePath.substr(0, cut + 1) + name;
}

void showPicture(const std::string& name) {
  Image* image = readImageFile(picturePath(name).c_str());
  // The reader's progress display goes, as after every load.
  progressEnd();
  if (!image) {
    helpBox("Unable to load image", name.c_str(), nullptr);
    return;
  }
  const int screenW = int(displayGeometry.width), screenH = int(displayGeometry.height);
  int w = image->width, h = image->height;
  if (w > screenW - 100) w = screenW - 100;
  if (h > screenH - 80) h = screenH - 80;
  if (w < 1 || h < 1) {
    destroyImage(image);
    return;
  }
  const int x = (screenW - w) / 2, y = (screenH - h) / 2;
  hideCursor();
  Image* under = saveScreenArea(x - 3, y - 3, w + 6, h + 6);
  const bool colour = image->type == Colour || image->type == ColourOverlay;
  const bool rowsReady = !colour || allocErrorRows(image->width);
  drawFrame(x - 3, x + w + 2, y - 3, y + h + 2, 2, OpCopy);
  drawFrame(x - 2, x + w + 1, y - 2, y + h + 1, 20, OpCopy);
  drawFrame(x - 1, x + w, y - 1, y + h, 2, OpCopy);
  const int16_t savedZoom = paintZoom;
  paintZoom = 1;
  for (int r = 0; r < h && rowsReady; ++r) {
    const uint8_t* p = rowPointer(image, r);
    if (!p) break;
    drawImageRows(p, image->rowBytes, 1, w, x, y + r, image->type);
  }
  paintZoom = savedZoom;
  if (colour && rowsReady) freeErrorRows();
  showCursor();
  waitButtonsReleased();
  waitEvent();
  waitButtonsReleased();
  destroyImage(image);
  hideCursor();
  if (under) restoreScreenArea(under);
  showCursor();
}

}  // namespace

void showHelpItemAction(TextList* body) {
  if (!body || !firstLine(body)) return;
  int length = body->currentLength;
  if (length > HelpActionNameSize) length = HelpActionNameSize;
  std::string first(body->currentText, size_t(length));
  while (!first.empty() && first.back() == ' ') first.pop_back();
  if (first == "Program") {
    // The body is a program of its own: its name line, then the command lines.
    runProgram(body);
    return;
  }
  showPicture(first);
}

bool helpOpen() { return viewerOpen; }

void showHelp(const char* topic) {
  if (viewerOpen) return;
  viewerOpen = true;
  // The viewer draws with its own colour table and frames, and saves what it covers, whoever
  // opened it: an owner's frame, background and colour bits (the file selector's) are off.
  const uint16_t savedStyle = windowStyle;
  windowStyle = uint16_t((windowStyle & ~0x0E) | 0x10);
  TextList* text = createTextList(HelpTextSize, helpFilePath.c_str());
  if (!text || !loadTextList(text, helpFilePath.c_str())) {
    if (text) destroyTextList(text);
    helpBox("Cannot load help file", helpFilePath.c_str(), nullptr);
  } else {
    const bool changed = runViewer(text, topic && *topic ? topicKey(topic, int(std::strlen(topic))) : "Index", "Index");
    if (changed) {
      const char* lines[] = {"You have amended the help file", "Save amendments ?", nullptr};
      if (messageBox("Help", lines, yesNoButtons, 0, 0) == 'Y' && !saveTextList(text, 0))
        helpBox("Cannot save help file", helpFilePath.c_str(), nullptr);
    }
    destroyTextList(text);
  }
  windowStyle = savedStyle;
  viewerOpen = false;
  // Nothing of what closed the viewer may reach the screen underneath.
  waitButtonsReleased();
  flushKeys();
}

void helpHint() {
  if (!keyWaiting()) return;
  if (readKey() == KeyF1) {
    static const char* const lines[] = {"Click the right mouse button", "on a menu item for help", nullptr};
    messageBox("Help", lines, okButtons, 0, 0);
  }
}
