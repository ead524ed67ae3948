// The decoder classes this program is built with, and the hooks decoding installs in the layers
// below it.
#pragma once

#include "decode/video_decoder.h"

#include <vector>

struct BuiltInVideoDecoderClass {
    VideoDecoderClass decoderClass;
    VideoDecoderCreator creator;
};

// Every decoder class compiled into the program with its creator.
const std::vector<BuiltInVideoDecoderClass>& BuiltInVideoDecoderClasses();

// Installs the per-channel frame hook of the file system's frame read.
void InstallDecodingHooks();

// Makes the decoder classes and hooks ready; start-up calls it once, and the decoder factory does
// on first use.
void InitializeVideoDecoding();
