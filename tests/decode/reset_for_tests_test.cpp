#include "decode/reset_for_tests.h"

#include "decode/frame_decoder.h"

#include <gtest/gtest.h>

// Still writers a test installed are gone after the reset: a fresh process has none.
TEST(DecodeResetForTests, RemovesTheStillWriters)
{
    FrameStillWriters writers;
    writers.exportStillJpeg = [](LPCSTR, const BITMAPINFOHEADER*, const BYTE*, int, const CString*) {
        return 1;
    };
    writers.printOrExportStillBmp = [](LPCSTR, const BITMAPINFOHEADER*, const BYTE*, const CString*, BOOL,
                                       CString*) { return 1; };
    SetFrameStillWriters(writers);

    decode::ResetForTests();

    FrameStillWriters fresh = GetFrameStillWriters();
    EXPECT_FALSE(fresh.exportStillJpeg);
    EXPECT_FALSE(fresh.printOrExportStillBmp);
}
