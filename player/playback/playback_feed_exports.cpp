// The exports, snapshots and verification a feed starts.
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/ui_helpers.h"
#include "decode/audio_format.h"
#include "footage/audio/audio_data_reader.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window_api.h"
#include "player/export/avi_export_dlg.h"
#include "player/export/footage_exporter.h"
#include "player/export/intermediate_export_file.h"
#include "player/export/partial_export_files.h"
#include "player/export/still_image.h"
#include "player/export/wav_exporter.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"

#include <exception>
#include <memory>
#include <utility>

namespace {

constexpr DWORD kWavBufferSize = 5292000;

// The file that holds the audio clips' records and bytes, opened for an export: the footage file
// itself for embedded audio. The clips of a recorder's wave container count their offsets from the
// end of its WAV header, which the footage copy cannot follow: those exports carry no audio.
class CAudioStoreHandle {
public:
    CAudioStoreHandle() = default;
    ~CAudioStoreHandle()
    {
        if (m_file != InvalidFootageHandle()) {
            CloseFootageFile(m_file);
        }
    }
    CAudioStoreHandle(const CAudioStoreHandle&) = delete;
    CAudioStoreHandle& operator=(const CAudioStoreHandle&) = delete;

    void Open(CAudioDataReader* reader)
    {
        if (reader != nullptr && reader->IsOpen() && reader->GetMode() != 0) {
            m_file = OpenFootageFile(reader->GetPath());
        }
    }
    // The open file, or null.
    CVFSHandle* Get() const { return m_file != InvalidFootageHandle() ? m_file : nullptr; }

private:
    CVFSHandle* m_file = InvalidFootageHandle();
};
constexpr DWORD kVerifyBufferSize = 31457280;

// What a footage export of a feed carries of its recorder audio: with an audio channel chosen, the
// audio player's clips and their open store, and the channel's third name.
struct FootageExportAudio {
    CAudioIndex* clips = nullptr;
    CString channelName;
    CAudioStoreHandle store;

    FootageExportAudio(CPlaybackFeed& feed, CVideoSource* source, int channel)
    {
        if (feed.GetAudioChannel() < 0) {
            return;
        }
        if (CAudioPlayer* player = feed.GetAudioPlayer()) {
            clips = player->GetIndex();
            store.Open(player->GetDataReader());
        }
        if (SourceChannelInfo* info = source->GetChannelInfo(channel)) {
            channelName = info->thirdName;
        }
    }
    // The clips, when their store could be opened.
    CAudioIndex* ExportedClips() const { return store.Get() ? clips : nullptr; }
};

// The still-picture formats a snapshot is saved in: the save dialog's filter and the extension.
struct SnapshotFormat {
    LPCSTR filter;
    LPCSTR extension;
};
constexpr SnapshotFormat kBMPSnapshot{"BMP (*.bmp)|*.bmp|", "bmp"};
constexpr SnapshotFormat kJPGSnapshot{"JPEG (*.jpg)|*.jpg|", "jpg"};

// Pauses the feed and saves its current frame in the format, at the original size (scale 0) or
// as shown (scale 1).
void SaveFeedSnapshot(CPlaybackFeed& feed, const SnapshotFormat& format, int scale)
{
    feed.Pause();
    SaveFrameSnapshot(feed.GetVideoSource(), format.filter, FALSE, feed.GetChannel(),
                      feed.MakeDefaultExportName(format.extension), scale);
}

} // namespace

void CPlaybackFeed::SaveSnapshotBMPOriginal()
{
    SaveFeedSnapshot(*this, kBMPSnapshot, 0);
}

void CPlaybackFeed::SaveSnapshotJPGOriginal()
{
    SaveFeedSnapshot(*this, kJPGSnapshot, 0);
}

void CPlaybackFeed::SaveSnapshotBMPScaled()
{
    SaveFeedSnapshot(*this, kBMPSnapshot, 1);
}

void CPlaybackFeed::SaveSnapshotJPGScaled()
{
    SaveFeedSnapshot(*this, kJPGSnapshot, 1);
}

void CPlaybackFeed::Print()
{
    Pause();
    SaveFrameSnapshot(GetVideoSource(), "", TRUE, GetChannel(), "", 0);
}

void CPlaybackFeed::ExportFootage(int streamMode, double frameRate)
{
    Pause();
    CVideoSource* source = GetVideoSource();
    if (!source) {
        return;
    }
    CFootageExporter exporter;
    LONG first = 0;
    ClampToRange(first);
    SeekToFrame(first);
    const FootageExportAudio audio(*this, source, GetChannel());
    exporter.Export(source, GetRangeStart(), GetRangeEnd(), audio.ExportedClips(), audio.store.Get(),
                    audio.channelName, streamMode, frameRate, MakeDefaultExportName("mjp"), FALSE,
                    GetAudioAlignmentMs(), "");
    source->ResetChannelDecoder(GetChannel());
    source->Paint(GetChannel(), TRUE, nullptr);
}

void CPlaybackFeed::ExportAVI()
{
    Pause();
    CVideoSource* source = GetVideoSource();
    if (!source) {
        return;
    }
    const int channel = GetChannel();
    LONG width = 0;
    LONG height = 0;
    if (ChannelPlayState* state = source->GetChannelState(channel)) {
        width = state->width;
        height = state->height;
    }
    if (width == 0 || height == 0) {
        return;
    }
    LONG first = 0;
    ClampToRange(first);
    SeekToFrame(first);

    AVIExportRequest request;
    request.defaultName = MakeDefaultExportName("avi");
    request.first = GetRangeStart();
    request.last = GetRangeEnd();
    request.index = GetIndex();
    request.width = width;
    request.height = CVideoSource::GetDisplayHeight(width, height);
    request.frameRate = GetPlaybackFPS();
    if (SourceChannelInfo* info = source->GetChannelInfo(channel)) {
        request.siteName = info->siteName;
        request.cameraName = info->cameraName;
        request.quadrant = info->quadCamera;
    }

    const LONG alignment = GetAudioAlignmentMs();
    std::unique_ptr<CVideoSource> copySource;
    if (ExportNeedsIntermediateCopy(alignment)) {
        // The range goes first through a footage copy with the audio shifted, into a private
        // temporary folder that is removed when this function ends, whatever happens.
        CIntermediateExportFile intermediate;
        if (!intermediate.IsValid()) {
            return;
        }
        CFootageExporter exporter;
        const FootageExportAudio audio(*this, source, channel);
        if (!exporter.Export(source, request.first, request.last, audio.ExportedClips(), audio.store.Get(),
                             audio.channelName, FALSE, 0.0, "mjp", TRUE, alignment,
                             intermediate.GetPath().c_str())) {
            return;
        }
        const CString path = exporter.GetExportedPath();
        CKeptFootageFile detected;
        const int fileType = DetectFootageFileType(path, nullptr, &detected);
        copySource.reset(CreateFootageReader(fileType));
        if (!copySource) {
            return;
        }
        copySource->SetNoWindowMode(TRUE);
        copySource->TakeOverOpenFile(std::move(detected));
        if (!copySource->Open(path)) {
            return;
        }
        request.source = copySource.get();
        request.channel = 0;
        if (FileTypeHasEmbeddedAudio(fileType)) {
            request.audioIndex = copySource->GetAudioIndex();
            request.lastClip = request.audioIndex ? request.audioIndex->GetCount() - 1 : 0;
        }
        // The copy's clips are embedded in the copy itself: read them from there.
        CAudioDataReader copyReader(path, nullptr, 1);
        if (request.audioIndex != nullptr && copyReader.IsOpen()) {
            request.readClip = [&copyReader](BYTE* buffer, DWORD capacity, const CAudioClipEntry& entry) {
                return ReadAudioClip(&copyReader, buffer, capacity, &entry);
            };
        }
        request.first = 0;
        request.index = copySource->GetVideoIndex(0);
        request.last = request.index ? request.index->GetCount() - 1 : 0;
        CAVIExportDlg dialog(request);
        dialog.DoModal();
        copySource.reset();
    } else {
        request.source = source;
        request.channel = channel;
        if (GetAudioChannel() >= 0) {
            if (CAudioPlayer* player = GetAudioPlayer()) {
                request.audioReader = player->GetDataReader();
                request.audioIndex = player->GetIndex();
                if (CAudioDataReader* reader = request.audioReader) {
                    request.readClip = [reader](BYTE* buffer, DWORD capacity, const CAudioClipEntry& entry) {
                        return ReadAudioClip(reader, buffer, capacity, &entry);
                    };
                }
                request.firstClip = GetRangeFirstClip();
                request.lastClip = GetRangeLastClip();
            }
        }
        CAVIExportDlg dialog(request);
        dialog.DoModal();
    }
    source->ResetChannelDecoder(channel);
    source->Paint(channel, TRUE, nullptr);
}

void CPlaybackFeed::ExportAudioWAV()
{
    Pause();
    std::unique_ptr<BYTE[]> buffer(new BYTE[kWavBufferSize]);
    if (GetAudioChannel() < 0) {
        return;
    }
    CFileDialog dialog(FALSE, ".wav", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "WAV (*.WAV)|*.WAV|");
    if (dialog.DoModal() != IDOK) {
        return;
    }
    CAudioPlayer* player = GetAudioPlayer();
    CAudioIndex* clips = player ? player->GetIndex() : nullptr;
    CAudioDataReader* reader = player ? player->GetDataReader() : nullptr;
    const LONG firstClip = GetRangeFirstClip();
    const LONG lastClip = GetRangeLastClip();
    const int clipCount = lastClip >= firstClip ? static_cast<int>(lastClip - firstClip + 1) : 0;

    CWAVExporter exporter;
    exporter.SetDestination(dialog.GetPathName());
    enum class Outcome { Complete, Failed, Cancelled } outcome = Outcome::Complete;
    CStringArray kept; // the partial files of a cancelled or failed export
    int deleted = 0;
    try {
        CProgressReporter progress(TRUE, nullptr, GetLangString(TextId::ExportStatus), clipCount, TRUE,
                                   GetLangString(TextId::NowExportingAudio));
        for (LONG i = firstClip; clips != nullptr && i <= lastClip; ++i) {
            if (progress.IsCancelled()) {
                outcome = Outcome::Cancelled;
                break;
            }
            CAudioClipEntry entry;
            if (!clips->GetEntryCopy(i, entry)) {
                outcome = Outcome::Failed;
                break;
            }
            const DWORD read = ReadAudioClip(reader, buffer.get(), kWavBufferSize, &entry);
            if (read == 0 ||
                !exporter.WriteClip(buffer.get(), entry.m_dwSize, read, entry.m_dwPcmLength,
                                    FormatTagFromAudioCodec(entry.m_dwCodec),
                                    static_cast<WORD>(entry.m_dwChannels), entry.m_dwSampleRate)) {
                outcome = Outcome::Failed;
                break;
            }
            progress.Step();
        }
        // Only a complete export replaces a file of the chosen name; a cancelled one keeps its sound
        // under partial names, a failed one the files it finished.
        if (outcome == Outcome::Complete) {
            exporter.CloseAll(TRUE);
        } else if (outcome == Outcome::Cancelled) {
            deleted = exporter.KeepAsPartial(kept);
        } else {
            deleted = exporter.KeepFinishedAsPartial(kept);
        }
    } catch (const std::exception&) {
        outcome = Outcome::Failed;
        deleted = exporter.KeepFinishedAsPartial(kept);
    }
    if (outcome == Outcome::Complete && exporter.GetBlocksWritten() == 0) {
        AppMessageBox(GetLangString(TextId::WavCreationFailed), LoadLangString(TextId::ErrorCaption),
                      MB_OK | MB_ICONWARNING);
        return;
    }
    if (outcome == Outcome::Complete && exporter.HasError()) {
        outcome = Outcome::Failed;
        deleted = exporter.KeepFinishedAsPartial(kept);
    }
    // Chosen names that are not regular files, files the disk did not confirm.
    const CString notes = DescribeExportFileNotes(exporter.GetFileNotes());
    switch (outcome) {
    case Outcome::Complete:
        if (!notes.IsEmpty()) {
            AppMessageBox(notes.Mid(2), LoadLangString(TextId::WarningCaption), MB_OK | MB_ICONWARNING);
            break;
        }
        AppMessageBox(GetLangString(TextId::ExportComplete), LoadLangString(TextId::ExportCompleteCaption),
                      MB_OK | MB_ICONINFORMATION);
        break;
    case Outcome::Cancelled: {
        // The sound written before the cancel is kept, but only under names that say it is
        // partial: nothing is left under the chosen names as though the export were complete.
        const CString text =
            GetLangString(TextId::ExportCancelled) + DescribePartialExportFiles(kept, deleted);
        AppMessageBox(text, LoadLangString(TextId::ErrorCaption), MB_OK | MB_ICONWARNING);
        break;
    }
    case Outcome::Failed:
        AppMessageBox(GetLangString(TextId::ExportError) + notes + DescribePartialExportFiles(kept, deleted),
                      LoadLangString(TextId::ErrorCaption), MB_OK | MB_ICONWARNING);
        break;
    }
}

LONG CPlaybackFeed::AuthenticateVideo()
{
    if (!FileTypeHasFrameChecksums(GetFileType())) {
        return -2;
    }
    Pause();
    CVideoSource* source = GetVideoSource();
    CVideoIndex* index = GetIndex();
    if (!source || !index) {
        return -2;
    }
    LONG failed = -1;
    bool cancelled = false;
    try {
        std::unique_ptr<BYTE[]> buffer(new BYTE[kVerifyBufferSize]);
        CProgressReporter progress(TRUE, nullptr, GetLangString(TextId::AuthenticationProgress),
                                   index->GetCount(), TRUE, GetLangString(TextId::AuthenticateVideo));
        const LONG first = GetRangeStart();
        const LONG last = GetRangeEnd();
        for (LONG i = first; i <= last; ++i) {
            if (progress.IsCancelled()) {
                cancelled = true;
                break;
            }
            if (!source->VerifyFrame(i, index, buffer.get(), kVerifyBufferSize)) {
                failed = i;
                break;
            }
            progress.Step();
        }
    } catch (const std::exception&) {
        source->ReleaseVerifyView();
        return -2;
    }
    source->ReleaseVerifyView();
    if (cancelled) {
        return -2;
    }
    // Every frame of the range present passed, but the range reaches the end of an index that
    // stopped short of the frames the file's header promises: the file was cut short, and the
    // frames missing fail the check.
    LONG missing = 0;
    if (failed < 0 && GetRangeEnd() >= index->GetCount() - 1) {
        missing = source->GetMissingFrameCount(GetChannel());
    }
    if (failed >= 0) {
        SeekToFrame(failed);
        CString text;
        text.Format("%s %ld", GetLangString(TextId::AuthenticationErrorAtFrame).GetString(),
                    static_cast<long>(failed) + 1);
        AppMessageBox(text, GetLangString(TextId::Error), MB_OK | MB_ICONINFORMATION);
    } else if (missing > 0) {
        const LONG present = index->GetCount();
        failed = present;
        AppMessageBox(CVideoSource::FormatMissingFramesMessage(present, present + missing),
                      GetLangString(TextId::Error), MB_OK | MB_ICONINFORMATION);
    } else {
        AppMessageBox(GetLangString(TextId::AuthenticationOk), GetLangString(TextId::AuthenticationComplete),
                      MB_OK | MB_ICONINFORMATION);
    }
    return failed;
}
