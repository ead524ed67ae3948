// The stand-in decoder library compiled as C++, so that its DECORE_DecodePicture can throw.
#include "fake_decore.c"
