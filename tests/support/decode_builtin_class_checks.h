// Checks of the decoder classes compiled into the program.
#pragma once

#include "decode/decoder_classes.h"
#include "decode/video_decoder.h"

#include <gtest/gtest.h>

#include <memory>

namespace reelo::test {

// Exactly one built-in class is decoderClass, and its creator makes a DecoderType for codecType.
template <typename DecoderType>
void ExpectOneBuiltInClassMaking(VideoDecoderClass decoderClass, int codecType)
{
    int found = 0;
    for (const BuiltInVideoDecoderClass& entry : BuiltInVideoDecoderClasses()) {
        if (entry.decoderClass == decoderClass) {
            ++found;
            const std::unique_ptr<CVideoDecoder> decoder =
                entry.creator(VideoDecoderCreateParams{codecType, 0, 0});
            ASSERT_NE(dynamic_cast<DecoderType*>(decoder.get()), nullptr);
            EXPECT_EQ(decoder->GetCodecType(), codecType);
        }
    }
    EXPECT_EQ(found, 1);
}

} // namespace reelo::test
