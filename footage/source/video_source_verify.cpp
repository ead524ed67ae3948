// CVideoSource: frame verification, one frame against its stored byte sum, and a whole channel
// with a progress window.
#include "footage/source/video_source.h"

#include "core/checksum.h"
#include "core/heap.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/ui/window_api.h"
#include "platform/win32/file_mapping.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <memory>

namespace {

// The frame buffer of a channel verification: the largest stored frame.
constexpr DWORD kVerifyBufferSize = CFrameChainReader::kMaxFrameLength;

// The bytes of a frame's record beside its stored bytes, at most (a frame record header and the
// motion grid it may carry).
constexpr LONGLONG kFrameRecordSlack = 4096;
// The last frames of an index looked at to find where the frames end in the file.
constexpr LONG kFramesLookedAtForTheEnd = 256;

// The most of the footage file one view used by VerifyFrame covers.
constexpr uint64_t kVerifyViewLimit = uint64_t{1} << 30;

struct HeapBlockDeleter {
    void operator()(BYTE* block) const { MemFree(block); }
};

} // namespace

BOOL CVideoSource::VerifyFrame(LONG frame, CVideoIndex* index, BYTE* buffer, DWORD bufferSize)
{
    CScopedLock lock(&m_lock);
    if (index == nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONGLONG offset = 0;
    DWORD length = 0;
    DWORD checksum = 0;
    {
        CScopedLock indexLock(index->GetLock());
        // A frame the index does not hold has nothing to verify.
        if (frame < 0 || frame >= index->GetCount()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const CVideoFrameRecord* record = index->GetRecord(frame);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        offset = record->m_llOffset;
        length = record->m_dwLength;
        checksum = record->m_dwCheckSum;
    }
    // The length comes from the file: a frame that does not fit the caller's buffer fails.
    if (length > bufferSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (offset < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    // A local file's frame is summed where it lies, through a read-only view of the file; a frame
    // the view cannot show (remote file, range not within the file as it is now) is read into the
    // buffer as before, with the same outcome for a short or failed read.
    if (FileTypeHasFrameChecksums(m_nFileType) && length > 0 && m_hFile != nullptr &&
        m_hFile != InvalidFootageHandle() && !m_hFile->IsRemote() && m_hFile->m_hHandle != nullptr) {
        if (!m_pVerifyView)
            m_pVerifyView = std::make_shared<platform::win32::ReadOnlyFileView>(kVerifyViewLimit);
        if (const BYTE* bytes = m_pVerifyView->Bytes(m_hFile->m_hHandle, offset, length)) {
            if (static_cast<DWORD>(ByteSum(bytes, length)) != checksum) {
                SetLastError(ERROR_INVALID_DATA);
                return FALSE;
            }
            return TRUE;
        }
    }
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD read = 0;
    if (!ReadFileEx(m_hFile, position, nullptr, FILE_BEGIN, buffer, length, &read, nullptr))
        return FALSE;
    if (read != length) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    if (FileTypeHasFrameChecksums(m_nFileType) && static_cast<DWORD>(ByteSum(buffer, read)) != checksum) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

void CVideoSource::ReleaseVerifyView()
{
    CScopedLock lock(&m_lock);
    if (m_pVerifyView)
        m_pVerifyView->Reset();
}

LONG CVideoSource::GetMissingFrameCount(int channel)
{
    // The header's count is what the recorder wrote; an index that stopped short of it once
    // loading ended, at a file that holds nothing more after the last frame indexed, means the
    // file lacks frames. A header that promises fewer than the index holds (or nothing) misses
    // none, and so does an index whose loading was stopped before the file's end.
    if (IsIndexLoading())
        return 0;
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CVideoIndex* index = c >= 0 ? GetVideoIndex(c) : nullptr;
    if (index == nullptr || m_hFile == nullptr || m_hFile == InvalidFootageHandle())
        return 0;
    const DWORD promised = m_dwFrameTarget;
    LONGLONG end = 0;
    DWORD longest = 0;
    LONG count = 0;
    {
        CScopedLock indexLock(index->GetLock());
        count = index->GetCount();
        if (count <= 0 || promised <= static_cast<DWORD>(count) || promised > 0x7FFFFFFFu)
            return 0;
        // The frames lie in the file in their order: the last ones tell where the frames end and
        // how long a frame may be.
        for (LONG i = std::max<LONG>(0, count - kFramesLookedAtForTheEnd); i < count; ++i) {
            if (const CVideoFrameRecord* record = index->GetRecord(i)) {
                end = std::max<LONGLONG>(end, record->m_llOffset + record->m_dwLength);
                longest = std::max(longest, record->m_dwLength);
            }
        }
    }
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (!GetFileSizeEx(m_hFile, &size))
        return 0;
    // What follows the last frame indexed is at most the beginning of one more frame (its record
    // and part of its bytes): the frames after it are not in the file.
    if (size.QuadPart - end > static_cast<LONGLONG>(longest) + kFrameRecordSlack)
        return 0;
    return static_cast<LONG>(promised) - count;
}

CString CVideoSource::FormatMissingFramesMessage(LONG present, LONG total)
{
    CString message;
    message.Format("%s %ld\r\n\r\n%s", LoadLangStringDefault(TextId::AuthenticationErrorAtFrame).GetString(),
                   static_cast<long>(present) + 1, FormatMissingFramesNote(present, total).GetString());
    return message;
}

CString CVideoSource::FormatMissingFramesNote(LONG present, LONG total)
{
    CString note;
    if (total <= present)
        return note;
    if (total - present == 1)
        note.Format("The file is incomplete: frame %ld of %ld is missing.", static_cast<long>(total),
                    static_cast<long>(total));
    else
        note.Format("The file is incomplete: frames %ld to %ld of %ld are missing.",
                    static_cast<long>(present) + 1, static_cast<long>(total), static_cast<long>(total));
    return note;
}

BOOL CVideoSource::VerifyChannel(int channel)
{
    int c;
    CVideoIndex* index;
    LONG count;
    CWnd* mainWindow;
    BOOL noWindow;
    {
        CScopedLock lock(&m_lock);
        if (!FileTypeHasFrameChecksums(m_nFileType))
            return FALSE;
        c = ResolveChannel(channel);
        index = c >= 0 ? GetVideoIndex(c) : nullptr;
        if (index == nullptr)
            return FALSE;
        count = index->GetCount();
        mainWindow = m_pMainWindow;
        noWindow = m_bNoWindowMode ? TRUE : FALSE;
    }

    std::unique_ptr<BYTE, HeapBlockDeleter> buffer(static_cast<BYTE*>(MemAllocate(kVerifyBufferSize, FALSE)));
    if (buffer == nullptr)
        return FALSE;

    const CString title = LoadLangStringDefault(TextId::AuthenticateVideo);
    const CString text = LoadLangStringDefault(TextId::AuthenticationProgress);
    const CString cancelText = LoadLangStringDefault(TextId::Cancel);
    BOOL cancelled = FALSE;
    LONG failed = -1;
    {
        // The source lock is not held while the progress window lives: pumping its messages may
        // reach windows that take it.
        CProgressPopup progress(mainWindow, title, TRUE, TRUE, cancelText);
        if (!noWindow)
            progress.BeginModal(title, TRUE);
        progress.SetText("%s", text.GetString());
        progress.SetRange(0, count, 1);
        for (LONG frame = 0; frame < count; ++frame) {
            progress.PumpMessages(TRUE);
            if (progress.IsCancelled()) {
                cancelled = TRUE;
                break;
            }
            if (!VerifyFrame(frame, index, buffer.get(), kVerifyBufferSize)) {
                failed = frame;
                break;
            }
            progress.StepIt();
        }
        progress.DestroyWindow();
    }
    buffer.reset();
    // The view of the file is not kept past the verification.
    ReleaseVerifyView();

    if (cancelled)
        return FALSE;
    if (failed < 0) {
        // Every frame present passed; a file cut short is still not authentic.
        if (const LONG missing = GetMissingFrameCount(c); missing > 0) {
            AppMessageBox(FormatMissingFramesMessage(count, count + missing),
                          LoadLangStringDefault(TextId::Error), MB_OK | MB_ICONINFORMATION);
            return FALSE;
        }
        AppMessageBox(LoadLangStringDefault(TextId::AuthenticationOk),
                      LoadLangStringDefault(TextId::AuthenticationComplete), MB_OK | MB_ICONINFORMATION);
        return TRUE;
    }

    // Show the failing frame: decoded, it is crossed out.
    {
        CScopedLock lock(&m_lock);
        if (ChannelPlayState* state = GetChannelState(c))
            state->currentFrame = failed;
    }
    UpdateFrameState(failed, c);
    Paint(c, TRUE, nullptr);

    CString message;
    message.Format("%s %ld", LoadLangStringDefault(TextId::AuthenticationErrorAtFrame).GetString(),
                   static_cast<long>(failed) + 1);
    AppMessageBox(message, LoadLangStringDefault(TextId::Error), MB_OK | MB_ICONINFORMATION);
    return FALSE;
}
