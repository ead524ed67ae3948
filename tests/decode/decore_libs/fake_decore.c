/* A stand-in external MPEG-2 decoder library: it exports the 23 DECORE_ entries and tells the
 * test through a sink which entries were called, with what, in what order. Its results are set
 * by the test (DecoreFake_SetResults, DecoreFake_SetPicture). It decodes nothing; its picture is
 * a fixed pattern.
 *
 * Built as several copies under the names MpegDec_0, MpegDec_1, ...; FAKE_DECORE_NAME tells the
 * copies apart (DecoreFake_Name), and FAKE_DECORE_WITHOUT_DECODE_PICTURE builds a copy that
 * lacks DECORE_DecodePicture. Compiled as C++ (throwing_decore.cc), a negative decode result
 * makes DECORE_DecodePicture throw instead of returning. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef FAKE_DECORE_NAME
#define FAKE_DECORE_NAME "fake"
#endif

#ifdef __cplusplus
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

typedef void (*DecoreFakeSink)(void* context, const char* call);

enum { kPadding = 10240, kMaxPicture = 64 * 64 * 3 / 2 };

static DecoreFakeSink g_sink;
static void* g_context;
static int g_startResult = 1;
static int g_preDecoding1Result = 1;
static int g_decodeResult = 1;
static int g_width = 32;
static int g_height = 16;
static int g_channel = -1;
static unsigned char g_picture[kMaxPicture];

static void Record(const char* call)
{
    if (g_sink != NULL) {
        g_sink(g_context, call);
    }
}

FAKE_EXPORT const char* DecoreFake_Name(void)
{
    return FAKE_DECORE_NAME;
}

FAKE_EXPORT void DecoreFake_Attach(DecoreFakeSink sink, void* context)
{
    g_sink = sink;
    g_context = context;
}

FAKE_EXPORT void DecoreFake_SetResults(int startResult, int preDecoding1Result, int decodeResult)
{
    g_startResult = startResult;
    g_preDecoding1Result = preDecoding1Result;
    g_decodeResult = decodeResult;
}

/* The size the picture entries report; the pattern covers at most 64 x 64. */
FAKE_EXPORT void DecoreFake_SetPicture(int width, int height)
{
    g_width = width;
    g_height = height;
}

FAKE_EXPORT int DECORE_GetPictureWidth(void)
{
    Record("GetPictureWidth");
    return g_width;
}

FAKE_EXPORT int DECORE_GetPictureHeight(void)
{
    Record("GetPictureHeight");
    return g_height;
}

FAKE_EXPORT int DECORE_GetFrameType(void)
{
    Record("GetFrameType");
    return 1;
}

FAKE_EXPORT int DECORE_GetUsedChannel(void)
{
    Record("GetUsedChannel");
    return g_channel;
}

FAKE_EXPORT unsigned char* DECORE_GetYUVBuffer(void)
{
    int i;
    Record("GetYUVBuffer");
    for (i = 0; i < kMaxPicture; ++i) {
        g_picture[i] = (unsigned char)(i * 7 + 3);
    }
    return g_picture;
}

FAKE_EXPORT void DECORE_SetUseChannelCount(int count)
{
    char call[64];
    snprintf(call, sizeof call, "SetUseChannelCount(%d)", count);
    Record(call);
}

FAKE_EXPORT void DECORE_MemAlloc(void)
{
    Record("MemAlloc");
}

FAKE_EXPORT void DECORE_MemFree(void)
{
    Record("MemFree");
}

FAKE_EXPORT int DECORE_Initialize(int planar)
{
    char call[64];
    snprintf(call, sizeof call, "Initialize(%d)", planar);
    Record(call);
    return 1;
}

FAKE_EXPORT void DECORE_Deinitialize(void)
{
    Record("Deinitialize");
}

FAKE_EXPORT int DECORE_StartStream(const char* path, int channel)
{
    (void)path;
    (void)channel;
    Record("StartStream");
    return -1;
}

/* Records the length, the channel and whether the stream is followed by the zero bytes the
 * interface may read ahead into. */
FAKE_EXPORT int DECORE_StartMemoryStream(unsigned char* buffer, int length, int channel)
{
    char call[96];
    int zeroTail = 1;
    int i;
    for (i = 0; i < kPadding; ++i) {
        if (buffer[length + i] != 0) {
            zeroTail = 0;
            break;
        }
    }
    g_channel = channel;
    snprintf(call, sizeof call, "StartMemoryStream(%d,%d,%s)", length, channel,
             zeroTail ? "zero tail" : "no tail");
    Record(call);
    return g_startResult;
}

FAKE_EXPORT int DECORE_EndStream(void)
{
    Record("EndStream");
    return 0;
}

FAKE_EXPORT void DECORE_SetRandomAccess(int numerator, int denominator)
{
    char call[64];
    snprintf(call, sizeof call, "SetRandomAccess(%d,%d)", numerator, denominator);
    Record(call);
}

FAKE_EXPORT void DECORE_SetRandomAccessbyOffset(uint32_t low, int32_t high)
{
    char call[64];
    snprintf(call, sizeof call, "SetRandomAccessbyOffset(%u,%d)", (unsigned)low, (int)high);
    Record(call);
}

FAKE_EXPORT int DECORE_PreDecoding1(int restart, int back)
{
    char call[64];
    snprintf(call, sizeof call, "PreDecoding1(%d,%d)", restart, back);
    Record(call);
    return g_preDecoding1Result;
}

FAKE_EXPORT int DECORE_PreDecoding2(void)
{
    Record("PreDecoding2");
    return 0;
}

FAKE_EXPORT int DECORE_GetHeader(void)
{
    Record("GetHeader");
    return 1;
}

#ifndef FAKE_DECORE_WITHOUT_DECODE_PICTURE
FAKE_EXPORT int DECORE_DecodePicture(void)
{
    Record("DecodePicture");
#ifdef __cplusplus
    if (g_decodeResult < 0) {
        throw g_decodeResult;
    }
#endif
    return g_decodeResult;
}
#endif

FAKE_EXPORT int64_t DECORE_GetStartLoc(void)
{
    Record("GetStartLoc");
    return 0;
}

FAKE_EXPORT int64_t DECORE_GetEndLoc(void)
{
    Record("GetEndLoc");
    return 0;
}

FAKE_EXPORT void DECORE_AddRef(void)
{
    Record("AddRef");
}

FAKE_EXPORT void DECORE_RemoveRef(void)
{
    Record("RemoveRef");
}
