// The neighbourhood filter commands: each is one call, or a short sequence of calls, of the
// engine filterImage with a kernel, a window size, a signed divisor and a rule.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

// The fixed kernels, row by row, top row first.
extern const int16_t smoothKernel3[9];
extern const int16_t smoothKernel5[25];
extern const int16_t smoothKernel7[49];
extern const int16_t embossKernel[9];
// The Sharpen/Sharpif kernel of strength p (1..5): centre 10 - p, -1 on the four sides.
void sharpenKernel(int p, int16_t kernel[9]);
// The Unspike threshold of parameter u (-9..9).
int unspikeThreshold(int u);

int16_t smoothCommand(CommandEntry& entry, int source);
int16_t sharpenCommand(CommandEntry& entry, int source);
int16_t sharpifCommand(CommandEntry& entry, int source);
int16_t embossCommand(CommandEntry& entry, int source);
// Convolve and Dragnet take their n x n kernel from matrixArgument (ops/op_context.h).
int16_t convolveCommand(CommandEntry& entry, int source);
int16_t dragnetCommand(CommandEntry& entry, int source);
int16_t unspikeCommand(CommandEntry& entry, int source);
int16_t undotCommand(CommandEntry& entry, int source);
int16_t openingCommand(CommandEntry& entry, int source);
int16_t edgeCommand(CommandEntry& entry, int source);
int16_t thinCommand(CommandEntry& entry, int source);
int16_t joinCommand(CommandEntry& entry, int source);
