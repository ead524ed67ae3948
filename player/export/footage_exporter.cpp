/*
 * Exports a frame range of a feed's footage to one file. Export stores its arguments, and
 * ChooseOutputPath picks the destination: the given path, a file in a private folder when quiet,
 * or a save dialog. Run then creates m_output and writes through one of two paths. Stream mode
 * writes a fixed header with the frame rate, then the frame bytes, then a .pos file beside the
 * output. Copy mode writes the source's header and frames, then may add an audio section and a
 * section directory. Only a complete result is committed; any other result discards m_output.
 * TellResult then reports the outcome unless the export is quiet.
 */
#include "player/export/footage_exporter.h"

#include "player/export/partial_export_files.h"

#include "core/byte_order.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/ui_helpers.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/private_folder.h"
#include "platform/win32/system_paths.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// A quiet export writes a file with this fixed name inside a folder created fresh with this
// prefix; because the folder is new, the fixed name cannot meet an earlier file.
constexpr const char* kPrivateFolderPrefix = "reelo-export-";
constexpr const char* kQuietFileName = "tmpExportFile.tmp";
// The two offsets within a clip record at which ShiftClipRecord decodes and re-encodes a time
// stamp.
constexpr size_t kClipStartOffset = 13;
constexpr size_t kClipEndOffset = 29;

// A short write counts as a failure, the same as a failed WriteFile.
bool WriteAll(CVFSHandle* file, const void* data, DWORD count)
{
    DWORD written = 0;
    return WriteFile(file, data, count, &written, nullptr) && written == count;
}

// Returns -1 when the size cannot be read; every caller turns a negative length into kFailed.
LONGLONG FileLength(CVFSHandle* file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// The time of frame n of the source's current channel; false without such a frame.
bool FrameTime(CVideoSource* source, LONG frame, CDateTimeMs& time)
{
    // The index is read under the source's lock, and the time is copied out before the lock is
    // released.
    CScopedLock lock(source->GetLock());
    CVideoIndex* index = source->GetVideoIndex();
    if (index == nullptr) {
        return false;
    }
    const CVideoFrameRecord* record = index->GetRecord(frame);
    if (record == nullptr) {
        return false;
    }
    time = record->GetTime();
    return true;
}

// Moves the start and end times of a "[[AUDIOCLIP]]" record by milliseconds.
void ShiftClipRecord(BYTE* record, LONG milliseconds)
{
    // Both stamps move by the same amount; an alignment of -500 moves each of them half a second
    // earlier.
    for (const size_t at : {kClipStartOffset, kClipEndOffset}) {
        const CDateTimeMs time = DecodeTimeStamp(record + at);
        EncodeTimeStamp(time.AddMs(milliseconds), record + at);
    }
}

} // namespace

CFootageExporter::CFootageExporter() = default;

CFootageExporter::~CFootageExporter()
{
    m_output.Discard();
    // The private folder is made once per exporter and removed only here, so a second quiet Export
    // on the same exporter reuses it.
    if (!m_privateFolder.empty()) {
        platform::win32::RemovePrivateFolder(m_privateFolder);
    }
}

// The extension is replaced only when the last dot comes after the last slash: "C:\out\clip.mjp"
// gives "C:\out\clip.pos", while "C:\a.b\clip" gives "C:\a.b\clip.pos".
CString CFootageExporter::MakePosPath(const CString& path)
{
    const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
    const int dot = path.ReverseFind('.');
    const CString stem = dot > slash ? path.Left(dot) : path;
    return stem + ".pos";
}

// Clamps the rate to whole frames per second between 1 and 60; a rate below 1 or NaN gives 1, 60
// or more gives 60, and 29.97 is truncated to 29.
LONG CFootageExporter::StreamHeaderRate(double frameRate)
{
    if (!(frameRate >= 1.0)) { // NaN too
        return 1;
    }
    if (frameRate >= 60.0) {
        return 60;
    }
    return static_cast<LONG>(frameRate);
}

int CFootageExporter::CopyFrames(CVFSHandle* output, LONG first, LONG last, CProgressReporter* progress)
{
    return m_source->CopyFrameRange(output, first, last, progress);
}

int CFootageExporter::ExportFrameBytes(CVFSHandle* output, LONG first, LONG last, CProgressReporter* progress)
{
    return m_source->ExportFrameData(output, first, last, progress);
}

BOOL CFootageExporter::WriteHeader(CVFSHandle* output, LONG first, LONG last)
{
    return m_source->WriteExportHeader(output, first, last);
}

BOOL CFootageExporter::ExportPos(LPCSTR path)
{
    return m_source->ExportPosText(path, TRUE);
}

BOOL CFootageExporter::Export(CVideoSource* source, LONG first, LONG last, CAudioIndex* audioIndex,
                              CVFSHandle* audioStore, LPCSTR channelName, BOOL streamMode, double frameRate,
                              LPCSTR defaultName, BOOL quiet, LONG alignmentMs, LPCSTR outputPath)
{
    m_source = source;
    m_first = first;
    m_last = last;
    m_audioIndex = audioIndex;
    m_audioStore = audioStore;
    m_channelName = channelName;
    m_streamMode = streamMode;
    m_frameRate = frameRate;
    m_quiet = quiet;
    m_alignmentMs = alignmentMs;
    // A missing path or source returns FALSE with no message, because TellResult runs only after
    // Run.
    m_result = kFailed;
    if (!ChooseOutputPath(defaultName, outputPath) || m_source == nullptr) {
        return FALSE;
    }
    m_result = Run();
    if (!m_quiet) {
        TellResult();
    }
    return m_result == kComplete ? TRUE : FALSE;
}

BOOL CFootageExporter::ChooseOutputPath(LPCSTR defaultName, LPCSTR outputPath)
{
    // An explicit path takes precedence over both quiet mode and the save dialog.
    if (outputPath != nullptr && outputPath[0] != '\0') {
        m_outputPath = outputPath;
        return TRUE;
    }
    if (m_quiet) {
        // Never the program's folder: a folder of this export's own, unique and private.
        if (m_privateFolder.empty()) {
            char buffer[MAX_PATH + 1] = {};
            // GetTempPathA returns the length without the terminator; a length of 0, or one that
            // does not fit the buffer, falls back to "/tmp". Trailing separators are then trimmed,
            // but a lone "/" is kept.
            const DWORD length = GetTempPathA(sizeof(buffer), buffer);
            std::string parent = length > 0 && length < sizeof(buffer) ? std::string(buffer, length) : "/tmp";
            while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) {
                parent.pop_back();
            }
            std::string folder;
            if (!platform::win32::CreatePrivateFolder(parent, kPrivateFolderPrefix, folder)) {
                return FALSE;
            }
            m_privateFolder = folder;
        }
        m_outputPath = CString((m_privateFolder + "/" + kQuietFileName).c_str());
        return TRUE;
    }
    // The dialog asks before overwriting an existing file; an empty path chosen counts as no
    // choice.
    CFileDialog dialog(FALSE, ".mjp", defaultName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "MJP File (*.mjp)|*.mjp|");
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_outputPath = dialog.GetPathName();
    return !m_outputPath.IsEmpty();
}

int CFootageExporter::Run()
{
    // The progress window is shown only when the export is not quiet.
    CProgressReporter progress(m_quiet ? FALSE : TRUE, m_source->GetMainWindow(), "Exporting Video", 100,
                               TRUE, "Exporting Video");
    if (!m_output.Create(m_outputPath)) {
        return kFailed;
    }
    const int result =
        m_streamMode ? RunStream(m_output.GetHandle(), &progress) : RunCopy(m_output.GetHandle(), &progress);
    // A failed Commit turns a complete export into kFailed; a cancelled or failed export is
    // discarded.
    if (result == kComplete) {
        if (!m_output.Commit()) {
            return kFailed;
        }
    } else {
        m_output.Discard();
    }
    return result;
}

int CFootageExporter::RunStream(CVFSHandle* output, CProgressReporter* progress)
{
    // The header is zeros except for the rate, stored little-endian at byte 4; a rate of 25.0
    // stores 25.
    std::array<BYTE, kStreamHeaderSize> header{};
    StoreInt32LE(header.data() + 4, StreamHeaderRate(m_frameRate));
    if (!WriteAll(output, header.data(), kStreamHeaderSize)) {
        return kFailed;
    }
    const int result = ExportFrameBytes(output, m_first, m_last, progress);
    if (result == kComplete) {
        // The rows go beside the file under its final name.
        ExportPos(MakePosPath(m_outputPath));
    }
    return result;
}

int CFootageExporter::RunCopy(CVFSHandle* output, CProgressReporter* progress)
{
    if (!WriteHeader(output, m_first, m_last)) {
        return kFailed;
    }
    const int result = CopyFrames(output, m_first, m_last, progress);
    if (result != kComplete) {
        return result;
    }
    const LONGLONG length = FileLength(output);
    if (length < 0) {
        return kFailed;
    }
    // Section 0 covers the header and frames, from byte 0 to the current length.
    CCompoundFileDirectory directory;
    directory.AddSection(0, 0, length);
    // Returning here completes the copy with no audio section and no directory written.
    if (m_audioIndex == nullptr || m_audioStore == nullptr || FileTypeIsQjx(m_source->GetFileType())) {
        return kComplete;
    }
    return ExportAudioSection(output, directory);
}

int CFootageExporter::ExportAudioSection(CVFSHandle* output, CCompoundFileDirectory& directory)
{
    CDateTimeMs firstTime;
    CDateTimeMs lastTime;
    // A range whose first or last frame has no time is exported without audio; this still counts
    // as a complete export.
    if (!FrameTime(m_source, m_first, firstTime) || !FrameTime(m_source, m_last, lastTime)) {
        return kComplete;
    }
    m_firstClip = FindAudioClipAt(firstTime, m_audioIndex);
    m_lastClip = FindAudioClipAt(lastTime, m_audioIndex);
    // Every clip from the first through the last is written, and the header counts each of them:
    // a count one short would hide the last clip from the reader of the copy.
    m_clipCount = m_lastClip - m_firstClip + 1;
    CAudioClipEntry firstEntry;
    CAudioClipEntry lastEntry;
    if (m_firstClip < 0 || m_clipCount < 1 || !m_audioIndex->GetEntryCopy(m_firstClip, firstEntry) ||
        !m_audioIndex->GetEntryCopy(m_lastClip, lastEntry)) {
        return kComplete;
    }
    // The index answers its last clip for any time after it (and its first for any time before):
    // only clips that reach into the range are the range's audio.
    if (firstEntry.m_qwOffset < AudioClipRecordSize || lastEntry.m_start > lastTime ||
        firstEntry.m_end < firstTime) {
        return kComplete;
    }
    // The range begins at the first clip's record, which sits AudioClipRecordSize bytes before
    // that clip's data; the check above keeps this subtraction from going below zero. The range
    // ends at the end of the last clip's data.
    m_audioStart = firstEntry.m_qwOffset - AudioClipRecordSize;
    const ULONGLONG audioEnd = lastEntry.m_qwOffset + lastEntry.m_dwSize;
    if (audioEnd <= m_audioStart) {
        return kComplete;
    }
    m_audioSize = audioEnd - m_audioStart;

    // The header: at the next 64 KiB boundary.
    const LONGLONG length = FileLength(output);
    if (length < 0) {
        return kFailed;
    }
    // Pads to the next multiple of kCopyBlockSize; a length of 70000 with 64 KiB blocks needs
    // 61072 zero bytes, and 131072 needs none.
    const LONGLONG padding = (kCopyBlockSize - length % kCopyBlockSize) % kCopyBlockSize;
    if (padding != 0) {
        const std::vector<BYTE> zeros(static_cast<size_t>(padding), 0);
        if (!WriteAll(output, zeros.data(), static_cast<DWORD>(padding))) {
            return kFailed;
        }
    }
    std::array<BYTE, kAudioSectionHeaderSize> header{};
    std::memcpy(header.data(), kMarkerAudioInfo.data(), kMarkerAudioInfo.size());
    // The name is cut to kChannelNameSize bytes and the rest of its field stays zero, so a name of
    // full length has no terminator.
    const size_t nameLength =
        std::min<size_t>(static_cast<size_t>(m_channelName.GetLength()), kChannelNameSize);
    std::memcpy(header.data() + kMarkerAudioInfo.size(), m_channelName.GetString(), nameLength);
    StoreInt32LE(header.data() + kMarkerAudioInfo.size() + kChannelNameSize, m_clipCount);
    if (!WriteAll(output, header.data(), static_cast<DWORD>(header.size()))) {
        return kFailed;
    }
    const int result = ExportAudio(output);
    if (result != kComplete) {
        return result;
    }
    const LONGLONG end = FileLength(output);
    if (end < 0) {
        return kFailed;
    }
    // Section 1 starts at the audio header, that is, the end minus the audio bytes minus the
    // header. This holds because ExportAudio reports kComplete only after writing exactly
    // m_audioSize bytes.
    directory.AddSection(
        1, end - static_cast<LONGLONG>(m_audioSize) - static_cast<LONGLONG>(kAudioSectionHeaderSize),
        static_cast<LONGLONG>(m_audioSize));
    return directory.Write(output, FALSE) >= 0 ? kComplete : kFailed;
}

int CFootageExporter::ExportAudio(CVFSHandle* output)
{
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(m_audioStart);
    // Reading starts at the first clip's record, and every later read continues from where the
    // previous one stopped.
    if (!SetFilePointerEx(m_audioStore, start, nullptr, FILE_BEGIN)) {
        return kFailed;
    }
    // The block count is rounded up; a progress window appears only for more than
    // kAudioProgressBlocks blocks when not quiet, and its range is capped to fit an int.
    const ULONGLONG blocks = (m_audioSize + kCopyBlockSize - 1) / kCopyBlockSize;
    std::unique_ptr<CProgressReporter> progress;
    if (blocks > kAudioProgressBlocks && !m_quiet) {
        progress = std::make_unique<CProgressReporter>(
            TRUE, m_source->GetMainWindow(), "Exporting Audio",
            static_cast<int>(std::min<ULONGLONG>(blocks, 0x7FFFFFFF)), TRUE, "Exporting Audio");
    }
    // Without a progress window the copy can never be cancelled.
    auto cancelled = [&]() {
        if (progress == nullptr) {
            return false;
        }
        progress->Step();
        return progress->IsCancelled() != FALSE;
    };
    std::vector<BYTE> block(kCopyBlockSize);
    ULONGLONG written = 0;
    // Copies count bytes of the store; false when a read or write failed.
    auto copy = [&](ULONGLONG count, bool shiftRecord) {
        bool first = true;
        while (count != 0) {
            const DWORD piece = static_cast<DWORD>(std::min<ULONGLONG>(count, kCopyBlockSize));
            DWORD read = 0;
            if (!ReadFile(m_audioStore, block.data(), piece, &read, nullptr) || read != piece) {
                return false;
            }
            // Only the first piece of each copy is checked for the clip marker, and only when it
            // holds a whole record, because a clip's record sits at the start of its bytes.
            if (first && shiftRecord && piece >= AudioClipRecordSize &&
                std::memcmp(block.data(), kMarkerAudioClip.data(), kMarkerAudioClip.size()) == 0) {
                ShiftClipRecord(block.data(), m_alignmentMs);
            }
            first = false;
            if (!WriteAll(output, block.data(), piece)) {
                return false;
            }
            written += piece;
            count -= piece;
        }
        return true;
    };

    // With no alignment, the whole range is copied in blocks; a failed read or write ends the
    // loop, and the short count then gives kFailed.
    if (m_alignmentMs == 0) {
        ULONGLONG left = m_audioSize;
        while (left != 0) {
            const ULONGLONG piece = std::min<ULONGLONG>(left, kCopyBlockSize);
            if (!copy(piece, false)) {
                break;
            }
            left -= piece;
            if (cancelled()) {
                return kCancelled;
            }
        }
    } else {
        // Record by record, each clip's bytes in pieces of at most one block; the times are moved
        // in the piece that holds the record.
        for (LONG clip = m_firstClip; clip <= m_lastClip; ++clip) {
            CAudioClipEntry entry;
            if (!m_audioIndex->GetEntryCopy(clip, entry) ||
                !copy(AudioClipRecordSize + entry.m_dwSize, true)) {
                break;
            }
            if (cancelled()) {
                return kCancelled;
            }
        }
    }
    // A break on a failed read, write or index lookup leaves written short of m_audioSize and
    // gives kFailed.
    return written == m_audioSize ? kComplete : kFailed;
}

void CFootageExporter::TellResult() const
{
    if (m_result == kCancelled) {
        AppMessageBox(GetLangString(TextId::ExportCancelled), LoadLangString(TextId::WarningCaption),
                      MB_OK | MB_ICONINFORMATION);
    } else if (m_result == kComplete) {
        // The copy took its name, but the disk did not confirm it: the operator is told.
        CExportFileNotes notes;
        // An export that completed but was not confirmed on disk is reported as a warning naming
        // the file, instead of the success message.
        if (!m_output.IsConfirmedOnDisk()) {
            notes.unconfirmed.Add(m_outputPath);
        }
        const CString text = DescribeExportFileNotes(notes);
        if (!text.IsEmpty()) {
            // The description is shown without its first two characters; the failure message below
            // keeps them after DestinationsFailed.
            AppMessageBox(text.Mid(2), LoadLangString(TextId::WarningCaption), MB_OK | MB_ICONWARNING);
            return;
        }
        AppMessageBox(GetLangString(TextId::ExportSucceeded), LoadLangString(TextId::ExportCompleteCaption),
                      MB_OK | MB_ICONINFORMATION);
    } else {
        CExportFileNotes notes;
        // A destination that m_output refused is added to the failure message.
        if (!m_output.GetRefusedPath().IsEmpty()) {
            notes.refused.Add(m_output.GetRefusedPath());
        }
        AppMessageBox(GetLangString(TextId::DestinationsFailed) + DescribeExportFileNotes(notes),
                      LoadLangString(TextId::ErrorCaption), MB_OK | MB_ICONWARNING);
    }
}
