// Reads an audio file back with libavformat and libavcodec, independently of the writer under test.
#pragma once

#include <string>

namespace reelo::test {

struct ProbedAudio {
    bool opened = false;
    std::string codecName;
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0.0; // from the container
    long long decodedSamples = 0; // samples per channel decoded from every packet, decoder drained
    int decodeErrors = 0;
};

ProbedAudio ProbeAudioFile(const std::string& path);

} // namespace reelo::test
