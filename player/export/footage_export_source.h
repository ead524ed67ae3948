// The AVI export's frames and clips from the footage a feed plays: frame records from its video
// index, frames read through a frame-chain reader of the export's own from the source file (a
// read-only handle of its own) and
// decoded by a frame decoder of its own in display order, as playback decodes them; clip entries from the
// clip index, their bytes read by the caller's clip reader and decoded to 16-bit PCM (a clip that cannot be
// read or decoded becomes silence of its PCM length).
#pragma once

#include "footage/source/video_source.h"
#include "player/export/av_export_source.h"

#include <functional>
#include <memory>

class CAudioDecoder;
class CFrameChainReader;
class CFrameDecoder;
struct CVFSHandle;
class CVideoSource;

class CFootageExportSource : public IAVExportSource {
public:
    // Reads the stored bytes of a clip into buffer (capacity bytes); the bytes read, 0 on failure.
    using ClipReader = std::function<DWORD(BYTE* buffer, DWORD capacity, const CAudioClipEntry& entry)>;

    // The buffers of one clip: its stored bytes and its PCM.
    static constexpr DWORD kClipBufferBytes = 5292000;

    CFootageExportSource(CVideoSource* source, CVideoIndex* index, CAudioIndex* clips, ClipReader readClip);
    ~CFootageExportSource() override;
    CFootageExportSource(const CFootageExportSource&) = delete;
    CFootageExportSource& operator=(const CFootageExportSource&) = delete;

    BOOL Open() override;
    void Close() override;
    BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record) override;
    BOOL GetClipEntry(LONG clip, CAudioClipEntry& entry) override;
    BOOL ReadFrame(LONG frame, LONG previous, int quadrant, LONG width, LONG height,
                   const BITMAPINFOHEADER** header, const BYTE** bits) override;
    BOOL ReadClip(LONG clip, const CAudioClipEntry& entry, WAVEFORMATEX& format,
                  std::vector<BYTE>& pcm) override;

private:
    CVideoSource* m_source;
    CVideoIndex* m_index;
    CAudioIndex* m_clips;
    ClipReader m_readClip;
    std::unique_ptr<CFrameChainReader> m_chain;
    std::unique_ptr<CFrameDecoder> m_decoder;
    std::unique_ptr<CAudioDecoder> m_audio;
    std::vector<BYTE> m_readBuffer;
    DisplayOrderState m_order; // what m_decoder was given
    CVFSHandle* m_file = nullptr;
    WAVEFORMATEX m_pcmFormat{}; // of the clips decoded so far
};
