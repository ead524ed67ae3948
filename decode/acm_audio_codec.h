// CAcmAudioCodec: Microsoft ADPCM (tag 2) and GSM 6.10 (tag 49) to 16-bit PCM through the audio
// compression manager.
//
// The driver, its format blocks and the conversion stream are set up for one source format and
// kept while the source format's 18 bytes stay the same; another format closes them and sets up
// anew.
#pragma once

#include "decode/audio_codec.h"
#include "platform/acm/acm.h"

class CAcmAudioCodec : public CAudioCodec {
public:
    CAcmAudioCodec();
    ~CAcmAudioCodec() override;

    // Converts the whole source in one stream conversion into at most
    // min(sourceLength x ratio + 100, capacity) bytes; 0 for a null or empty source or destination
    // or a format no driver converts. outputFormat receives the PCM format.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;

    // Makes the codec ready for sourceFormat; reuses everything when its 18 bytes equal those of
    // the last setup (a failed setup stays failed for that format). TRUE when ready.
    BOOL Setup(const WAVEFORMATEX* sourceFormat);

    // Closes the stream and the driver (then waits 50 ms for the driver to settle), frees the
    // format blocks and forgets the source format.
    void Close();

private:
    BOOL FindAcmCodecDriver(WORD tag);
    // A zero-filled GlobalAlloc block holding the driver's first format with the tag, channels,
    // rate and bits; null when the driver lists none.
    WAVEFORMATEX* GetDriverFormat(WORD tag, WORD channels, DWORD samplesPerSecond, WORD bitsPerSample);
    BOOL OpenStream();

    HACMDRIVERID m_driverId = nullptr;
    HACMDRIVER m_driver = nullptr;
    HACMSTREAM m_stream = nullptr;
    WAVEFORMATEX m_sourceCopy{};            // the source format of the last setup (zero: none)
    WAVEFORMATEX m_pcmFormat{};             // the PCM produced
    WAVEFORMATEX* m_driverSource = nullptr; // GlobalAlloc blocks of the driver's formats
    WAVEFORMATEX* m_driverDestination = nullptr;
    float m_ratio = 0.0f; // destination over source average bytes per second, times 2
    bool m_ready = false;
};
