// Type 7 ("MLHF") footage of H.264 or HEVC frames coded with B-frames, stored in decoding order as
// recorders store them (a "K" tag and frame kind 5 on each key frame, "P" and kind 2 on the rest),
// with libavcodec's own display-order pictures of the same frames to hold the player against.
#pragma once

#include "platform/win32/win_types.h"
#include "tests/support/encoded_streams.h"

#include <functional>
#include <string>
#include <vector>

class CVideoSource;

namespace reelo::test {

struct BFrameFootageOptions {
    TestCodec codec = TestCodec::H264;
    // Key frames every encoding.keyInterval frames, each group of pictures closed.
    TestEncoding encoding;
    int width = 96;
    int height = 64;
    int frameCount = 30;
    // The stored checksum of this frame is off by one (-1: none).
    int badChecksumFrame = -1;
    // One byte in the middle of this frame's payload is changed after its checksum was taken (-1:
    // none).
    int damagedByteFrame = -1;
    // Null, or the metadata block (analytics) stored with display picture p: a recorder stores a
    // picture's analytics with the frame that carries the picture.
    std::function<std::vector<BYTE>(int p)> pictureMetadata;
};

struct BFrameFootage {
    bool ok = false;
    std::string path;
    // The coded pictures in the order they are stored (decoding order).
    std::vector<EncodedPicture> pictures;
    // carrier[p]: the stored frame that carries display picture p.
    std::vector<int> carrier;
    // Every picture libavcodec gives out for them, in its order (display order).
    std::vector<Yv12Picture> display;
};

// Writes the footage to path; ok is false when the encoder is missing or refuses the coding.
BFrameFootage MakeBFrameMlhfFootage(const std::string& path, const BFrameFootageOptions& options);

// A coding with B-frames, named for a test's parameter.
struct BFrameCoding {
    const char* name;
    TestCodec codec;
    int bFrames;
    bool pyramid;
    const char* profile;
};

// The options of footage of frameCount frames in the coding, a key frame every keyInterval.
BFrameFootageOptions OptionsForCoding(const BFrameCoding& coding, int frameCount, int keyInterval);

// Whether the frame decoder of the source's channel holds the picture.
bool SourceShowsPicture(CVideoSource& source, int channel, const Yv12Picture& picture);

} // namespace reelo::test
