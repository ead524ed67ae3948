// CRawFrameFileReader: the frame index of a headerless file of stored frames.
#include "footage/readers/raw_frame_file_reader.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "decode/video_frame_header.h"
#include "footage/readers/buffered_reader.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <string>

namespace {

// Bytes read from the file per refill while frames are summed.
constexpr DWORD kChunkSize = 65536;
// The progress window's range.
constexpr int kProgressRange = 100;

// GetOversizedFrameText returns this same text; LoadIndex replaces "[XXX]" with the path and "[N]"
// with the frame number counted from 1.
constexpr char kOversizedFrameText[] =
    "Frame [N] of the file [XXX] is longer than any stored frame can be. Only the frames before it are "
    "shown.";

// Reads the byte sum of the next `length` bytes, consuming them. FALSE when the file ends first.
BOOL SumBytes(CBufferedReader& reader, ULONGLONG length, ULONGLONG* sum)
{
    *sum = 0;
    while (length > 0) {
        // Sums in steps of at most 64 KiB, so a 150000-byte frame is read as 65536 + 65536 + 18928
        // bytes; the total is kept in 64 bits and the caller keeps only its low 32 bits.
        const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(length, kChunkSize));
        if (!reader.Require(step)) {
            return FALSE;
        }
        *sum += ByteSum(reader.GetCursor(), step);
        reader.Consume(step);
        length -= step;
    }
    return TRUE;
}

} // namespace

CRawFrameFileReader::CRawFrameFileReader()
    : CSingleChannelReader(kFootageTypeRawFrames, FALSE), m_clock(SystemFootageClock())
{
}

BOOL CRawFrameFileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                    SourceChannelInfo* /*channel*/, double callerFrameRate,
                                    const CDateTimeMs* callerStartTime, LPARAM /*callerValue*/)
{
    CVFSHandle* file = OpenFootageForIndex(path, index);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    double rate = callerFrameRate > 0.0 ? callerFrameRate : kDefaultRate;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    // When the size cannot be read it stays 0, and the bounds check below then stops at the first
    // frame, so nothing is indexed.
    GetFileSizeEx(file, &size);
    const LONGLONG fileSize = size.QuadPart;

    BYTE block[kRateBlockSize] = {};
    DWORD got = 0;
    LONGLONG offset = 0;
    // The block is tested at offset 0; when it does not qualify, offset stays 0 and the seek below
    // moves back to the start, so the first frame is read from byte 0.
    if (ReadFile(file, block, sizeof block, &got, nullptr) && got == sizeof block &&
        LoadInt32LE(block) == 0 && LoadInt32LE(block + 8) == 0) {
        offset = kRateBlockSize;
        // A block without a usable rate keeps the rate given.
        const LONG blockRate = LoadInt32LE(block + 4);
        // A zero or negative stored rate is ignored.
        if (blockRate > 0) {
            rate = blockRate;
        }
    }

    IndexLoadSettings settings;
    FootageClock clock;
    {
        // The settings and clock are copied under the lock so that the scan itself runs without
        // it; the index is emptied and set up before any record is written.
        CScopedLock lock(&m_lock);
        settings = GetIndexLoadSettingsLocked();
        clock = m_clock;
        m_nOversizedFrame = -1;
        index->SetCount(0);
        index->SetRecordKind(CVideoIndex::kCompactRecords);
        index->SetFrameRate(rate);
        index->SetStreamKind(3);
        index->SetEventFlags(0);
        index->SetPictureStructure(0);
    }

    CBufferedReader reader(kChunkSize, 0);
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    // Without a successful seek, no file is attached to the reader.
    if (SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
        reader.AttachFile(file);
    }

    LONG count = 0;
    LONG oversized = -1;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        CProgressReporter progress(!settings.noWindow, settings.mainWindow, title, kProgressRange, TRUE,
                                   nullptr);
        int total = kProgressRange;
        // The scan stops at the load limit or when the operator cancels the progress window; every
        // other stop is a break inside the loop.
        while (count < settings.loadLimit && !progress.IsCancelled()) {
            VideoFrameHeader header;
            if (!reader.Require(kVideoFrameHeaderSize) ||
                !ReadVideoFrameHeader(reader.GetCursor(), reader.GetBuffered(), &header) ||
                !IsValidImageSize(&header) || header.biSize < static_cast<DWORD>(kVideoFrameHeaderSize)) {
                break;
            }
            // The length comes from the file: it is checked before a byte of the frame is read.
            const ULONGLONG length = static_cast<ULONGLONG>(header.biSize) + header.biSizeImage;
            if (length > CFrameChainReader::kMaxFrameLength) {
                oversized = count;
                break;
            }
            // Written as a subtraction so that offset + length cannot overflow; a frame must end
            // at or before the end of the file.
            if (offset < 0 || static_cast<LONGLONG>(length) > fileSize - offset) {
                break; // cut off by the end of the file
            }
            // The codec tag is read only from bytes already buffered, never past the end of the
            // frame.
            const DWORD window = static_cast<DWORD>(std::min<ULONGLONG>(length, reader.GetBuffered()));
            const int kind = ReadFrameCodecTag(reader.GetCursor(), nullptr, window);
            ULONGLONG sum = 0;
            // SumBytes consumes the whole frame, so the reader is then positioned at the next
            // header; a failure here means the file ended inside the frame.
            if (!SumBytes(reader, length, &sum)) {
                break;
            }
            const FrameRecordFields frame{.frameRate = rate,
                                          .time = ScanFrameTime(callerStartTime, count, rate, clock),
                                          .checksum = static_cast<DWORD>(sum),
                                          .frameKind = kind,
                                          .sequence = count,
                                          .dataOffset = offset,
                                          .length = static_cast<DWORD>(length)};
            {
                CScopedLock lock(&m_lock);
                // Records are written under the lock, one at a time; a refused write ends the scan
                // with the frames indexed so far.
                if (!WriteIndexRecord(index, count, frame)) {
                    break;
                }
            }
            offset += static_cast<LONGLONG>(length);
            ++count;
            progress.Update(count, &total, FALSE);
        }
    }
    // The file is closed before the count and the oversized frame are published.
    CloseFootageFile(file);
    {
        CScopedLock lock(&m_lock);
        index->SetCount(count);
        m_nOversizedFrame = oversized;
    }
    if (oversized >= 0) {
        // Told in every mode: the footage is longer than what plays.
        CString text(kOversizedFrameText);
        text.Replace("[XXX]", path);
        // oversized is counted from 0, and the text from 1: frame index 4 is shown as "5".
        text.Replace("[N]", std::to_string(static_cast<long long>(oversized) + 1).c_str());
        AppMessageBox(text, LoadLangStringDefault(TextId::WarningCaption), MB_ICONWARNING);
    }
    // This also holds when the very first frame was oversized: the warning is shown and the load
    // still fails.
    if (count == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

LPCSTR CRawFrameFileReader::GetOversizedFrameText()
{
    return kOversizedFrameText;
}
