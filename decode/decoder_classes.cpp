/*
 * Lists the decoder classes built into the program, each paired with its creator, and installs the
 * frame adjuster hook that decoding needs in the layers below. The class list is a function-local
 * static that is built on the first call and returned by reference after that.
 * InitializeVideoDecoding only makes one class lookup and one decoder creation, for the side
 * effects of those calls.
 */
#include "decode/decoder_classes.h"

#include "codecs/mpeg/start_codes.h"
#include "decode/decore_video_decoder.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/hik_video_decoder.h"
#include "decode/jpeg2000_video_decoder.h"
#include "decode/jpeg_video_decoder.h"
#include "decode/mjp_video_decoder.h"
#include "decode/mpeg4_video_decoder.h"
#include "decode/mpeg_ps_video_decoder.h"
#include "link/vfs.h"

const std::vector<BuiltInVideoDecoderClass>& BuiltInVideoDecoderClasses()
{
    // Built once, on the first call, under C++11 thread-safe static initialisation. Entries stay
    // in the order written here.
    static const std::vector<BuiltInVideoDecoderClass> classes = {
        {VideoDecoderClass::FFmpeg, &CreateFFmpegVideoDecoder},
        {VideoDecoderClass::Hik, &CreateHikVideoDecoder},
        {VideoDecoderClass::Jpeg, &CreateJpegVideoDecoder},
        {VideoDecoderClass::TiledJpeg, &CreateTiledJpegVideoDecoder},
        {VideoDecoderClass::Jpeg2000, &CreateJpeg2000VideoDecoder},
        {VideoDecoderClass::Mjp, &CreateMjpVideoDecoder},
        {VideoDecoderClass::Mpeg4, &CreateMpeg4VideoDecoder},
        {VideoDecoderClass::MpegPs, &CreateMpegPsVideoDecoder},
        {VideoDecoderClass::Decore, &CreateDecoreVideoDecoder},
    };
    return classes;
}

void InstallDecodingHooks()
{
    SetVornFrameAdjuster(&AdjustFrameData);
}

void InitializeVideoDecoding()
{
    // Looking up any class runs the one-time installation.
    VideoDecoderClass decoderClass;
    VideoDecoderCreateParams params;
    // The class and params that come back are ignored, and so is the decoder created on the next
    // line; only the side effects of the two calls are wanted.
    GetVideoDecoderClass(0, FALSE, 0, &decoderClass, &params);
    CreateVideoDecoder(0, FALSE, 0);
}
