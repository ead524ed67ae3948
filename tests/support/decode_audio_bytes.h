// Byte forms of audio for the audio codec tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reelo::test {

// 16-bit PCM samples as the bytes a codec takes (host order) and back.
inline std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

inline std::vector<int16_t> PcmSamples(const uint8_t* bytes, size_t length)
{
    std::vector<int16_t> samples(length / 2);
    std::memcpy(samples.data(), bytes, samples.size() * 2);
    return samples;
}

// Packs G.726 codes, one a byte as the encoder gives them, into the stored form: a continuous bit
// string of `bits` bits a code, most significant first. A last partial byte is not written.
inline std::vector<uint8_t> G726Pack(const std::vector<uint8_t>& codes, int bits)
{
    std::vector<uint8_t> packed;
    uint32_t accumulator = 0;
    int pending = 0;
    for (uint8_t code : codes) {
        accumulator = (accumulator << bits) | code;
        pending += bits;
        while (pending >= 8) {
            packed.push_back(static_cast<uint8_t>(accumulator >> (pending - 8)));
            pending -= 8;
        }
    }
    return packed;
}

} // namespace reelo::test
