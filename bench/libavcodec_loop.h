// The libavcodec side of the decoder benchmarks: a coded stream decoded by one of libavcodec's
// decoders, one thread, bit-exact, a fresh decoder each iteration.
#pragma once

#include "tests/support/encoded_streams.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

namespace reelo::bench {

// Decodes every picture (each one packet) and then the pictures held back, counting the frames that
// come out; an iteration that gets fewer or more than `expected` ends the benchmark with an error.
// Items processed: `expected` pictures an iteration.
void RunLibavcodecDecode(benchmark::State& state, AVCodecID codec,
                         const std::vector<reelo::test::EncodedPicture>& pictures, int expected);

} // namespace reelo::bench
