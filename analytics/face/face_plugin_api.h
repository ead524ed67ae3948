/* The face-analysis plugin interface: a shared library "NovikShore.dll" (found as
 * libNovikShore.so or NovikShore.so beside the program) exporting four C functions. Every call
 * names the channel first: one library serves every channel, each with its own state.
 *
 *   Init(channel, parameters)             prepares the channel: non-zero when it can analyse, 0
 *                                          when it cannot (its models did not load); the
 *                                          channel is then reported as without face analysis
 *                                          and gets no frames (UnInit still releases it).
 *   SetProcessResultCallBackFunction(channel, callback, user)
 *                                          where the channel's results go.
 *   Process(channel, frame)               analyses one grey picture. Before it returns, it calls
 *                                          the callback once, on the calling thread, with the
 *                                          faces found: never a null pointer, also with a count
 *                                          of 0 when there are none (null would mean that the
 *                                          frame was not analysed). The records and their texts
 *                                          need only live until the callback returns. Its result
 *                                          is handed back to the caller unchanged.
 *   UnInit(channel)                       releases the channel.
 *
 * Init and SetProcessResultCallBackFunction are required; a library without Process analyses
 * nothing, one without UnInit needs no release. The structures use the platform's natural sizes
 * and alignment (64-bit pointers). */
#ifndef REELO_FACE_PLUGIN_API_H
#define REELO_FACE_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The settings the face rule hands to Init, in the order it always fills them (the values in
 * brackets). What each means is the library's business; a library may ignore any of them. */
typedef struct NovikFaceParameters {
    float real1;          /* [0.04] */
    uint8_t switch1;      /* [1] */
    int32_t integer1;     /* [2] */
    const char* text1;    /* ["Face.Front"] */
    float real2;          /* [2.0] */
    float real3;          /* [144.0] */
    int32_t integer2;     /* [9] */
    float real4;          /* [3.0] */
    const char* text2;    /* ["Spatial"] */
    uint8_t switch2;      /* [0] */
    const char* text3;    /* ["Off"] */
    uint8_t switches[11]; /* [1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1] */
} NovikFaceParameters;

/* One 8-bit grey picture (the luminance plane of the analysed frame), rows of stride bytes. */
typedef struct NovikFaceFrame {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t planes;        /* 1 */
    int32_t bytesPerPixel; /* 1 */
    int32_t stride;        /* bytes per row, at least width */
} NovikFaceFrame;

/* One face found in a frame. Coordinates are picture pixels. The scores are the library's own
 * measures, averaged by the face rule as scores 1 to 5; they come in the order below. */
typedef struct NovikFaceResult {
    const char* id;     /* the face's identity number as decimal text, stable while followed */
    const char* gender; /* "Female" (any case) for a female face, "Unknown" (any case) when the
                           library cannot tell; anything else is male */
    float age;          /* years; negative (or NaN) when the library cannot tell */
    float score1;
    float score4;
    float score5;
    float score3;
    float score2;
    float leftEyeX;
    float leftEyeY;
    float rightEyeX;
    float rightEyeY;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} NovikFaceResult;

typedef void (*NovikFaceResultCallback)(const NovikFaceResult* records, int32_t count, void* user);

typedef int32_t (*NovikFaceInitFunction)(int32_t channel, const NovikFaceParameters* parameters);
typedef int32_t (*NovikFaceSetCallbackFunction)(int32_t channel, NovikFaceResultCallback callback,
                                                void* user);
typedef int32_t (*NovikFaceProcessFunction)(int32_t channel, const NovikFaceFrame* frame);
typedef int32_t (*NovikFaceUnInitFunction)(int32_t channel);

#ifdef __cplusplus
}
#endif

#endif
