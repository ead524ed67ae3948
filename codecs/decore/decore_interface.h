// The external MPEG-2 decoder interface: 23 plain C entries, in the order a decoder library
// exports them and the order the function table keeps them. A library exports them under the
// names in kDecoreEntryNames; the built-in decoder (CBuiltinDecore) implements the same entries
// as members of an object, so every user holds a decoder state of its own.
#pragma once

#include <cstdint>

extern "C" {
typedef int (*PFN_DECORE_GetPictureWidth)();
typedef int (*PFN_DECORE_GetPictureHeight)();
typedef int (*PFN_DECORE_GetFrameType)();
typedef int (*PFN_DECORE_GetUsedChannel)();
typedef unsigned char* (*PFN_DECORE_GetYUVBuffer)();
typedef void (*PFN_DECORE_SetUseChannelCount)(int count);
typedef void (*PFN_DECORE_MemAlloc)();
typedef void (*PFN_DECORE_MemFree)();
typedef int (*PFN_DECORE_Initialize)(int planar);
typedef void (*PFN_DECORE_Deinitialize)();
typedef int (*PFN_DECORE_StartStream)(const char* path, int channel);
typedef int (*PFN_DECORE_StartMemoryStream)(unsigned char* buffer, int length, int channel);
typedef int (*PFN_DECORE_EndStream)();
typedef void (*PFN_DECORE_SetRandomAccess)(int numerator, int denominator);
typedef void (*PFN_DECORE_SetRandomAccessbyOffset)(uint32_t low, int32_t high);
typedef int (*PFN_DECORE_PreDecoding1)(int restart, int back);
typedef int (*PFN_DECORE_PreDecoding2)();
typedef int (*PFN_DECORE_GetHeader)();
typedef int (*PFN_DECORE_DecodePicture)();
typedef int64_t (*PFN_DECORE_GetStartLoc)();
typedef int64_t (*PFN_DECORE_GetEndLoc)();
typedef void (*PFN_DECORE_AddRef)();
typedef void (*PFN_DECORE_RemoveRef)();
}

// The 23 entries in the library's export order.
struct DecoreFunctionTable {
    PFN_DECORE_GetPictureWidth GetPictureWidth = nullptr;
    PFN_DECORE_GetPictureHeight GetPictureHeight = nullptr;
    PFN_DECORE_GetFrameType GetFrameType = nullptr;
    PFN_DECORE_GetUsedChannel GetUsedChannel = nullptr;
    PFN_DECORE_GetYUVBuffer GetYUVBuffer = nullptr;
    PFN_DECORE_SetUseChannelCount SetUseChannelCount = nullptr;
    PFN_DECORE_MemAlloc MemAlloc = nullptr;
    PFN_DECORE_MemFree MemFree = nullptr;
    PFN_DECORE_Initialize Initialize = nullptr;
    PFN_DECORE_Deinitialize Deinitialize = nullptr;
    PFN_DECORE_StartStream StartStream = nullptr;
    PFN_DECORE_StartMemoryStream StartMemoryStream = nullptr;
    PFN_DECORE_EndStream EndStream = nullptr;
    PFN_DECORE_SetRandomAccess SetRandomAccess = nullptr;
    PFN_DECORE_SetRandomAccessbyOffset SetRandomAccessbyOffset = nullptr;
    PFN_DECORE_PreDecoding1 PreDecoding1 = nullptr;
    PFN_DECORE_PreDecoding2 PreDecoding2 = nullptr;
    PFN_DECORE_GetHeader GetHeader = nullptr;
    PFN_DECORE_DecodePicture DecodePicture = nullptr;
    PFN_DECORE_GetStartLoc GetStartLoc = nullptr;
    PFN_DECORE_GetEndLoc GetEndLoc = nullptr;
    PFN_DECORE_AddRef AddRef = nullptr;
    PFN_DECORE_RemoveRef RemoveRef = nullptr;
};

inline constexpr int kDecoreEntryCount = 23;

// The exported names, in the table's order.
inline constexpr const char* kDecoreEntryNames[kDecoreEntryCount] = {
    "DECORE_GetPictureWidth", "DECORE_GetPictureHeight", "DECORE_GetFrameType",
    "DECORE_GetUsedChannel",  "DECORE_GetYUVBuffer",     "DECORE_SetUseChannelCount",
    "DECORE_MemAlloc",        "DECORE_MemFree",          "DECORE_Initialize",
    "DECORE_Deinitialize",    "DECORE_StartStream",      "DECORE_StartMemoryStream",
    "DECORE_EndStream",       "DECORE_SetRandomAccess",  "DECORE_SetRandomAccessbyOffset",
    "DECORE_PreDecoding1",    "DECORE_PreDecoding2",     "DECORE_GetHeader",
    "DECORE_DecodePicture",   "DECORE_GetStartLoc",      "DECORE_GetEndLoc",
    "DECORE_AddRef",          "DECORE_RemoveRef",
};

// Bytes the caller of StartMemoryStream keeps readable (and zero) after the stream data.
inline constexpr int kDecoreStreamPadding = 10240;
