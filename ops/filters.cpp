// The neighbourhood filter commands. Each handler checks its parameters, then runs the engine
// (which handles colour planes, the row window, the border and the progress bar).
#include "ops/filters.h"

#include "ops/colour_planes.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "store/error_code.h"

const int16_t smoothKernel3[9] = {0, 1, 0, 1, 4, 1, 0, 1, 0};
const int16_t smoothKernel5[25] = {0, 1, 2, 1, 0, 1, 2, 3, 2, 1, 2, 3, 6,
                                   3, 2, 1, 2, 3, 2, 1, 0, 1, 2, 1, 0};
const int16_t smoothKernel7[49] = {0, 1, 1, 2, 1, 1, 0,  1, 1, 2, 3, 2, 1, 1, 1, 2, 4,
                                   6, 4, 2, 1, 2, 3, 6, 12, 6, 3, 2, 1, 2, 4, 6, 4, 2,
                                   1, 1, 1, 2, 3, 2, 1, 1,  0, 1, 1, 2, 1, 1, 0};
const int16_t embossKernel[9] = {-1, 0, 0, 0, 0, 0, 0, 0, 1};

namespace {

bool tonal(const Image* image) {
  return image != nullptr && image->type >= Grey && image->type <= ColourOverlay;
}

void showAbortedCorrupted(const CommandEntry& entry) {
  if (showOpMessage) showOpMessage(entry.name, "Aborted - image is", "now corrupted");
}

// Sharpen on intensity only: RGB to HSI, the kernel over plane 0, and back. 0 when the
// conversion to HSI was aborted (the image then holds HSI values).
int16_t sharpenIntensity(CommandEntry& entry, const int16_t* kernel, int divisor) {
  Image* image = currentImage;
  toHsi(image);
  if (takeAbort()) {
    showAbortedCorrupted(entry);
    return NothingChanged;
  }
  if (Image* plane = extractPlane(image, 0)) {
    filterImage(plane, kernel, 3, divisor, RuleConvolve);
    insertPlane(image, plane, 0);
    destroyImage(plane);
  }
  fromHsi(image);
  if (takeAbort()) showAbortedCorrupted(entry);
  return PixelsChanged;
}

}  // namespace

void sharpenKernel(int p, int16_t kernel[9]) {
  const int16_t k[9] = {0, -1, 0, -1, int16_t(10 - p), -1, 0, -1, 0};
  for (int i = 0; i < 9; ++i) kernel[i] = k[i];
}

int unspikeThreshold(int u) {
  if (u < 0) return -16 * (u + 10);
  if (u > 0) return 16 * (10 - u);
  return 0;
}

int16_t smoothCommand(CommandEntry& entry, int source) {
  static const int16_t* const kernels[3] = {smoothKernel3, smoothKernel5, smoothKernel7};
  const int size = entry.params[0];
  if (size < 0 || size > 2) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, kernels[size], 3 + 2 * size, 0, RuleConvolve);
  return PixelsChanged;
}

int16_t sharpenCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < 1 || p > 5) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  int16_t kernel[9];
  sharpenKernel(p, kernel);
  if (entry.params[1] == 1 && currentImage->type == Colour)
    return sharpenIntensity(entry, kernel, p - 6);
  filterImage(currentImage, kernel, 3, p - 6, RuleConvolve);
  return PixelsChanged;
}

int16_t sharpifCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < 1 || p > 5) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  int16_t kernel[9];
  sharpenKernel(p, kernel);
  rangeGate = entry.params[1];
  filterImage(currentImage, kernel, 3, p - 6, RuleGatedConvolve);
  return PixelsChanged;
}

int16_t embossCommand(CommandEntry&, int) {
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, embossKernel, 3, 2, RuleConvolve);
  return PixelsChanged;
}

namespace {

// Convolve and Dragnet: a refusal of the engine is the program's invalid parameter, unless the
// engine ran short of memory (errorCode says so; a Grey walk may have written rows by then).
int16_t matrixFilter(CommandEntry& entry, int source, uint16_t rule) {
  if (matrixArgument == nullptr) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  errorCode = ErrUnspecified;
  const int16_t result = filterImage(currentImage, matrixArgument, entry.params[0],
                                     entry.params[1], rule);
  if (result < 0 && errorCode == ErrNoMemoryForImage) return PixelsChanged;
  return result < 0 ? rejectParameter(source) : int16_t(PixelsChanged);
}

}  // namespace

int16_t convolveCommand(CommandEntry& entry, int source) {
  return matrixFilter(entry, source, RuleConvolve);
}

int16_t dragnetCommand(CommandEntry& entry, int source) {
  return matrixFilter(entry, source, RuleDragnet);
}

int16_t unspikeCommand(CommandEntry& entry, int source) {
  const int u = entry.params[0];
  if (u < -9 || u > 9) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, nullptr, 3, unspikeThreshold(u), RuleUnspike);
  return PixelsChanged;
}

int16_t undotCommand(CommandEntry&, int) {
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, nullptr, 5, 0, RuleUndot);
  filterImage(currentImage, nullptr, 5, 0, RuleUndot);
  return PixelsChanged;
}

int16_t openingCommand(CommandEntry& entry, int source) {
  const int kind = entry.params[0], size = entry.params[1];
  if (kind < 0 || kind > 1 || size < 0 || size > 4) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, nullptr, 3 + 2 * size, kind == 0 ? -1 : 1, RuleMorphology);
  return PixelsChanged;
}

int16_t edgeCommand(CommandEntry& entry, int) {
  Image* image = currentImage;
  if (!tonal(image)) return NothingChanged;
  const int t = entry.params[0], op = entry.params[1], colour = entry.params[2];
  if (op == 0) {
    filterImage(image, nullptr, 2, 0, RuleRoberts);
  } else {
    edgeOperator = op == 1 ? SobelOperator : PrewittOperator;
    filterImage(image, nullptr, 3, 0, RuleEdgeRoutine);
  }
  // Strong edges become dark: the negative, then the threshold, in one pass.
  const ToneLut negative = negativeLut(), threshold = thresholdLut(t);
  ToneLut lut;
  for (int x = 0; x < 256; ++x) lut[x] = threshold[negative[x]];
  applyToneLut(image, lut);
  if (image->channels == 3 && colour != 0) {
    Image* grey = convertImageType(image, image->type == Colour ? Grey : GreyOverlay);
    if (grey != nullptr) {
      currentImage = grey;
      // White only where all three planes were white.
      if (colour == 2) thresholdImage(grey, 255);
    }
  }
  return PixelsChanged;
}

int16_t thinCommand(CommandEntry& entry, int) {
  Image* image = currentImage;
  if (!tonal(image)) return NothingChanged;
  const bool show = entry.params[0] != 0;
  for (;;) {
    bool stop = false;
    for (int subPass = 1; subPass <= 2 && !stop; ++subPass) {
      if (filterImage(image, nullptr, 3, subPass, RuleThin | WhiteBorderFlag) <= 0) stop = true;
      else {
        if (show && redrawBoardHook) redrawBoardHook();
        if (takeAbort()) stop = true;
      }
    }
    if (stop) break;
  }
  return PixelsChanged;
}

int16_t joinCommand(CommandEntry&, int) {
  if (!tonal(currentImage)) return NothingChanged;
  filterImage(currentImage, nullptr, 3, 0, RuleJoin | NoBorderFlag);
  return PixelsChanged;
}
