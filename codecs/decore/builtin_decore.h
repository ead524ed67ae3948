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

    // Results, and what each entry returns when it fails (no exception leaves an entry):
    // - GetPictureWidth/GetPictureHeight: the coded size set by the last MemAlloc; 0 without one.
    // - GetFrameType: picture_coding_type of the last picture header read (1 I, 2 P, 3 B); 0 before.
    // - GetUsedChannel: the channel of the last stream start.
    // - GetYUVBuffer: planar output: the current channel's picture, coded width x coded height in
    //   YV12 (Y, Cr, Cb, no gaps), valid until the channel hands out its next picture or the stores
    //   are freed; packed output: the channel's packed buffer. Null before Initialize, for a
    //   channel that has handed out nothing since MemAlloc, or without stores.
    // - SetUseChannelCount: counts 0 to 16 are taken, others ignored.
    // - MemAlloc: sets the geometry from the last sequence header read (when the user count is 1
    //   or nothing is allocated); a sequence larger than 4096 in either direction gets no stores,
    //   and every later DecodePicture fails until a MemAlloc with a sequence that fits.
    // - Initialize: 1 (doing nothing) while the user count is not 1; else 0.
    // - StartStream: a positive handle, -1 when the file does not open or the channel is not 0..15.
    // - StartMemoryStream: 1; 0 for a null buffer with a length, a negative length or a channel not
    //   0..15. The buffer must stay readable for length bytes until the picture has been decoded;
    //   nothing behind it is read.
    // - EndStream: the close result of a stream file (0 when it closed), 0 when none is open.
    // - PreDecoding1: 1 when it found and parsed a sequence header (call MemAlloc then); 0 when one
    //   was read before, and on failure (the data ended without one).
    // - PreDecoding2: the low 32 bits of the I picture's block number (0 or more); -1 when the data
    //   ended without an I picture.
    // - GetHeader: 1 when a picture header was read; 0 when the data ended first or the header was
    //   refused.
    // - DecodePicture: 1 when a picture was decoded (and handed out when one was due); 0 on
    //   failure: no picture header pending, no stores (MemAlloc not run, refused or failed to
    //   allocate), a channel at or above the allocated count, an MPEG-1 picture or one the stores
    //   do not take (a field picture of a progressive sequence), the data ending inside the
    //   picture, or the end of the range pending. Field pictures pair into frames: a first field
    //   gives 1 and hands out nothing new; its second field (the other parity, the same
    //   temporal_reference, an I or P field after an I or P field, B after B, the same channel)
    //   completes the frame, which is then handed out like a frame picture. A second field right
    //   behind the first in the same stream is decoded by the same call; a restart between the two
    //   fields (a key frame holding the second field) keeps the pair. Any other picture after a
    //   first field leaves that field alone in its store.
    // - GetStartLoc/GetEndLoc: the positions; SetRandomAccess* never fail.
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
