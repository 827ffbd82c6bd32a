// The window's geometry: integer scales, the 4:3 picture of 320 x 200, letterboxing in full
// screen and high-DPI output, and host pointer points mapped back to screen pixels.
#include <gtest/gtest.h>

#include "platform/sdl_window.h"

namespace {

TEST(WindowGeometry, ScalesAndPlacement) {
  struct Case {
    int w, h, outW, outH;  // the mode, the output area in pixels
    int scale;             // the largest integer scale that fits
    pc::ViewRect view;
    const char* what;
  } cases[] = {
      {640, 480, 1920, 1080, 2, {320, 60, 1280, 960}, "VGA on full HD: scale 2, letterboxed"},
      {320, 200, 1920, 1080, 4, {320, 60, 1280, 960}, "320 x 200 shown 4:3 (320 x 240 a step)"},
      {800, 600, 1920, 1080, 1, {560, 240, 800, 600}, "SVGA: scale 1 centred"},
      {1024, 768, 2560, 1600, 2, {256, 32, 2048, 1536}, "high-DPI output of a 1280 x 800 window"},
      {1024, 768, 800, 600, 1, {0, 0, 800, 600}, "too big: scaled down keeping the aspect"},
      {640, 480, 1000, 480, 1, {180, 0, 640, 480}, "wide window: bars at the sides"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::fittingScale(c.w, c.h, c.outW, c.outH), c.scale) << c.what;
    pc::ViewRect v = pc::placeView(c.w, c.h, c.outW, c.outH);
    EXPECT_EQ(v.x, c.view.x) << c.what;
    EXPECT_EQ(v.y, c.view.y) << c.what;
    EXPECT_EQ(v.w, c.view.w) << c.what;
    EXPECT_EQ(v.h, c.view.h) << c.what;
  }
}

TEST(WindowGeometry, PointerMapsToScreenPixels) {
  pc::ViewRect v = pc::placeView(320, 200, 1920, 1080);  // {320, 60, 1280, 960}
  struct Case {
    int ox, oy, sx, sy;
    const char* what;
  } cases[] = {
      {320, 60, 0, 0, "the picture's corner"},
      {323, 64, 0, 0, "still inside the first pixel (4 x 4.8 output pixels)"},
      {324, 65, 1, 1, "the next pixel"},
      {960, 540, 160, 100, "the centre"},
      {1599, 1019, 319, 199, "the last output pixel"},
      {10, 10, 0, 0, "in the bar: clamped"},
      {1900, 1070, 319, 199, "in the other bar"},
  };
  for (const Case& c : cases) {
    int sx, sy;
    pc::outputToScreen(v, 320, 200, c.ox, c.oy, sx, sy);
    EXPECT_EQ(sx, c.sx) << c.what;
    EXPECT_EQ(sy, c.sy) << c.what;
  }
}

}  // namespace
