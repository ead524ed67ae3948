// CVideoSource: writing frame data into an exported copy. Files whose frames sit in frame records
// are copied record by record (CopyFrameRange), behind one self-contained record for the first
// frame; program-stream footage is written as the frames' own bytes (ExportFrameData), with the
// point-of-sale rows marked with the exported frame they belong to.
//
// The exports run on the main thread while the progress window pumps messages: the source lock is
// taken for each read and write, never while the progress window pumps, so that the playback
// thread and the index loaders keep going.
#include "footage/source/video_source.h"

#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bytes copied per step of a frame-record copy.
constexpr DWORD kCopyBlockSize = 65536;

BOOL WriteBytes(CVFSHandle* file, const void* data, DWORD length)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, bytes, length, &written, nullptr) || written == 0) {
            return FALSE;
        }
        bytes += written;
        length -= written;
    }
    return TRUE;
}

BOOL IsUsableHandle(CVFSHandle* file)
{
    return file != nullptr && file != InvalidFootageHandle();
}

} // namespace

BOOL CVideoSource::WriteFrameRecord(CVFSHandle* file, LONG* frame)
{
    if (!IsUsableHandle(file) || frame == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CScopedLock lock(&m_lock);
    CVideoIndex* index = GetVideoIndex(kCurrentChannel);
    const CVideoFrameRecord* record = GetFrameRecord(kCurrentChannel, *frame);
    if (index == nullptr || record == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const CVideoFrameRecord entry = *record;

    // The bytes that decode frame n by themselves, from its key frame on.
    DWORD length = 0;
    const BYTE* data =
        m_pChainReader->ReadFrame(*frame, kNoFrameDecoded, index, m_hFile, &length, TRUE, nullptr);
    const BOOL frameOk = data != nullptr && length > 0 && m_pChainReader->IsAuthentic();
    const LONG assemblyKind = m_pChainReader->GetAssemblyKind();

    BYTE grid[kMotionGridSize] = {};
    const BYTE* gridBytes = nullptr;
    if (index->GetRecordKind() == CVideoIndex::kCompactRecords) {
        if (BYTE* read = index->ReadGrid(m_hFile, &entry, 0)) {
            std::memcpy(grid, read, kMotionGridSize);
            CVideoIndex::ReleaseGrid(read);
            gridBytes = grid;
        }
    } else if (index->CopyGrid(&entry, 0, grid, sizeof grid)) {
        gridBytes = grid;
    }

    const MlhfFrameRecord head = MakeExportFrameRecord(
        entry.m_dFrameRate, entry.m_dwEvent, entry.GetTime(), entry.m_nPictureStructure, entry.m_llSequence,
        gridBytes, data, data != nullptr ? length : 0, static_cast<int>(assemblyKind), frameOk);
    if (!WriteMlhfFrameRecord(file, head, data, data != nullptr ? length : 0)) {
        return FALSE;
    }
    ++*frame;
    return TRUE;
}

int CVideoSource::CopyFrameRange(CVFSHandle* file, LONG first, LONG last, CProgressReporter* progress)
{
    if (!IsUsableHandle(file)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LONG start = GetExportStartFrame(first);
    if (start < 0 || start > last) {
        return 0;
    }
    if (!WriteFrameRecord(file, &start)) {
        return 0;
    }
    if (start > last) {
        return 1;
    }

    // The records of the following frames are copied as they lie in the file, their heads with them.
    LONGLONG from = 0;
    LONGLONG to = 0;
    {
        CScopedLock lock(&m_lock);
        const CVideoFrameRecord* startRecord = GetFrameRecord(kCurrentChannel, start);
        const CVideoFrameRecord* lastRecord = GetFrameRecord(kCurrentChannel, last);
        if (startRecord == nullptr || lastRecord == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        from = startRecord->m_llOffset - GetFrameRecordHeaderSize();
        to = lastRecord->m_llOffset + static_cast<LONGLONG>(lastRecord->m_dwLength);
    }
    if (from < 0 || to < from) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    const LONGLONG total = to - from;
    if (progress != nullptr) {
        progress->SetRange(0, static_cast<int>(std::min<LONGLONG>(total / kCopyBlockSize, 0x7FFFFFFF)), 1);
    }
    std::vector<BYTE> block(kCopyBlockSize);
    for (LONGLONG done = 0; done < total;) {
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(kCopyBlockSize, total - done));
        DWORD got = 0;
        {
            CScopedLock lock(&m_lock);
            LARGE_INTEGER distance;
            distance.QuadPart = from + done;
            if (!ReadFileEx(m_hFile, distance, nullptr, FILE_BEGIN, block.data(), want, &got, nullptr) ||
                got != want) {
                if (GetLastError() == ERROR_SUCCESS) {
                    SetLastError(ERROR_HANDLE_EOF);
                }
                return 0;
            }
        }
        if (!WriteBytes(file, block.data(), got)) {
            return 0;
        }
        done += got;
        if (progress != nullptr) {
            progress->Step();
            if (progress->IsCancelled()) {
                return -1;
            }
        }
    }
    return 1;
}

int CVideoSource::ExportFrameData(CVFSHandle* file, LONG first, LONG last, CProgressReporter* progress)
{
    if (!IsUsableHandle(file)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LONG start = GetExportStartFrame(first);
    if (start < 0 || start > last) {
        return 0;
    }
    if (progress != nullptr) {
        progress->SetRange(0, last - start + 1, 1);
    }
    const BOOL withPos = HasPosData();
    if (withPos) {
        BuildPosFrameTable();
    }

    DWORD exported = 0;
    for (LONG n = start; n <= last; ++n) {
        std::vector<BYTE> bytes;
        CDateTimeMs time;
        {
            CScopedLock lock(&m_lock);
            CVideoIndex* index = GetVideoIndex(kCurrentChannel);
            const CVideoFrameRecord* record = GetFrameRecord(kCurrentChannel, n);
            if (index == nullptr || record == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            time = record->GetTime();
            DWORD length = 0;
            const BYTE* data = nullptr;
            const bool ownBytes = n > start || frame_chain::IsKeyKind(record->m_nFrameKind & 0xFF) ||
                                  index->GetStreamKind() == frame_chain::kStreamProgramChunks;
            if (ownBytes) {
                // Each frame after the first adds its own bytes: the copy is the stream from the
                // start frame on.
                BOOL authentic = TRUE;
                data = m_pChainReader->ReadLookAheadFrame(n, index, m_hFile, &length, &authentic, nullptr);
            } else {
                // The first frame of a copy that does not start at a key frame carries the frames
                // it is decoded from.
                data = m_pChainReader->ReadFrame(n, kNoFrameDecoded, index, m_hFile, &length, TRUE, nullptr);
            }
            if (data == nullptr || length == 0) {
                // A frame that yields nothing would leave a hole in the stream.
                SetLastError(ERROR_INVALID_DATA);
                return 0;
            }
            bytes.assign(data, data + length);
        }
        if (!WriteBytes(file, bytes.data(), static_cast<DWORD>(bytes.size()))) {
            return 0;
        }
        ++exported;
        if (withPos) {
            MarkPosFrame(time, exported);
        }
        if (progress != nullptr) {
            progress->Step();
            if (progress->IsCancelled()) {
                return -1;
            }
        }
    }
    return 1;
}
