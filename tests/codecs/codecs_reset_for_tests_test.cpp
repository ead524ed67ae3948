#include "codecs/mpeg/decoder_messages.h"
#include "codecs/reset_for_tests.h"

#include <gtest/gtest.h>

namespace {

void IgnoreCodecsMessage(const char*) {}

TEST(CodecsResetForTests, RestoresTheStandardOutputSink)
{
    const DecoderMessageSink original = SetDecoderMessageSink(&IgnoreCodecsMessage);
    codecs::ResetForTests();
    // The sink in place now is the standard one again, not the test's.
    EXPECT_NE(SetDecoderMessageSink(original), &IgnoreCodecsMessage);
    EXPECT_NE(original, &IgnoreCodecsMessage);
}

} // namespace
