// CBuiltinDecore: the built-in MPEG-2 decoder behind the external decoder interface. Each object
// is one whole decoder state (stream, bit reader, sequence, frame stores, output count), so two
// users never share anything; the members mirror the interface's 23 entries one for one.
#pragma once

#include <cstdint>
#include <memory>

class CBuiltinDecore {
public:
    CBuiltinDecore();
    ~CBuiltinDecore();
    CBuiltinDecore(const CBuiltinDecore&) = delete;
    CBuiltinDecore& operator=(const CBuiltinDecore&) = delete;

    int GetPictureWidth();
    int GetPictureHeight();
    int GetFrameType();
    int GetUsedChannel();
    unsigned char* GetYUVBuffer();
    void SetUseChannelCount(int count);
    void MemAlloc();
    void MemFree();
    int Initialize(int planar);
    void Deinitialize();
    int StartStream(const char* path, int channel);
    int StartMemoryStream(unsigned char* buffer, int length, int channel);
    int EndStream();
    void SetRandomAccess(int numerator, int denominator);
    void SetRandomAccessbyOffset(uint32_t low, int32_t high);
    int PreDecoding1(int restart, int back);
    int PreDecoding2();
    int GetHeader();
    int DecodePicture();
    int64_t GetStartLoc();
    int64_t GetEndLoc();
    void AddRef();
    void RemoveRef();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
