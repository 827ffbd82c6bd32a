// Rubber-band frames and line handles: XOR outlines (colour 255) that follow the mouse while a
// button is held and come off the screen without a trace, with resize handles, grab boxes and
// the rectangle helpers the board and the interactive commands share.
#pragma once
#include <cstdint>

// A rectangle in screen pixels; its outline runs from x to x + width and y to y + height.
struct FrameRect {
  int16_t x = 0, y = 0, width = 0, height = 0;
};

enum FrameFlags : uint16_t {
  FrameNoHandle = 0x0002,
  FrameKeepOnDestroy = 0x0010,  // not erased when destroyed
  FrameNoOutline = 0x0020,      // handle only
  FrameOutsetStart = 0x0100,    // the outline starts one pixel up and left (when x or y > 0)
  FrameDoubleOutline = 0x0800,  // a second outline one pixel outside
};

struct RubberFrame : FrameRect {
  FrameRect handleBox;  // top-left at (x + width, y + height)
  uint16_t frameFlags = 0;
  bool drawn = false;
  bool everDrawn = false;  // the grab area is 12 x 9 until the first draw
};

// Flags of dragFrame, resizeFrame and stretchNewFrame.
enum DragFlags : uint16_t {
  DragInside = 0x0001,        // stay inside the container
  DragAspect = 0x0004,        // resize: height = width x ratio + offset
  DragCallsBack = 0x0008,     // frameMoveCallback after each step
  DragClipped = 0x0040,       // draw with toggleFrameClipped (the container is the visible part)
  DragInImageArea = 0x0080,   // refuse steps that leave frameImageArea
  DragConfineMouse = 0x0400,  // the mouse stays in the container while dragging
  DragRightButton = 0x1000,
};

RubberFrame* createFrame(int x, int y, int width, int height, unsigned flags);
void destroyFrame(RubberFrame*& frame);
void toggleFrame(RubberFrame* frame, unsigned flags);
void toggleFrameClipped(RubberFrame* frame, const FrameRect& visible, unsigned flags);
// Kinds: 1 the handle's grab area, 2 inside with the edges, 3 on the edge, 4 strictly inside.
bool frameHit(const RubberFrame* frame, int kind);
void dragFrame(const FrameRect& container, RubberFrame* frame, unsigned flags);
void resizeFrame(const FrameRect& container, RubberFrame* frame, unsigned flags);
RubberFrame* stretchNewFrame(const FrameRect& container, unsigned flags);
// Fills the frame's area (without its last row and column with flag 200h).
void fillFrame(const RubberFrame* frame, int colour, unsigned flags);
void fillOverlap(const FrameRect& frame, const FrameRect& other, int colour);
bool frameInside(const FrameRect& outer, const FrameRect& inner);
void pullInside(const FrameRect& outer, FrameRect& inner);
bool overlap(const FrameRect& a, const FrameRect& b, FrameRect& result);
void confineMouseToFrame(const FrameRect& frame, unsigned flags);  // flag 4: inset by one pixel
void keepCursorInside(const FrameRect& rectangle);

// The ratio and offset of DragAspect, the board's image area of DragInImageArea, the callback.
extern double frameAspectRatio;
extern int frameAspectOffset;
extern FrameRect frameImageArea;
extern void (*frameMoveCallback)(RubberFrame* frame);

// ---- Line handles ----

enum LineFlags : uint16_t {
  LineNoEndBox = 0x0001,
  LineVertical = 0x0002,      // x1 = x0
  LineHorizontal = 0x0004,    // y1 = y0
  LineKeepOnDestroy = 0x0008,
  LineCentreGrab = 0x0010,    // the centre marker moves the whole line
  LineStartCarries = 0x0020,  // moving the start moves the end too
  LineEndCarries = 0x0040,    // moving the end moves the start too
  LineNeverEmpty = 0x0080,    // the ends never meet
  LineLockAxis = 0x0100,      // with Vertical or Horizontal, the locked axis stays while dragging
  LineMirror = 0x0200,        // one end moves the other the opposite way
  LineEndFirst = 0x0400,      // the end box is tested first
  LineCentreMarker = 0x0800,
};

// Values of `grabbed` (bit 0: drawn).
enum LineGrab : uint8_t { LineDrawn = 1, GrabStart = 2, GrabEnd = 4, GrabLine = 8 };

struct LineHandle {
  int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  FrameRect startBox, endBox;  // 7 x 7, centred on the ends
  uint16_t lineFlags = 0;
  uint8_t grabbed = 0;
};

// Flags of dragLineHandle.
enum LineDragFlags : uint16_t {
  LineDragInside = 0x0001,
  LineDragStepCallback = 0x0002,  // lineStepCallback after every step
  LineDragSnap = 0x0004,          // the nearer end jumps to the mouse first
  LineDragSinglePixel = 0x0008,   // at most one pixel per axis and step
  LineDragEndCallback = 0x0010,   // lineEndCallback at the release
};
extern void (*lineStepCallback)(LineHandle* handle);
extern void (*lineEndCallback)(LineHandle* handle);

LineHandle* createLineHandle(int x0, int y0, int x1, int y1, unsigned flags);
void destroyLineHandle(LineHandle*& handle);
void toggleLineHandle(LineHandle* handle);
bool pickLineHandle(LineHandle* handle);
void dragLineHandle(const FrameRect& container, LineHandle* handle, unsigned flags);
void drawCircleFromHandle(const LineHandle* handle, int colour, int op);
