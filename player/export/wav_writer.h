// CWAVWriter: one RIFF/WAVE file of audio in any WAVE format.
//
// Layout (little-endian; F = format length, K = fact chunk length, D = data bytes):
//   0        "RIFF", K + D + F + 20 (+1 when D is odd: the pad byte that ends an odd chunk)
//   8        "WAVE"
//   12       "fmt ", F, then the first F bytes of the WAVEFORMATEX: F is 16 for PCM (1) and
//            G.722.1 (8000, 8001), whose blocks are written without the extra-size field,
//            else 18 + the extra size
//   20 + F   only when K = 12 (every other tag): "fact", 4, the length in samples per channel,
//            which is what a reader of a compressed WAVE file takes the duration from
//   20+F+K   "data", D, the audio data
// The header is 28 + F + K bytes: 44 for PCM and G.722.1, 60 for GSM 6.10, 90 for MS ADPCM.
//
// The file is written under a temporary name beside the path and renamed to the path by Close,
// when every byte and the final header were written; a writer that failed leaves no file. A file
// that is one of several of an export is handed over by Close(finished) instead, to be named
// together with the others when the whole export is complete.
#pragma once

#include "player/export/pending_export_file.h"

#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

#include <array>
#include <memory>

class CWAVWriter {
public:
    static constexpr DWORD kHeaderAreaSize = 512;

    CWAVWriter() = default;
    // Runs Close.
    virtual ~CWAVWriter();
    CWAVWriter(const CWAVWriter&) = delete;
    CWAVWriter& operator=(const CWAVWriter&) = delete;

    // Creates the file (under its temporary name) and writes the placeholder header. FALSE when
    // the format is null or too large for the header area, or the header was not written whole.
    BOOL Open(LPCSTR path, const WAVEFORMATEX* format);
    // Appends count bytes holding sampleFrames samples per channel (counted for the fact chunk).
    // FALSE when the file is not open, fewer bytes were written, or the data would pass the 32-bit
    // sizes of the header; a failed write marks the file as failed (Close then deletes it).
    BOOL Write(const BYTE* data, DWORD count, DWORD sampleFrames = 0);
    // Writes the final header and gives the file its name. FALSE (and no file left) when the file
    // was not open, a write had failed or the header was not written whole.
    BOOL Close();
    // The same, but the finished file keeps its temporary name and is added to finished.
    BOOL Close(CPendingExportFiles& finished);
    // Closes and deletes the file.
    void Discard();

    DWORD GetDataSize() const { return m_dataBytes; }
    DWORD GetSampleFrames() const { return m_sampleFrames; }
    DWORD GetHeaderLength() const { return m_headerLength; }
    bool IsOpen() const { return m_file != nullptr && m_file->IsOpen(); }
    const CString& GetPath() const { return m_path; }
    // The path Open refused to replace because it is not a regular file; empty when none was.
    CString GetRefusedPath() const { return m_file != nullptr ? m_file->GetRefusedPath() : CString(); }

    // F and K of a tag (table above).
    static DWORD FormatLengthFor(const WAVEFORMATEX& format);
    static DWORD FactLengthFor(WORD tag);

private:
    void FillHeader();
    void Reset();
    // Writes the pad byte and the final header; false (and the file deleted) when the file was not
    // open, a write had failed or the header was not written whole.
    bool Finish();

    std::unique_ptr<CPendingExportFile> m_file;
    CString m_path;
    DWORD m_dataBytes = 0;
    DWORD m_formatLength = 0;
    DWORD m_factLength = 0;
    DWORD m_headerLength = 0;
    DWORD m_sampleFrames = 0;
    bool m_failed = false;
    std::array<BYTE, kHeaderAreaSize> m_header{};
};
