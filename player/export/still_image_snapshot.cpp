// Saving or printing the picture a channel of a footage source shows.
#include "player/export/still_image.h"

#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "decode/direct_draw_renderer.h"
#include "decode/frame_decoder.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window_api.h"

namespace {

// The quality handed to the decoder with every snapshot, whether the path names a JPEG or not.
constexpr int kSnapshotJpegQuality = 80;

// Site, camera, channel text and the frame's time, as the caption shows them.
void CollectCaptionTexts(CVideoSource* source, int channel, CString* texts)
{
    // Both the channel info and the play state are read under one hold of the source's lock. texts
    // needs four entries; a slot whose data is missing or invalid keeps what the caller put in it.
    CScopedLock lock(source->GetLock());
    const SourceChannelInfo* info = source->GetChannelInfo(channel);
    if (info != nullptr && info->valid) {
        texts[0] = info->siteName;
        texts[1] = info->cameraName;
    }
    const ChannelPlayState* state = source->GetChannelState(channel);
    if (state != nullptr) {
        texts[2] = state->eventText;
        if (state->timeStamp.GetStatus() == COleDateTime::valid && !state->timeStamp.IsEmpty()) {
            texts[3] = state->timeStamp.GetOleDateTime().Format();
        }
    }
}

} // namespace

// Returns TRUE only when the decoder reports kStillDone. A null source, a cancelled dialog or a
// channel without a decoder gives FALSE. When printing, no dialog opens and path stays empty, so
// the JPEG test below is FALSE.
BOOL SaveFrameSnapshot(CVideoSource* source, LPCSTR filter, BOOL print, int channel, LPCSTR defaultName,
                       BOOL asShown)
{
    if (source == nullptr) {
        return FALSE;
    }
    CString path;
    if (!print) {
        CFileDialog dialog(FALSE, ".bmp", defaultName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
        if (dialog.DoModal() != IDOK) {
            return FALSE;
        }
        path = dialog.GetPathName();
    }
    CString texts[4];
    CollectCaptionTexts(source, channel, texts);
    RECT area{};
    const RECT* view = nullptr;
    // A renderer back buffer of 704x576 gives the area {0, 0, 704, 576}. Without a view or
    // renderer, view stays null.
    if (asShown) {
        CScopedLock lock(source->GetLock());
        ChannelView* channelView = source->GetChannelView(channel);
        if (channelView != nullptr && channelView->renderer != nullptr) {
            const SIZE size = channelView->renderer->GetBackBufferSize();
            area = RECT{0, 0, size.cx, size.cy};
            view = &area;
        }
    }
    // Only a name ending in ".JPG" (any case) is a JPEG; ".jpeg" and the rest are bitmaps.
    const BOOL jpeg = path.GetLength() >= 4 && path.Right(4).CompareNoCase(".JPG") == 0 ? TRUE : FALSE;
    CFrameDecoder* decoder = source->GetChannelDecoder(channel);
    const int result = decoder != nullptr ? decoder->SaveFrameImage(jpeg, kSnapshotJpegQuality, path, texts,
                                                                    view, nullptr, TRUE)
                                          : kStillFailed;
    // Only a failed save shows a message box; a failed print, or any result other than kStillDone,
    // returns FALSE silently.
    if (result == kStillFailed && !print) {
        AppMessageBox(GetLangString(TextId::SaveError), GetLangString(TextId::ErrorCaption),
                      MB_OK | MB_ICONINFORMATION);
    }
    return result == kStillDone ? TRUE : FALSE;
}
