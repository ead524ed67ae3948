// Reads an AVI file back through libavformat and libavcodec for the export tests: its streams,
// the video packets with their times and key flags, the audio bytes, and a decoded picture.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace reelo::test {

struct AviReadBack {
    bool opened = false;
    int streamCount = 0;
    bool hasVideo = false;
    bool hasText = false;
    bool hasAudio = false;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    uint32_t videoTag = 0;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    double durationSeconds = 0.0;
    int extradataSize = 0;
    std::vector<int64_t> videoPts; // of the packets with data, in frames
    std::vector<bool> videoKey;    // their key flags
    std::vector<std::vector<uint8_t>> videoPackets;
    std::vector<std::string> texts; // the text packets with data, in order
    std::vector<uint8_t> audio;     // every audio byte, in order
    int audioRate = 0;
};

// Reads the whole file.
AviReadBack ReadAviBack(const std::string& path);

// Decodes video packets 0..index of the file and returns picture `index` as top-down BGR24 rows of
// width * 3 bytes (empty when it cannot be decoded).
std::vector<uint8_t> DecodeAviPicture(const std::string& path, size_t index);

// Peak signal-to-noise ratio of two equal-size byte pictures, in dB (1000 when equal).
double PictureRatio(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace reelo::test
