#include "codecs/decore/decore_api.h"
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/reset_for_tests.h"
#include "platform/win32/module.h"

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

TEST(CodecsResetForTests, RestoresTheDecoderLibraryFolder)
{
    CDecoreApi::SetLibraryFolderForTests("/nonexistent/decoder-libraries");
    codecs::ResetForTests();
    EXPECT_EQ(CDecoreApi::LibraryFolder(), platform::win32::ProgramFolder());
}

} // namespace
