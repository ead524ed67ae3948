// A frame decoder whose digital PTZ view changes the picture's size: what GetFrame hands out for
// the window, what GetSourceFrame hands out for stills and exports, and the decoded size that
// GetOutputHeader keeps reporting for the steering of the view.
#include "decode/frame_decoder.h"

#include "decode/digital_ptz_settings.h"
#include "tests/support/encoded_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A decoder of the FFmpeg class that decodes any stored frame into a grey picture of its size.
class GreyDecoder : public CVideoDecoder {
public:
    GreyDecoder() : CVideoDecoder(kCodecTypeH264) {}

    int Decode(const BYTE* data, int length) override { return DecodeStoredFrame(data, length); }
    int DecodeFrame(const VideoFrameHeader* header, const BYTE*) override
    {
        SetOutputSize(header->biWidth, header->biHeight);
        m_picture.assign(static_cast<size_t>(header->biWidth) * header->biHeight * 3 / 2, 128);
        return 1;
    }
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        return m_picture.empty() ? nullptr : m_picture.data();
    }

private:
    std::vector<BYTE> m_picture;
};

std::unique_ptr<CVideoDecoder> CreateGrey(const VideoDecoderCreateParams&)
{
    return std::make_unique<GreyDecoder>();
}

class FrameDecoderViewsTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = RegisterVideoDecoderClass(VideoDecoderClass::FFmpeg, &CreateGrey); }
    void TearDown() override { RegisterVideoDecoderClass(VideoDecoderClass::FFmpeg, m_saved); }

    static void DecodePicture(CFrameDecoder& decoder, int width, int height)
    {
        const std::vector<uint8_t> frame =
            reelo::test::MakeStoredFrame("264K", width, height, std::vector<uint8_t>{1, 2, 3, 4});
        ASSERT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size()), nullptr, 1), 1);
    }

    static SIZE SizeOf(const BYTE* pixels, const BITMAPINFOHEADER* header)
    {
        if (pixels == nullptr || header == nullptr) {
            return SIZE{0, 0};
        }
        return SIZE{header->biWidth, header->biHeight};
    }

    VideoDecoderCreator m_saved = nullptr;
};

TEST_F(FrameDecoderViewsTest, ViewAndSourcePictureEachComeFromTheirOwnChainRun)
{
    // Whichever is asked first and in whichever format, the window's picture has the zoom and the
    // source picture has not.
    struct Step {
        bool source;
        int format;
        SIZE expected;
    };
    const SIZE zoomed = {352, 240};
    const SIZE whole = {704, 480};
    const std::vector<Step> steps = {
        {false, kOutputFormatYV12, zoomed},      {true, kOutputFormatYV12, whole},
        {false, kOutputFormatYV12, zoomed},      {true, kOutputFormatBgrBottomUp, whole},
        {true, kOutputFormatBgrBottomUp, whole}, {false, kOutputFormatBgrBottomUp, zoomed},
        {true, kOutputFormatBgrBottomUp, whole}, {false, kOutputFormatYV12, zoomed},
    };
    CFrameDecoder decoder;
    DecodePicture(decoder, whole.cx, whole.cy);
    CDigitalPTZSettings settings;
    settings.SetDisplayMode(kDigitalPTZModeSingle);
    settings.SetZoom(50, whole.cx, whole.cy, whole.cx, whole.cy);
    decoder.SetDigitalPTZ(settings);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(::testing::Message()
                     << "step " << i << (step.source ? " source" : " view") << " format " << step.format);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = step.source ? decoder.GetSourceFrame(&header, step.format)
                                         : decoder.GetFrame(&header, step.format);
        const SIZE size = SizeOf(pixels, header);
        EXPECT_EQ(size.cx, step.expected.cx);
        EXPECT_EQ(size.cy, step.expected.cy);
    }

    // With the view off both are the whole picture.
    settings.SetDisplayMode(kDigitalPTZModeOff);
    decoder.SetDigitalPTZ(settings);
    for (bool source : {false, true}) {
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = source ? decoder.GetSourceFrame(&header, kOutputFormatYV12)
                                    : decoder.GetFrame(&header, kOutputFormatYV12);
        EXPECT_EQ(SizeOf(pixels, header).cx, whole.cx) << (source ? "source" : "view");
    }
}

TEST_F(FrameDecoderViewsTest, OutputHeaderKeepsTheDecodedSizeWhileTheViewChangesIt)
{
    // The operator steers and zooms on the decoded picture (zoom sizes are percentages of it), so
    // the output header stays the decoded size whatever the view hands out; the window's surfaces
    // take the size of GetFrame's picture.
    struct Case {
        const char* what;
        int mode;
        int controlType;
        int rotate;
        int zoom;
        SIZE shown;
    };
    const Case cases[] = {
        {"zoom 50", kDigitalPTZModeSingle, kPTZControlTypeNone, 0, 50, {352, 240}},
        {"zoom 25", kDigitalPTZModeSingle, kPTZControlTypeNone, 0, 25, {176, 120}},
        {"panorama strip", kDigitalPTZModeSingle, kPTZControlTypePanorama, 1, 100, {704, 160}},
        {"quad view", kDigitalPTZModeQuad, kPTZControlTypePanorama, 0, 100, {704, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrameDecoder decoder;
        DecodePicture(decoder, 704, 480);
        CDigitalPTZSettings settings;
        settings.SetDisplayMode(c.mode);
        settings.SetRotateEnable(c.rotate);
        settings.m_cameraControlType = c.controlType;
        settings.m_centerlizeEnable = 0;
        settings.SetZoom(c.zoom, 704, 480, 704, 480);
        decoder.SetDigitalPTZ(settings);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        const SIZE shown = SizeOf(pixels, header);
        EXPECT_EQ(shown.cx, c.shown.cx);
        EXPECT_EQ(shown.cy, c.shown.cy);
        BITMAPINFOHEADER output{};
        ASSERT_TRUE(decoder.GetOutputHeader(&output));
        EXPECT_EQ(output.biWidth, 704);
        EXPECT_EQ(output.biHeight, 480);
    }
}

} // namespace
