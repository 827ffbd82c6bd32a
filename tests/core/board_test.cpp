// The board: window rectangles and conversions, drawing into clipped windows, zoom, placement,
// and the gestures (select, drag, group move, scroll) played through the headless mouse.
#include <gtest/gtest.h>

#include <cstring>

#include "display/input.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

class BoardTest : public CoreTest {
 protected:
  // Plays the lines, then polls until the first press arrives (the gesture's start).
  static void pressWith(const std::string& lines) {
    play(lines);
    for (int i = 0; i < 100 && pollMouse() == 0; ++i) {
    }
  }
};

struct WindowCase {
  const char* rule;
  int x, y, width, height, zoom, scrollX, scrollY;
  Rect expected;
};

TEST_F(BoardTest, WindowRectangleFollowsZoomScrollAndClipping) {
  const WindowCase cases[] = {
      {"zoom 1 at the origin", 0, 0, 100, 50, 1, 0, 0, rect(112, 45, 100, 50)},
      {"zoom 4: 10 pixels wide is 3 on the screen", 0, 0, 10, 10, 4, 0, 0, rect(112, 45, 3, 3)},
      {"zoom 2 halves the position too", 64, 32, 100, 50, 2, 0, 0, rect(144, 61, 50, 25)},
      {"left of the scroll origin: cut at the board's edge", 0, 0, 100, 50, 1, 32, 0, rect(112, 45, 68, 50)},
      {"wholly right of the board: width 0", 600, 0, 10, 10, 1, 0, 0, rect(624, 45, 0, 10)},
      {"reaching over the right edge is cut there", 500, 0, 100, 10, 1, 0, 0, rect(612, 45, 12, 10)},
      {"wholly above the scrolled view: height 0", 0, 0, 10, 10, 1, 0, 16, rect(112, 45, 10, 0)},
  };
  for (const WindowCase& c : cases) {
    Image* image = grey(c.x, c.y, c.width, c.height, 0);
    board.zoom = int16_t(c.zoom);
    board.scrollX = int16_t(c.scrollX);
    board.scrollY = int16_t(c.scrollY);
    Rect r = windowRect(image);
    Rect e = c.expected;
    if (e.width == 0 || e.height == 0) {
      EXPECT_TRUE(r.width == 0 || r.height == 0) << c.rule << ": " << str(r);
    } else {
      EXPECT_EQ(str(r), str(e)) << c.rule;
    }
    destroyImage(image);
  }
}

TEST_F(BoardTest, ScreenRectangleToImageCoordinates) {
  board.zoom = 2;
  board.scrollX = 16;
  board.scrollY = 32;
  EXPECT_EQ(str(screenToImage(rect(122, 65, 30, 40))), str(rect(36, 72, 60, 80)));
  board.zoom = -4;  // enlargement divides
  EXPECT_EQ(str(screenToImage(rect(152, 45, 40, 8))), str(rect(26, 32, 10, 2)));
}

TEST_F(BoardTest, RedrawShowsImagesInTheirClippedWindowsWithAFrame) {
  // Columns 0..31 black, 32..63 white: grey-ramp entries 0 and 15.
  Image* split = grey(0, 0, 64, 20, 0);
  for (int r = 0; r < 20; ++r) {
    uint8_t* p = rowPointer(split, r);
    for (int c = 32; c < 64; ++c) p[c] = 255;
    markRowsDirty(split);
  }
  flushImage(split);
  list({split});
  ASSERT_TRUE(redrawBoard());
  EXPECT_EQ(screenAt(112 + 10, 50), 0);
  EXPECT_EQ(screenAt(112 + 40, 50), 15);
  EXPECT_EQ(screenAt(112 + 80, 50), boardBackground) << "right of the image is background";
  EXPECT_EQ(screenAt(112 + 40, 45), uint8_t(15 ^ outlineColour)) << "the frame is exclusive-or";

  board.scrollX = 32;  // the image starts left of the board: its white half at the edge
  ASSERT_TRUE(redrawBoard());
  EXPECT_EQ(screenAt(113, 50), 15);
  EXPECT_EQ(screenAt(112 + 40, 50), boardBackground);

  board.scrollX = 0;
  board.zoom = 2;  // screen column k shows image column 2k
  ASSERT_TRUE(redrawBoard());
  EXPECT_EQ(screenAt(112 + 10, 50), 0);
  EXPECT_EQ(screenAt(112 + 20, 50), 15);
  EXPECT_EQ(screenAt(112 + 33, 50), boardBackground);

  eraseOverlays();
  EXPECT_EQ(screenAt(112 + 20, 45), 15) << "erasing the frame restores the pixels";
}

TEST_F(BoardTest, LowerImagesAreCoveredByTheCurrentOne) {
  Image* top = grey(0, 0, 40, 40, 255);
  Image* under = grey(20, 0, 40, 40, 0);
  list({top, under});
  ASSERT_TRUE(redrawBoard());
  EXPECT_EQ(screenAt(112 + 30, 60), 15) << "the overlap shows the current image";
  EXPECT_EQ(screenAt(112 + 50, 60), 0) << "the rest of the lower image";
}

TEST_F(BoardTest, ZoomRoundsPositionsUpAndTheFieldTextNamesIt) {
  Image* a = grey(5, 6, 10, 10, 0);
  list({a});
  setBoardZoom(4);
  EXPECT_EQ(board.zoom, 4);
  EXPECT_EQ(a->x, 8);
  EXPECT_EQ(a->y, 8);
  setBoardZoom(3);  // not a factor: ignored
  EXPECT_EQ(board.zoom, 4);

  struct {
    int zoom;
    const char* text;
  } texts[] = {{1, "1"}, {4, "\xF6" "4"}, {16, "\xF6" "16"}, {-4, "x4"}};
  for (auto& t : texts) {
    char out[8];
    zoomText(t.zoom, out, sizeof out);
    EXPECT_STREQ(out, t.text) << t.zoom;
  }
}

TEST_F(BoardTest, ZoomCommandTakesItsSettingAsAPowerOfTwo) {
  CommandEntry* zoom = findCommand("Zoom");
  ASSERT_NE(zoom, nullptr);
  ASSERT_NE(zoom->handler, nullptr);
  const int settings[][2] = {{0, 1}, {2, 4}, {4, 16}, {9, 16}, {-3, 1}};
  for (auto& s : settings) {
    zoom->params[0] = int16_t(s[0]);
    zoom->handler(*zoom, SourceReplay);
    EXPECT_EQ(board.zoom, s[1]) << "setting " << s[0];
  }
}

struct PlacementCase {
  const char* rule;
  int16_t layout[4];  // direction, adjacent, gap, images per row
  bool fromImage;
  int expected[3][2];
};

// The image new ones follow holds the first place, so the first lies beside it, not over it.
TEST_F(BoardTest, PlacementFollowsTheLayoutSetting) {
  const PlacementCase cases[] = {
      {"right, adjacent: width plus gap", {2, 1, 2, 0}, true, {{62, 20}, {114, 20}, {166, 20}}},
      {"down, not adjacent: the gap alone", {4, 0, 7, 0}, true, {{10, 27}, {10, 34}, {10, 41}}},
      {"rows of two after an image: it fills the first place of its row", {5, 1, 0, 2}, true,
       {{60, 20}, {10, 50}, {60, 50}}},
      {"rows of two, not adjacent", {5, 0, 10, 2}, false, {{0, 0}, {10, 0}, {0, 10}}},
      {"rows of two, adjacent: back to the row origin below the row", {5, 1, 0, 2}, false,
       {{0, 0}, {50, 0}, {0, 30}}},
  };
  CommandEntry* layout = findCommand("Layout");
  ASSERT_NE(layout, nullptr);
  for (const PlacementCase& c : cases) {
    std::memcpy(layout->params, c.layout, sizeof c.layout);
    Image* from = grey(10, 20, 50, 30, 0);
    startPlacement(c.fromImage ? from : nullptr);
    for (int i = 0; i < 3; ++i) {
      Image* image = grey(0, 0, 50, 30, 0);
      placeImage(image);
      EXPECT_EQ(image->x, c.expected[i][0]) << c.rule << " image " << i;
      EXPECT_EQ(image->y, c.expected[i][1]) << c.rule << " image " << i;
      destroyImage(image);
    }
    destroyImage(from);
  }
}

// New images after the one placed last go on where it left off (a row of Copy clicks fills
// rows); once that image was moved, placement starts again from where it is now.
TEST_F(BoardTest, PlacementGoesOnFromTheImagePlacedLast) {
  CommandEntry* layout = findCommand("Layout");
  ASSERT_NE(layout, nullptr);
  const int16_t rows[4] = {5, 1, 4, 2};
  std::memcpy(layout->params, rows, sizeof rows);
  Image* first = grey(0, 0, 20, 10, 0);
  Image* a = grey(0, 0, 20, 10, 0);
  Image* b = grey(0, 0, 20, 10, 0);
  Image* c = grey(0, 0, 20, 10, 0);
  startPlacement(first);
  placeImage(a);
  startPlacement(a);
  placeImage(b);
  EXPECT_EQ(a->x, 24);
  EXPECT_EQ(a->y, 0);
  EXPECT_EQ(b->x, 0) << "the row of two is full: the next row";
  EXPECT_EQ(b->y, 14);
  b->x = 100;
  startPlacement(b);
  placeImage(c);
  EXPECT_EQ(c->x, 124);
  EXPECT_EQ(c->y, 14);
  for (Image* image : {first, a, b, c}) destroyImage(image);
}

TEST_F(BoardTest, ToBackRotatesTheListAndLeavesASingleImage) {
  CommandEntry* toBack = findCommand("To-back");
  ASSERT_NE(toBack, nullptr);
  Image* a = grey(0, 0, 10, 10, 0);
  list({a});
  EXPECT_EQ(toBack->handler(*toBack, SourceLeft), NothingChanged);
  EXPECT_EQ(currentImage, a);

  Image* b = grey(20, 0, 10, 10, 0);
  Image* c = grey(40, 0, 10, 10, 0);
  freeAllImages();
  a = grey(0, 0, 10, 10, 0);
  list({a, b, c});
  EXPECT_EQ(toBack->handler(*toBack, SourceLeft), BoardRedrawn);
  EXPECT_EQ(currentImage, b);
  EXPECT_EQ(imageList[1].image, c);
  EXPECT_EQ(imageList[2].image, a);
  EXPECT_STREQ(imageList[2].path, "a");
}

TEST_F(BoardTest, ClickSelectsTheImageUnderThePointerAndIgnoresEmptyBoard) {
  Image* a = grey(0, 0, 50, 50, 0);
  Image* b = grey(200, 0, 50, 50, 255);
  list({a, b});
  undoImage = grey(0, 0, 4, 4, 0);
  ASSERT_TRUE(redrawBoard());
  currentWindow = windowRect(currentImage);

  pressWith("click left 512 345\n");  // empty board
  EXPECT_FALSE(selectImageAtPointer());
  EXPECT_EQ(currentImage, a);
  EXPECT_NE(undoImage, nullptr);

  pressWith("click left 322 55\n");
  EXPECT_TRUE(selectImageAtPointer());
  EXPECT_EQ(currentImage, b);
  EXPECT_EQ(imageList[1].image, a);
  EXPECT_EQ(undoImage, nullptr) << "selecting another image ends the undo";
}

TEST_F(BoardTest, DraggingMovesByTheDistanceTimesZoomAndClampsAtZero) {
  Image* a = grey(40, 40, 100, 100, 0);
  list({a});
  board.zoom = 2;
  ASSERT_TRUE(redrawBoard());
  // The window is at (132, 65), 50 x 50.
  pressWith("move 150 80\npress left\nwait 5\nmove 160 70\nwait 5\nrelease left\n");
  EXPECT_TRUE(dragCurrentImage());
  EXPECT_EQ(a->x, 60);
  EXPECT_EQ(a->y, 20);

  pressWith("move 150 70\npress left\nwait 5\nmove 150 50\nwait 5\nrelease left\n");
  EXPECT_TRUE(dragCurrentImage());
  EXPECT_EQ(a->y, 0) << "clamped at 0";

  pressWith("move 150 60\npress left\nwait 5\nrelease left\n");
  EXPECT_TRUE(dragCurrentImage());
  EXPECT_EQ(a->x, 60) << "a drag that ends where it started changes nothing";

  pressWith("click left 400 400\n");
  EXPECT_FALSE(dragCurrentImage()) << "not on the image";
}

TEST_F(BoardTest, GroupMoveStopsAllImagesWhereTheFirstReachesZero) {
  Image* a = grey(20, 20, 30, 30, 0);
  Image* b = grey(100, 100, 30, 30, 0);
  Image* c = grey(300, 300, 30, 30, 0);
  list({a, b, c});
  ASSERT_TRUE(redrawBoard());
  pressWith(
      "move 122 55\npress right\nwait 5\nmove 262 195\nwait 5\nrelease right\nwait 5\n"
      "move 172 105\npress left\nwait 5\nmove 132 100\nwait 5\nrelease left\n");
  EXPECT_TRUE(moveGroup());
  EXPECT_EQ(a->x, 0);
  EXPECT_EQ(b->x, 80) << "moved by the reduced distance";
  EXPECT_EQ(a->y, 15);
  EXPECT_EQ(b->y, 95);
  EXPECT_EQ(c->x, 300);
  EXPECT_EQ(c->y, 300);
}

TEST_F(BoardTest, ScrollBarSetsTheOffsetInStepsOfSixteen) {
  setupDesktop();
  Image* a = grey(0, 0, 10, 10, 0);
  list({a});
  // The horizontal bar lies 4 pixels below the board.
  ASSERT_EQ(desktop.hBar.y, 45 + 383 + 4);
  pressWith("click left 172 437\n");
  EXPECT_TRUE(scrollBarClick());
  EXPECT_EQ(board.scrollX, 50 * 16);

  pressWith("move 400 437\npress left\nwait 5\nmove 639 437\nwait 5\nrelease left\n");
  EXPECT_TRUE(scrollBarClick());
  EXPECT_EQ(board.scrollX, maxScrollStepX() * 16) << "dragged past the end";
  EXPECT_EQ(maxScrollStepX(), 512 - 21);

  pressWith("click left 633 45\n");
  EXPECT_TRUE(scrollBarClick());
  EXPECT_EQ(board.scrollY, 0);
  pressWith("click left 300 300\n");
  EXPECT_FALSE(scrollBarClick());
}

}  // namespace
}  // namespace coretest
