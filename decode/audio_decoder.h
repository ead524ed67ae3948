// CAudioDecoder: turns recorded audio of any WAVE format tag the recorders write into 16-bit PCM.
// It holds one codec for the tag of the data it was last given and re-creates it when the tag
// changes, so that codec state (ADPCM history, stream state) lasts exactly as long as consecutive
// data of one tag.
#pragma once

#include "decode/audio_codec.h"

#include <memory>

class CAudioDecoder {
public:
    CAudioDecoder();
    CAudioDecoder(const CAudioDecoder&) = delete;
    CAudioDecoder& operator=(const CAudioDecoder&) = delete;
    virtual ~CAudioDecoder();

    // Decodes sourceLength bytes in sourceFormat into destination (at most capacity bytes), copies
    // the PCM format produced to *outputFormat when given, and returns the bytes written; 0 when no
    // codec exists for the tag. limit is passed to the codec (the MPEG audio codec's scan limit).
    DWORD Decode(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                 DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit);

    // Keeps the codec while tag is the current one and a codec exists; otherwise deletes it and
    // creates the codec of tag (none for a tag without one). The current tag becomes tag.
    void SelectCodec(WORD tag);

    CAudioCodec* GetCodec() const { return m_codec.get(); }
    WORD GetCurrentTag() const { return m_currentTag; }

private:
    std::unique_ptr<CAudioCodec> m_codec;
    WAVEFORMATEX m_outputFormat{};
    WORD m_currentTag = WAVE_FORMAT_PCM;
};
