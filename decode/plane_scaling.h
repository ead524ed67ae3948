// Bilinear resampling of one 8-bit picture plane, the step the picture chain spends most of its
// scaling time in.
#pragma once

#include "platform/win32/win_types.h"

// Resamples a width x height plane (rows sourceStep bytes apart) to newWidth x newHeight (rows
// destinationStep bytes apart) with bilinear interpolation. Sample centres line up: destination
// column x reads the source at (x + 0.5) * width / newWidth - 0.5, clamped to the plane, and rows
// likewise; weights are 1/128 steps across a row and 1/256 steps between rows. A plane of the same
// size is copied; one halved both ways is reduced by 2 x 2 means. Positions are stepped in 16.16
// fixed point, with no division per sample. FALSE (nothing written) for a null plane or a size
// below 1.
BOOL ScalePlaneBilinear(const BYTE* source, int sourceStep, int width, int height, BYTE* destination,
                        int destinationStep, int newWidth, int newHeight);

// The same with the row filter's vector form switched off or on again (for comparing the two
// forms; on by default where the processor has it).
void SetPlaneScalingVectorsForTests(bool enabled);
