/*
 * Writes a RIFF/WAVE file in one pass. Open sizes the header from the format and writes it with
 * zero sizes. Write appends audio and counts bytes and sample frames. Finish pads an odd data
 * length and rewrites the header at offset 0 with the final counts. Any failed step sets m_failed,
 * after which the file is discarded instead of finished. Close commits the file to its path,
 * Close(finished) hands it over, and Reset returns the object to its empty state so it can be
 * opened again.
 */
#include "player/export/wav_writer.h"

#include "core/byte_order.h"
#include "platform/win32/last_error.h"

#include <cstring>
#include <utility>

namespace {

bool WritesShortFormat(WORD tag)
{
    // PCM and tags 8000 and 8001 get the 16-byte format block without the extra-size field, and no
    // fact chunk.
    return tag == WAVE_FORMAT_PCM || tag == 8000 || tag == 8001;
}

void PutTag(BYTE* at, const char* tag)
{
    std::memcpy(at, tag, 4);
}

} // namespace

CWAVWriter::~CWAVWriter()
{
    Close();
}

DWORD CWAVWriter::FormatLengthFor(const WAVEFORMATEX& format)
{
    // Example: a format with cbSize 32 gives 18 + 32 = 50; with its 12-byte fact chunk the header
    // is 28 + 50 + 12 = 90 bytes.
    return WritesShortFormat(format.wFormatTag) ? 16u : 18u + format.cbSize;
}

DWORD CWAVWriter::FactLengthFor(WORD tag)
{
    return WritesShortFormat(tag) ? 0u : 12u;
}

void CWAVWriter::Reset()
{
    m_path.Empty();
    m_dataBytes = 0;
    m_formatLength = 0;
    m_factLength = 0;
    m_headerLength = 0;
    m_sampleFrames = 0;
    m_failed = false;
    // Zero-filling matters because Open copies only F bytes of the format, so a shorter header
    // must not keep bytes of a longer earlier one.
    m_header.fill(0);
}

BOOL CWAVWriter::Open(LPCSTR path, const WAVEFORMATEX* format)
{
    // Any file still open is deleted first, so calling Open again abandons the previous export.
    Discard();
    if (path == nullptr || format == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD formatLength = FormatLengthFor(*format);
    const DWORD factLength = FactLengthFor(format->wFormatTag);
    // 28 counts the 12 bytes of the RIFF and WAVE words, the 8-byte fmt chunk heading and the
    // 8-byte data chunk heading; the whole header must fit the 512-byte area.
    if (28 + formatLength + factLength > kHeaderAreaSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_path = path;
    m_formatLength = formatLength;
    m_factLength = factLength;
    m_headerLength = 28 + formatLength + factLength;
    // Only F bytes are copied, so the short formats leave out the cbSize field.
    std::memcpy(m_header.data() + 20, format, formatLength);
    // Built now with D and the frame count at 0 as a placeholder; Finish rewrites it with the real
    // values.
    FillHeader();
    m_file = std::make_unique<CPendingExportFile>();
    if (!m_file->Create(path)) {
        m_failed = true;
        return FALSE;
    }
    DWORD written = 0;
    if (!WriteFile(m_file->GetHandle(), m_header.data(), m_headerLength, &written, nullptr) ||
        written != m_headerLength) {
        m_failed = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CWAVWriter::Write(const BYTE* data, DWORD count, DWORD sampleFrames)
{
    // Once m_failed is set, every later Write fails and Finish discards the file, so a lost block
    // is never finished into a file.
    if (!IsOpen() || m_failed || (data == nullptr && count != 0)) {
        m_failed = true;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The RIFF size counts the header, the data and a pad byte: all must stay within 32 bits.
    if (static_cast<ULONGLONG>(m_dataBytes) + count + m_headerLength + 1 > 0xFFFFFFFFull) {
        m_failed = true;
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FALSE;
    }
    DWORD written = 0;
    if (!WriteFile(m_file->GetHandle(), data, count, &written, nullptr) || written != count) {
        m_failed = true;
        return FALSE;
    }
    m_dataBytes += count;
    // sampleFrames only reaches the file through the fact chunk, which the short formats do not
    // have.
    m_sampleFrames += sampleFrames;
    return TRUE;
}

void CWAVWriter::FillHeader()
{
    const DWORD F = m_formatLength;
    const DWORD K = m_factLength;
    const DWORD D = m_dataBytes;
    // Worked example: PCM with D = 1001 gives pad 1 and a RIFF size of 0 + 1001 + 1 + 16 + 20 =
    // 1038. That is the 1046-byte file less its first 8 bytes.
    const DWORD pad = D % 2;
    BYTE* h = m_header.data();
    PutTag(h, "RIFF");
    StoreUInt32LE(h + 4, K + D + pad + F + 20);
    PutTag(h + 8, "WAVE");
    PutTag(h + 12, "fmt ");
    StoreUInt32LE(h + 16, F);
    if (K == 12) {
        PutTag(h + 20 + F, "fact");
        StoreUInt32LE(h + 24 + F, 4);
        StoreUInt32LE(h + 28 + F, m_sampleFrames);
    }
    PutTag(h + 20 + F + K, "data");
    StoreUInt32LE(h + 24 + F + K, D);
}

bool CWAVWriter::Finish()
{
    if (!IsOpen()) {
        Discard();
        return false;
    }
    bool ok = !m_failed;
    if (ok && m_dataBytes % 2 != 0) {
        // An odd chunk is followed by a pad byte.
        const BYTE zero = 0;
        DWORD written = 0;
        ok = WriteFile(m_file->GetHandle(), &zero, 1, &written, nullptr) && written == 1;
    }
    if (ok) {
        // The header is rebuilt only after the pad byte went out, since the RIFF size includes it.
        FillHeader();
        LARGE_INTEGER start{};
        DWORD written = 0;
        ok = SetFilePointerEx(m_file->GetHandle(), start, nullptr, FILE_BEGIN) &&
             WriteFile(m_file->GetHandle(), m_header.data(), m_headerLength, &written, nullptr) &&
             written == m_headerLength;
    }
    if (!ok) {
        // Discard deletes the partly written file, so a failed finish leaves nothing behind.
        Discard();
    }
    return ok;
}

BOOL CWAVWriter::Close()
{
    // When Finish fails, it has already reset m_file, and the && keeps Commit from being reached.
    const bool ok = Finish() && m_file->Commit();
    m_file.reset();
    Reset();
    return ok ? TRUE : FALSE;
}

BOOL CWAVWriter::Close(CPendingExportFiles& finished)
{
    const bool ok = Finish() && m_file->Close();
    if (ok) {
        // On success, ownership moves to finished and m_file is left empty; the reset below covers
        // the failed case.
        finished.Add(std::move(m_file));
    }
    m_file.reset();
    Reset();
    return ok ? TRUE : FALSE;
}

void CWAVWriter::Discard()
{
    m_file.reset(); // deletes the file
    Reset();
}
