// "Print": sizes and places the image on the page, scales it to whole printer dots per pixel,
// and prints it to the printer port or to a ".hp" or ".epi" file. A print that fails leaves no
// file behind and is always told of; one stopped with Esc ends its page and says nothing.
#include "output/print_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "formats/image_files.h"
#include "ops/geometry.h"
#include "ops/op_context.h"
#include "output/printer_output.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "ui/event.h"
#include "ui/file_selector.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/panel.h"

// Lays the current image out on a page, scales it and sends it as raster or EPS data to the
// printer port or a disk file. A run with a nonzero source gives the file selector the layout
// dialog as a hook and printCallback as its action; a run with source 0 prints straight to the
// port. The layout variables here are shared state: setPrintSizes derives the size from
// printScale, the dialog edits them, and printCallback turns them into printer dots. On both
// routes a port job is opened before the first byte and closed after the last, even when printing
// failed.
double printWidth = 0, printHeight = 0, printTop = 0, printLeft = 0, printScale = 1.0;
int16_t printOrientation = 0;
int16_t paperSize = 0;
uint16_t printCopies = 1;

namespace {

constexpr double kPaper[2][2] = {{8.25, 11.67}, {8.25, 13.0}};  // "Normal-A4", "Foolscap"
constexpr double kMargin = 0.5;
constexpr int kDotsPerInch = 300;
constexpr int kPreviewScale = 20;

const char** helpTopicOf = nullptr;  // the program's help topic while a print runs
const char* printName = "";          // the current image's name while a print runs

// Does nothing until runPrintCommand has stored the address of the program's topic.
void setTopic(const char* topic) {
  if (helpTopicOf) *helpTopicOf = topic;
}

// The list ends at its first null, so a call without line3 shows two lines.
void box(const char* title, const char* line1, const char* line2, const char* line3 = nullptr) {
  const char* lines[4] = {line1, line2, line3, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// The box has no buttons and stays up while the print runs, so each call needs a closePrintingBox
// after it, before another message is shown.
void showPrintingBox(const char* name) {
  setCursorShape(ShapeEggTimer);
  const char* lines[] = {"Now printing image", name, nullptr};
  messageBox("Print image", lines, nullptr, 0, StandingBox);
}

void closePrintingBox() {
  messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox);
  setCursorShape(ShapeArrow);
}

bool endsWithIgnoringCase(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  // Without this test the subtraction in the loop would wrap round for a text shorter than the
  // ending.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) !=
        std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  return true;
}

// A grey copy of an RGB image (the mean of the three bytes), any other image copied as it is.
Image* printCopy(Image* image) {
  // Only the colour type changes: the raster code takes a grey image as it is, and resizing one
  // byte a pixel is less work than three.
  const int type = image->type == Colour ? int(Grey) : int(image->type);
  Image* copy = createImageLikeAs(image, type);
  if (!copy) return nullptr;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* from = rowPointer(image, y);
    if (!from) {
      destroyImage(copy);
      return nullptr;
    }
    // The source row is copied out first: both images may share the conventional window pool.
    std::string row(reinterpret_cast<const char*>(from), image->rowBytes);
    uint8_t* to = rowPointer(copy, y);
    if (!to) {
      destroyImage(copy);
      return nullptr;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data());
    if (image->type == Colour)
      for (int x = 0; x < image->width; ++x) to[x] = uint8_t((unsigned(p[3 * x]) + p[3 * x + 1] + p[3 * x + 2]) / 3);
    else
      std::memcpy(to, p, image->rowBytes);
    markRowsDirty(copy);
  }
  // The copy counts as made only when the flush succeeds; otherwise it is destroyed here and the
  // caller gets null.
  return flushImage(copy) ? copy : (destroyImage(copy), nullptr);
}

// The ended job's verdict joins the print's: a print is good only when both are.
int finishPrinterJob(int result) {
  // The job is closed even after a failed print, and the earlier failure wins because it is nearer
  // the cause.
  const int16_t end = endPrinterJob();
  return result ? result : end;
}

// Prints the image to the printer port or to an open file.
int printTo(int target, Image* image, int format, int dots, int top, int left, int copies, unsigned flags) {
  errorCode = 0;
  // EPS output takes only the image and the target; place, dots per pixel, copies and flags matter
  // to the raster route alone.
  if (format == 1) return printEps(image, target);
  return printRaster(image, target, top, left, dots, kDotsPerInch, copies, flags);
}

void reportFailure(int result) {
  if (result && result != ErrAborted) box("Print image", errorMessage(result), "printing image");
}

}  // namespace

// Any paperSize other than 1 counts as A4. Landscape swaps the two sides, so A4 becomes 11.67 wide
// and 8.25 high.
double pageWidth() {
  const double* p = kPaper[paperSize == 1 ? 1 : 0];
  return printOrientation == 1 ? p[1] : p[0];
}

double pageHeight() {
  const double* p = kPaper[paperSize == 1 ? 1 : 0];
  return printOrientation == 1 ? p[0] : p[1];
}

void setPrintSizes(const Image* image) {
  if (!image || printScale <= 0) return;
  // The larger printScale is, the smaller the print. At scale 1 an image 600 pixels wide gets 600
  // * 4 / 300 = 8 inches, and at scale 2 it gets 4.
  printWidth = image->width * 4.0 / (kDotsPerInch * printScale);
  printHeight = image->height * 4.0 / (kDotsPerInch * printScale);
}

// The size is limited first and the position after it, because the right and bottom limits depend
// on the final size. With no width there is no aspect to work from, so nothing is changed.
void applyPrintLimits(double a) {
  const double pw = pageWidth(), ph = pageHeight();
  if (printWidth <= 0) return;
  if (a <= 0) a = printHeight / printWidth;
  // A page relatively taller than the image makes the width the limit, otherwise the height is. On
  // portrait A4 the ratio is about 1.41, so an image of aspect 0.75 and width 10 is cut to 7.25 by
  // 5.44 inches.
  if (ph / pw > a) {
    if (printWidth > pw - 1) {
      printWidth = pw - 1;
      printHeight = a * (pw - 1);
    }
  } else if (printHeight > ph - 1) {
    printHeight = ph - 1;
    printWidth = (ph - 1) / a;
  }
  printTop = std::max(printTop, kMargin);
  printLeft = std::max(printLeft, kMargin);
  // Moving the image back from the right or bottom edge comes last, so it overrides the left and
  // top margin where the two conflict.
  if (printLeft + printWidth > pw - kMargin) printLeft = pw - kMargin - printWidth;
  if (printTop + printHeight > ph - kMargin) printTop = ph - kMargin - printHeight;
}

PrintScaling printScaling(double widthInches, int imageWidth) {
  PrintScaling s;
  if (imageWidth <= 0) return s;
  const double c = widthInches * kDotsPerInch / imageWidth;
  // Rounds up, with a little slack so that a rounding error just above a whole number does not
  // cost an extra dot. Rounding up means the image is shrunk rather than enlarged for up to 4 dots
  // a pixel.
  const int whole = int(c + 0.99999);
  s.dotsPerPixel = whole >= 1 && whole <= 3 ? whole : 4;
  // For 4 inches and 640 pixels c is 1.875, so each pixel gets 2 dots and the factor is 0.9375:
  // 600 pixels of 2 dots make the 1200 dots wanted. Above 4 dots a pixel the factor exceeds 1 and
  // the image is enlarged.
  s.factor = whole == 1 ? c : c / s.dotsPerPixel;
  return s;
}

unsigned methodFlags(int method) {
  if (method == 1) return RasterDiffusion;
  if (method == 2) return RasterThreshold;
  return RasterMatrix;
}

// Works in stages: the scaled copy, the target, the output, then the closing. The copy comes
// before the file is created, so running out of memory for it leaves no file. The result is 0 on
// every path, and failures reach the user through message boxes only.
int printCallback(CommandEntry& settings, TextList*, char* nameBuffer, char* path, unsigned flags) {
  Image* image = currentImage;
  if (!image) return 0;
  setCursorShape(ShapeEggTimer);
  const int format = settings.params[1] == 1 ? 1 : 0;
  const bool toDisk = settings.params[0] != 0;
  // Stays null for EPS, which prints the current image itself at full resolution.
  Image* sized = nullptr;
  PrintScaling scaling;
  if (format == 0) {
    scaling = printScaling(printWidth, image->width);
    Image* copy = printCopy(image);
    if (!copy) {
      setCursorShape(ShapeArrow);
      box("Print image", "No memory for", "copy image");
      return 0;
    }
    // The product is truncated, so a very small factor could give 0; at least one pixel is kept
    // each way.
    const int w = std::max(1, int(image->width * scaling.factor));
    const int h = std::max(1, int(image->height * scaling.factor));
    // At an unchanged size the copy itself is printed and the resize is skipped.
    if (w == copy->width && h == copy->height) {
      sized = copy;
    } else {
      // Cleared so that the test for ErrAborted below sees this resize and not a code left by
      // earlier work.
      errorCode = 0;
      sized = resizeImage(copy, w, h);
      if (!sized) {
        destroyImage(copy);
        progressEnd();
        setCursorShape(ShapeArrow);
        if (errorCode != ErrAborted) box("Print image", "No memory for", "sized image");
        return 0;
      }
    }
    progressEnd();
  }

  int target = PrinterTarget;
  // Declared outside the disk branch because shownName points into it, and the name is needed
  // again to remove a failed file.
  std::string file;
  const char* shownName = printName;
  if (toDisk) {
    const char* extension = PrintFileFormats[format];
    std::string name = nameBuffer ? nameBuffer : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A separator or a drive colon marks a path; anything else is a plain name put into the
    // current directory.
    if (std::strpbrk(name.c_str(), "/\\:")) {
      // A typed path is taken as it is, the format's extension added unless it is there.
      file = name;
      if (!endsWithIgnoringCase(file, extension)) file += extension;
    } else {
      std::string dir;
      if (currentDosDirectory(dir)) {
        // The directory is remembered only if it fits with its terminator; a longer one is still
        // used for this print, not cut short.
        if (dir.size() < size_t(DirectorySize)) std::snprintf(printDirectory, DirectorySize, "%s", dir.c_str());
        if (!isDriveRoot(dir.c_str())) dir += '\\';
      }
      // A name typed with the format's extension ("out.hp") is not given it a second time.
      if (endsWithIgnoringCase(name, extension)) name.resize(name.size() - std::strlen(extension));
      // The cut comes after the extension is taken off. Otherwise "holidaypics.hp", 14 characters,
      // would be cut to "holidaypics." and become "holidaypics..hp".
      if (name.size() > 12) name.resize(12);
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      file = dir + name + extension;
    }
    // Catches a blank entry and also one made of the extension alone, such as ".hp", which is
    // empty once the extension is off. A typed path cannot get here, as it holds at least a
    // separator.
    if (name.empty()) {
      destroyImage(sized);
      setCursorShape(ShapeArrow);
      box("Print image", "Image has invalid name :", file.c_str());
      return 0;
    }
    // The caller's buffer must hold WorkingPathSize bytes; a path that does not fit leaves it
    // unchanged.
    if (file.size() < size_t(WorkingPathSize)) std::snprintf(path, WorkingPathSize, "%s", file.c_str());
    pc::DosServices& dos = pc::machine().dos();
    // Asked before the create call, so that a refusal leaves the existing file untouched.
    if ((flags & SelectAskOverwrite) && dos.exists(file)) {
      setTopic("Overwrite");
      if (!confirmBox("Save", "Overwrite existing", "file ?", 0)) {
        destroyImage(sized);
        setCursorShape(ShapeArrow);
        return 0;
      }
    }
    target = dos.create(file);
    if (target < 0) {
      destroyImage(sized);
      errorCode = ErrFileWrite;
      setCursorShape(ShapeArrow);
      // Nothing was printed: the user hears of it rather than finding no file.
      box("Print image", errorMessage(ErrFileWrite), "printing image");
      return 0;
    }
    // Points into the string's own buffer, so file must not be changed from here on.
    shownName = file.c_str();
  } else {
    beginPrinterJob();
  }

  showPrintingBox(shownName);
  unsigned rasterFlags = methodFlags(settings.params[2]) | RasterReset;
  if (printOrientation == 1) rasterFlags |= RasterLandscape;
  // The layout becomes dots here: a margin of 0.5 inch is 150 dots at 300 per inch.
  int result = printTo(target, format == 0 ? sized : image, format, scaling.dotsPerPixel, int(printTop * kDotsPerInch),
                       int(printLeft * kDotsPerInch), printCopies, rasterFlags);
  destroyImage(sized);
  progressEnd();
  closePrintingBox();
  if (toDisk) {
    pc::DosServices& dos = pc::machine().dos();
    // The file is closed before it may be removed, and a failed close counts only when nothing
    // failed earlier. An Esc between rows comes back from the print routines as 0, so that file is
    // kept.
    if (!dos.close(target) && !result) result = ErrFileWrite;
    // A print file that did not come out whole is no print file.
    if (result) dos.remove(file);
  } else {
    result = finishPrinterJob(result);
  }
  reportFailure(result);
  return 0;
}

// A nonzero source means interactive use with the file selector; 0 means a program supplies all
// parameters, and no layout, resizing or disk output applies.
int16_t runPrintCommand(CommandEntry& entry, int source, const char*& topic, const char* currentName) {
  helpTopicOf = &topic;
  printName = currentName ? currentName : "";
  topic = "Print";
  Image* image = currentImage;
  if (!image) return 0;
  if (source != 0) {
    std::snprintf(workingPath, WorkingPathSize, "%s", printName);
    setPrintSizes(image);
    // Set for this one selector run and cleared after it, so that other uses of the selector do
    // not offer the page layout.
    selectorLayoutHook = [] { pageLayoutDialog(); };
    runFileSelector(entry, workingPath, 9, 11, printCallback, printDirectory, SelectPrintDisk | SelectAskOverwrite,
                    image->type);
    selectorLayoutHook = nullptr;
    return 0;
  }
  if (entry.params[0] != 0) {
    box("Print", "Print to disk from", "a program is not supported yet");
    return 0;
  }
  const int format = entry.params[1] == 1 ? 1 : 0;
  beginPrinterJob();
  showPrintingBox(printName);
  // Parameter 3 counts from 0, so 0 to 3 mean 1 to 4 dots a pixel. The image goes out at its own
  // size without a grey copy, since the raster code averages colour pixels itself.
  int result = printTo(PrinterTarget, image, format, entry.params[3] + 1, 0, 0, 1,
                       methodFlags(entry.params[2]) | RasterReset);
  progressEnd();
  closePrintingBox();
  result = finishPrinterJob(result);
  // A failed print from a program is told of too: a batch run must not look successful.
  reportFailure(result);
  return 0;
}

// ---- The "Page layout" window -----------------------------------------------------------------

namespace {

// The panels start as null because destroyLayout goes through all of them even when buildLayout
// stopped half way.
struct LayoutWindow {
  int x = 0, y = 0;
  Panel* window = nullptr;
  Panel* fit = nullptr;
  Panel* centre = nullptr;
  Panel* actual = nullptr;
  Panel* orientation = nullptr;
  Panel* paper = nullptr;
  Panel* copiesLabel = nullptr;
  Panel* copies = nullptr;
  Panel* help = nullptr;
  Panel* action = nullptr;
  Panel* cancel = nullptr;
  Panel* labels[4] = {};
  char copiesText[8] = "1";
};

constexpr int kPageFill = 15, kPageFrame = 0, kImageFill = 8, kBackground = 7;

// Truncates to whole preview pixels of 0.05 inch each: 0.5 inch is 10 pixels, and 8.25 inches are
// 165.
int px(double inches) { return int(inches * kPreviewScale); }

// Value in inches as whole inches and tenths, both truncated.
void inchText(char* out, size_t size, const char* label, double value) {
  // 7.25 gives 72 and prints as 7.2. For -1.25 the value is -12, and abs keeps the remainder from
  // printing a second minus sign.
  const int tenths = int(value * 10);
  std::snprintf(out, size, "%s%2d.%1d\"", label, tenths / 10, std::abs(tenths % 10));
}

// Redraws everything from the layout variables, so it must follow each change to them, after
// applyPrintLimits.
void drawLayout(LayoutWindow& L) {
  hideCursor();
  const int x0 = L.x + 20, y0 = L.y + 20;
  // Clears 13 by 13 inches, the longest paper side both ways, so that nothing of the former page
  // remains after a change of paper or orientation.
  fillBox(x0 - 1, x0 + px(13.0) + 1, y0 - 1, y0 + px(13.0) + 1, kBackground);
  const int pw = px(pageWidth()), ph = px(pageHeight());
  fillBox(x0, x0 + pw, y0, y0 + ph, kPageFill);
  drawFrame(x0, x0 + pw, y0, y0 + ph, kPageFrame, 0);
  const int ix = x0 + px(printLeft), iy = y0 + px(printTop);
  // At least two pixels, so that a tiny print stays visible in the preview.
  const int iw = std::max(2, px(printWidth)), ih = std::max(2, px(printHeight));
  fillBox(ix, ix + iw, iy, iy + ih, kImageFill);
  drawFrame(ix, ix + iw, iy, iy + ih, kPageFrame, 0);
  fillBox(ix + iw - 3, ix + iw, iy + ih - 3, iy + ih, kPageFrame);  // the corner handle
  showCursor();
  // These two buttons show the present setting, not the one a click would choose.
  drawPanel(L.orientation, printOrientation == 1 ? "Landscape" : "Portrait");
  drawPanel(L.paper, paperSize == 1 ? "Foolscap" : "Normal-A4");
  char text[40];
  const char* names[4] = {"Image top    :", "Image left   :", "Image width  :", "Image height :"};
  const double values[4] = {printTop, printLeft, printWidth, printHeight};
  for (int i = 0; i < 4; ++i) {
    inchText(text, sizeof text, names[i], values[i]);
    drawPanel(L.labels[i], text);
  }
}

// Stops at the first panel that fails and returns false; the caller still has to run destroyLayout
// for those already made.
bool buildLayout(LayoutWindow& L) {
  const int W = displayGeometry.width ? displayGeometry.width : 640;
  const int H = displayGeometry.height ? displayGeometry.height : 480;
  L.x = std::max(0, (W - 400) / 2);
  L.y = std::max(0, (H - 330) / 2);
  L.window = createPanel(L.x, L.y, 400, 330, 14, 1, kBackground, TextTop | FlatBorder);
  if (!L.window || !showPanel(L.window, "Page layout")) return false;
  auto button = [&](Panel*& p, int dx, int dy, int w, const char* text) {
    // The pointer is stored before the panel is shown, so a panel that was created but not shown
    // is still destroyed later.
    p = createPanel(L.x + dx, L.y + dy, w, 17, 14, messageStyle.buttonText, messageStyle.buttonFill, 0);
    return p && showPanel(p, text);
  };
  const int cx = 288, cw = 104;
  bool ok = button(L.fit, cx, 24, cw, "Fit to page") && button(L.centre, cx, 46, cw, "Centre") &&
            button(L.actual, cx, 68, cw, "Actual size") && button(L.orientation, cx, 96, cw, "Portrait") &&
            button(L.paper, cx, 118, cw, "Normal-A4") && button(L.help, cx, 184, cw, "Help") &&
            button(L.action, cx, 206, cw, "Action") && button(L.cancel, cx, 228, cw, "Cancel");
  if (!ok) return false;
  L.copiesLabel = createPanel(L.x + cx, L.y + 146, 56, 17, 14, 1, kBackground, NoBox);
  L.copies = createPanel(L.x + cx + 60, L.y + 146, cw - 60, 17, 14, 1, 15, FlatBorder);
  if (!L.copiesLabel || !showPanel(L.copiesLabel, "Copies") || !L.copies) return false;
  std::snprintf(L.copiesText, sizeof L.copiesText, "%u", unsigned(std::clamp<int>(printCopies, 1, 99)));
  if (!showPanel(L.copies, L.copiesText)) return false;
  for (int i = 0; i < 4; ++i) {
    // Two columns by two rows: top and left on the upper line, width and height below. The texts
    // are blanks until drawLayout fills them in.
    L.labels[i] = createPanel(L.x + (i % 2 ? 200 : 16), L.y + (i < 2 ? 288 : 307), 176, 17, 14, 1, kBackground,
                              NoBox | TextLeft);
    if (!L.labels[i] || !showPanel(L.labels[i], " ")) return false;
  }
  return true;
}

void destroyLayout(LayoutWindow& L) {
  // The window is the last entry, so the panels lying on it go first.
  Panel** panels[] = {&L.labels[3], &L.labels[2], &L.labels[1], &L.labels[0], &L.cancel, &L.action, &L.help,
                      &L.copies, &L.copiesLabel, &L.paper, &L.orientation, &L.actual, &L.centre, &L.fit, &L.window};
  for (Panel** p : panels) destroyPanel(*p);
}

bool over(int x0, int y0, int x1, int y1) { return mouseX >= x0 && mouseX <= x1 && mouseY >= y0 && mouseY <= y1; }

// Drags the image rectangle (or its corner, keeping the aspect) and reads the layout back from
// the preview in whole preview pixels.
void dragImage(LayoutWindow& L, bool corner, double aspect) {
  // Each pass works from the values at the start of the drag, not from the last pass, so limits
  // and rounding do not add up while the mouse moves.
  const int startX = mouseX, startY = mouseY;
  const int left = px(printLeft), top = px(printTop), width = px(printWidth);
  int nl = left, nt = top, nw = width;
  // The second condition ends the drag when no more input can come, as a release of the button
  // would then not be seen.
  while (buttonState && pc::machine().inputCanArrive()) {
    pollMouse();
    // The corner changes the width only and the height follows from the aspect. From 100 pixels, a
    // move of 20 to the right gives 120 / 20 = 6 inches.
    if (corner) nw = std::max(4, width + mouseX - startX);
    else nl = left + mouseX - startX, nt = top + mouseY - startY;
    printLeft = double(nl) / kPreviewScale;
    printTop = double(nt) / kPreviewScale;
    printWidth = double(nw) / kPreviewScale;
    printHeight = printWidth * aspect;
    applyPrintLimits(aspect);
    drawLayout(L);
  }
  consumeClick();
}

}  // namespace

int pageLayoutDialog() {
  const char* savedTopic = helpTopicOf ? *helpTopicOf : nullptr;
  setTopic("Print layout");
  const double widthAtEntry = printWidth;
  // Taken once at entry and used for every change, so repeated rounding cannot distort the image's
  // proportions.
  const double aspect = printWidth > 0 ? printHeight / printWidth : 1.0;
  LayoutWindow L;
  int result = 0;
  if (buildLayout(L)) {
    applyPrintLimits(aspect);
    drawLayout(L);
    for (;;) {
      const int event = waitEvent();
      if (event == EscKey) break;
      if (event == KeyF1) {
        if (listHelpOpener) listHelpOpener(nullptr);
        continue;
      }
      if (event != ClickEvent) continue;
      // Worked out anew for each event because the previous one may have moved or resized the
      // image.
      const int ix = L.x + 20 + px(printLeft), iy = L.y + 20 + px(printTop);
      const int iw = px(printWidth), ih = px(printHeight);
      if (panelHit(L.action)) {
        result = 1;
        break;
      }
      if (panelHit(L.cancel)) break;
      if (panelHit(L.help)) {
        if (listHelpOpener) listHelpOpener(nullptr);
        continue;
      }
      if (panelHit(L.copies)) {
        spinNumber(L.copies, L.copiesText, 1, 99, 150, 0);
        continue;
      }
      // Tested before the image itself, since the corner lies mostly inside it. The area is larger
      // than the drawn handle, which makes it easier to hit.
      if (over(ix + iw - 5, iy + ih - 5, ix + iw + 2, iy + ih + 2)) {
        dragImage(L, true, aspect);
      } else if (over(ix, iy, ix + iw, iy + ih)) {
        dragImage(L, false, aspect);
      } else if (panelHit(L.fit)) {
        // The whole page is deliberately too large: applyPrintLimits cuts it to the margins and
        // restores the aspect.
        printWidth = pageWidth();
        printHeight = pageHeight();
        printTop = printLeft = 0;
      } else if (panelHit(L.centre)) {
        printTop = (pageHeight() - printHeight) / 2;
        printLeft = (pageWidth() - printWidth) / 2;
      } else if (panelHit(L.actual)) {
        if (currentImage) {
          // One printer dot for each pixel, so printScaling finds 1 dot and a factor of 1 unless
          // the limits shrink the print.
          printWidth = currentImage->width / double(kDotsPerInch);
          printHeight = currentImage->height / double(kDotsPerInch);
        }
      } else if (panelHit(L.orientation)) {
        printOrientation = int16_t(printOrientation == 1 ? 0 : 1);
      } else if (panelHit(L.paper)) {
        paperSize = int16_t(paperSize == 1 ? 0 : 1);
      } else {
        continue;
      }
      // Needed for every change, including paper and orientation: turning the page can make a size
      // that fitted too large.
      applyPrintLimits(aspect);
      drawLayout(L);
    }
  }
  destroyLayout(L);
  // Keeps width times scale constant, so setPrintSizes gives the same image the chosen width next
  // time. Going from 4 to 2 inches doubles the scale.
  if (printWidth > 0) printScale = printScale * (widthAtEntry / printWidth);
  printCopies = uint16_t(std::clamp(std::atoi(L.copiesText), 1, 99));
  setTopic(savedTopic);
  return result;
}
