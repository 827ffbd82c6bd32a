// The Save command's compression and quality choices, kept until the next Save.
#include "formats/save_settings.h"

int32_t tiffCompression = TiffNone;
int16_t jpegQuality = 1;
