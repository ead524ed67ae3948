/*
 * Collects the export settings (image size, AVI file, codec, burned-in caption) and validates
 * them, then builds an AVExportJob and calls Start, SetJob and Stop on the dialog itself. On the
 * worker thread, the export calls back the dialog's own PrepareVideoFrame, PrepareAudioBlock and
 * WriteVideoFrame overrides, which read frames and clips through CFootageExportSource. The worker
 * reaches the GUI only through the Post methods, which post messages back to this window. The
 * handlers then update the progress bar or ask the frame question, and the answer goes back
 * through AnswerFrameFailure. PostFinished stores the result before posting the end command, and
 * FinishExport stops the worker, reports the result once and closes the dialog.
 */
#include "player/export/avi_export_dlg.h"

#include "core/language_texts.h"
#include "core/ui_helpers.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "player/dialogs/dialog_items.h"
#include "player/export/choose_codec_dlg.h"
#include "player/export/footage_export_source.h"
#include "player/export/partial_export_files.h"

#include <cstdlib>

namespace {

// Private messages that carry the worker's posts to the GUI thread; the end of the export travels
// instead as a WM_COMMAND with kExportEndedCommand.
constexpr UINT kProgressRangeMessage = WM_APP + 0x141;
constexpr UINT kProgressStepMessage = WM_APP + 0x142;
constexpr UINT kFrameQuestionMessage = WM_APP + 0x143;
// The upper bound of a user-defined width or height; the lower bound is 1, so 0 or 2049 is
// refused.
constexpr LONG kMaxSide = 2048;

// Shown when no codec is chosen or installed.
constexpr const char* kNoCodecText = "Please choose a video codec for the export.";

} // namespace

// Checks in a fixed order and reports only the first problem: an empty file name together with an
// empty codec label gives NoFileName. Width and height are checked only for a user-defined size,
// so any values pass while the original size is chosen.
AVIExportProblem ValidateAVIExportSettings(const CString& fileName, const CString& codecLabel,
                                           bool userDefined, LONG width, LONG height)
{
    if (fileName.IsEmpty()) {
        return AVIExportProblem::NoFileName;
    }
    if (codecLabel.IsEmpty()) {
        return AVIExportProblem::NoCodec;
    }
    if (userDefined && (width < 1 || width > kMaxSide)) {
        return AVIExportProblem::Width;
    }
    if (userDefined && (height < 1 || height > kMaxSide)) {
        return AVIExportProblem::Height;
    }
    return AVIExportProblem::None;
}

// None, and any value the switch does not name, yields an empty string.
CString AVIExportProblemText(AVIExportProblem problem)
{
    switch (problem) {
    case AVIExportProblem::NoFileName:
        return GetLangString(TextId::SelectFileName);
    case AVIExportProblem::NoCodec:
        return CString(kNoCodecText);
    case AVIExportProblem::Width:
        return GetLangString(TextId::WidthRange);
    case AVIExportProblem::Height:
        return GetLangString(TextId::HeightRange);
    case AVIExportProblem::None:
        break;
    }
    return CString();
}

BEGIN_MESSAGE_MAP(CAVIExportDlg, CRTLDialog)
ON_BN_CLICKED(CAVIExportDlg::kOriginalSizeId, OnOriginalSize)
ON_BN_CLICKED(CAVIExportDlg::kUserDefineId, OnUserDefineSize)
ON_BN_CLICKED(CAVIExportDlg::kChooseCodecId, OnChooseCodec)
ON_BN_CLICKED(CAVIExportDlg::kCreateAviId, OnCreateAVI)
ON_EN_CHANGE(CAVIExportDlg::kWidthEditId, OnWidthChange)
ON_EN_CHANGE(CAVIExportDlg::kHeightEditId, OnHeightChange)
ON_MESSAGE(kProgressRangeMessage, OnProgressRange)
ON_MESSAGE(kProgressStepMessage, OnProgressStep)
ON_MESSAGE(kFrameQuestionMessage, OnFrameQuestion)
ON_WM_CTLCOLOR()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CAVIExportDlg::CAVIExportDlg(const AVIExportRequest& request, CWnd* parent) : CRTLDialog(kTemplateId, parent)
{
    // The worker's progress, question and end posts come back to this dialog.
    SetObserver(this);
    SetExportParams("", request.siteName, request.cameraName, request.quadrant, request.frameRate,
                    request.index, request.width, request.height, request.first, request.last,
                    request.defaultName);
    // Audio is exported only when there is a clip index and either a reader or a clip-reading
    // function to decode with; otherwise the clip range stays at its default and no clips are fed.
    if (request.audioIndex != nullptr && (request.audioReader != nullptr || request.readClip)) {
        SetAudioSource(request.audioReader, request.audioIndex, request.firstClip, request.lastClip);
    }
    // Without a source, OpenSource answers FALSE and the export fails.
    if (request.source != nullptr) {
        m_source = std::make_unique<CFootageExportSource>(request.source, request.index, request.audioIndex,
                                                          request.readClip);
    }
    // Shows the codec currently chosen; an empty label later blocks the export with NoCodec.
    m_codecLabel = CChooseCodecDlg::FormatCodecLabel();
    m_renderer = std::make_unique<CStillCaptionRenderer>();

    platform::ui::DialogTemplate dialog;
    dialog.caption = GetLangString(TextId::ExportAviCaption).GetString();
    dialog.cx = 420;
    dialog.cy = 300;
    dialog.items = {
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::ImageSizeLabel), 1044, BS_GROUPBOX, {8, 4, 412, 84}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::OriginalSize), kOriginalSizeId,
                       BS_AUTORADIOBUTTON | WS_TABSTOP, {16, 22, 160, 42}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::UserDefineSize), kUserDefineId,
                       BS_AUTORADIOBUTTON | WS_TABSTOP, {16, 50, 160, 70}),
        MakeDialogItem(WC_STATICA, GetLangString(TextId::WidthLabel), 1052, 0, {170, 24, 230, 42}),
        MakeDialogItem(WC_EDITA, "", kWidthEditId, WS_BORDER | WS_TABSTOP, {232, 22, 300, 42}),
        MakeDialogItem(WC_STATICA, GetLangString(TextId::HeightLabel), 1053, 0, {170, 52, 230, 70}),
        MakeDialogItem(WC_EDITA, "", kHeightEditId, WS_BORDER | WS_TABSTOP, {232, 50, 300, 70}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::FileNameLabel), 1045, BS_GROUPBOX,
                       {8, 88, 412, 128}),
        MakeDialogItem(WC_EDITA, "", kFileNameEditId, WS_BORDER | WS_TABSTOP, {16, 104, 370, 122}),
        MakeDialogItem(WC_BUTTONA, "...", kBrowseFileId, BS_PUSHBUTTON | WS_TABSTOP, {376, 102, 404, 124}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::CodecLabel), 1048, BS_GROUPBOX, {8, 132, 412, 172}),
        MakeDialogItem(WC_EDITA, "", kCodecEditId, WS_BORDER | ES_READONLY, {16, 148, 370, 166}),
        MakeDialogItem(WC_BUTTONA, "...", kChooseCodecId, BS_PUSHBUTTON | WS_TABSTOP, {376, 146, 404, 168}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::OsdLabel), 1050, BS_GROUPBOX, {8, 176, 412, 206}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::AddBurnedInOsd), kOsdCheckId,
                       BS_AUTOCHECKBOX | WS_TABSTOP, {16, 186, 400, 204}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::ProgressLabel), 1049, BS_GROUPBOX,
                       {8, 210, 412, 248}),
        MakeDialogItem(PROGRESS_CLASSA, "", kProgressId, 0, {16, 226, 404, 242}),
        MakeDialogItem(WC_BUTTONA, "Create AVI", kCreateAviId, BS_DEFPUSHBUTTON | WS_TABSTOP,
                       {236, 262, 320, 288}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::Cancel), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP,
                       {328, 262, 412, 288}),
    };
    dialog.defaultButton = kCreateAviId;
    SetTemplate(dialog);
}

// The brush is created in OnInitDialog, so it is null if the dialog never opened.
CAVIExportDlg::~CAVIExportDlg()
{
    // The worker's operations are this class's: the thread ends before any of it goes.
    Stop();
    if (m_whiteBrush != nullptr) {
        DeleteObject(m_whiteBrush);
    }
}

HBRUSH CAVIExportDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    // Only the four edit controls get the white background with black text; other controls, or any
    // call before the brush exists, go to the base handling.
    const int id = wnd != nullptr ? wnd->GetDlgCtrlID() : 0;
    const bool edit = id == static_cast<int>(kWidthEditId) || id == static_cast<int>(kHeightEditId) ||
                      id == static_cast<int>(kFileNameEditId) || id == static_cast<int>(kCodecEditId);
    if (!edit || m_whiteBrush == nullptr || dc == nullptr) {
        return CRTLDialog::OnCtlColor(dc, wnd, ctlColor);
    }
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    return m_whiteBrush;
}

BOOL CAVIExportDlg::OnHelpInfo(HELPINFO*)
{
    // Reporting the help request as handled means nothing further is done with it.
    return TRUE;
}

void CAVIExportDlg::SetExportParams(LPCSTR sourcePath, LPCSTR siteName, LPCSTR cameraName, int quadrant,
                                    double frameRate, CVideoIndex* index, LONG width, LONG height, LONG first,
                                    LONG last, LPCSTR defaultName)
{
    // Null strings become empty, so later formatting never sees a null pointer.
    m_sourcePath = sourcePath != nullptr ? sourcePath : "";
    m_siteName = siteName != nullptr ? siteName : "";
    m_cameraName = cameraName != nullptr ? cameraName : "";
    SetQuadrant(quadrant);
    // A rate of zero or below falls back to 25 frames per second.
    m_frameRate = frameRate > 0.0 ? frameRate : 25.0;
    m_index = index;
    // The clamped size becomes both the original size and the starting user-defined size.
    ClampAVIFrameSize(width, height);
    m_sourceWidth = m_exportWidth = width;
    m_sourceHeight = m_exportHeight = height;
    m_firstFrame = first;
    // Without a video index the range is left empty: a first frame of 10 gives a last frame of 9,
    // so PrepareVideoFrame stops at once.
    m_lastFrame = index != nullptr ? last : first - 1;
    m_defaultName = defaultName != nullptr ? defaultName : "";
}

void CAVIExportDlg::SetAudioSource(CAudioDataReader* reader, CAudioIndex* clips, LONG first, LONG last)
{
    m_audioReader = reader;
    m_clips = clips;
    m_firstClip = first;
    // As for frames, no clip index gives an empty clip range, last = first - 1.
    m_lastClip = clips != nullptr ? last : first - 1;
}

BOOL CAVIExportDlg::OnInitDialog()
{
    // Marks the setup phase while the controls are filled in.
    m_initialising = true;
    CRTLDialog::OnInitDialog();
    if (m_whiteBrush == nullptr) {
        m_whiteBrush = CreateSolidBrush(RGB(255, 255, 255));
    }
    // Four characters suffice for any size up to kMaxSide.
    SendDlgItemMessage(kWidthEditId, EM_LIMITTEXT, 4);
    SendDlgItemMessage(kHeightEditId, EM_LIMITTEXT, 4);
    SendDlgItemMessage(kFileNameEditId, EM_LIMITTEXT, 260);
    SendDlgItemMessage(kCodecEditId, EM_LIMITTEXT, 260);
    SetDlgItemText(kFileNameEditId, m_fileName);
    SetDlgItemText(kCodecEditId, m_codecLabel);
    // Starts in original-size mode, with the source size shown and the edits disabled.
    OnOriginalSize();
    // The save dialog opens before anything else; if the operator cancels it, the export dialog
    // closes without an export.
    if (!OnBrowseFile()) {
        m_initialising = false;
        OnCancel();
        return TRUE;
    }
    CheckDlgButton(kOsdCheckId, m_burnedInOsd ? BST_CHECKED : BST_UNCHECKED);
    m_initialising = false;
    return TRUE;
}

void CAVIExportDlg::OnOriginalSize()
{
    // Shows the source size; the edits are disabled because this size is not editable.
    ShowSizeChoice(FALSE, m_sourceWidth, m_sourceHeight);
}

void CAVIExportDlg::OnUserDefineSize()
{
    // Shows the last export size, which starts as the source size, for editing.
    ShowSizeChoice(TRUE, m_exportWidth, m_exportHeight);
}

void CAVIExportDlg::ShowSizeChoice(BOOL userDefined, LONG width, LONG height)
{
    CString text;
    text.Format("%ld", static_cast<long>(width));
    SetDlgItemText(kWidthEditId, text);
    text.Format("%ld", static_cast<long>(height));
    SetDlgItemText(kHeightEditId, text);
    GetDlgItem(kWidthEditId)->EnableWindow(userDefined);
    GetDlgItem(kHeightEditId)->EnableWindow(userDefined);
    // Both radio buttons are set explicitly so the pair never shows two checks or none.
    CheckDlgButton(userDefined ? kUserDefineId : kOriginalSizeId, BST_CHECKED);
    CheckDlgButton(userDefined ? kOriginalSizeId : kUserDefineId, BST_UNCHECKED);
}

bool CAVIExportDlg::OnBrowseFile()
{
    // Asks before overwriting an existing file; the chosen name only becomes the export target
    // once OnCreateAVI reads the edit back.
    CFileDialog dialog(FALSE, ".avi", m_defaultName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "AVI File (*.avi)|*.avi|", this);
    // On cancel the earlier file name stays in place.
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    m_fileName = dialog.GetPathName();
    SetDlgItemText(kFileNameEditId, m_fileName);
    return true;
}

BOOL CAVIExportDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The browse button has no message-map entry, so its click (notification code 0) is caught
    // here.
    if (LOWORD(wParam) == kBrowseFileId && HIWORD(wParam) == 0) {
        OnBrowseFile();
        return TRUE;
    }
    // Posted by PostFinished from the worker thread when the export ends.
    if (LOWORD(wParam) == kExportEndedCommand) {
        FinishExport(IDOK);
        return TRUE;
    }
    return CRTLDialog::OnCommand(wParam, lParam);
}

void CAVIExportDlg::OnChooseCodec()
{
    CChooseCodecDlg dialog(this);
    dialog.DoModal();
    // The label is reread after the chooser closes, whether or not the operator confirmed a
    // choice.
    m_codecLabel = CChooseCodecDlg::FormatCodecLabel();
    SetDlgItemText(kCodecEditId, m_codecLabel);
}

void CAVIExportDlg::OnWidthChange()
{
    GetDlgItemText(kWidthEditId, m_widthText);
    m_widthText = m_widthText.Left(5);
}

void CAVIExportDlg::OnHeightChange()
{
    GetDlgItemText(kHeightEditId, m_heightText);
    m_heightText = m_heightText.Left(5);
}

void CAVIExportDlg::OnCreateAVI()
{
    // The file name is taken from the edit, so a name typed by hand counts as well as a browsed
    // one.
    GetDlgItemText(kFileNameEditId, m_fileName);
    CString width;
    CString height;
    GetDlgItemText(kWidthEditId, width);
    GetDlgItemText(kHeightEditId, height);
    // Text that is not a number gives 0, which a user-defined size refuses as out of range.
    const LONG w = std::atoi(width);
    const LONG h = std::atoi(height);
    const bool userDefined = IsDlgButtonChecked(kUserDefineId) == BST_CHECKED;
    const AVIExportProblem problem = ValidateAVIExportSettings(m_fileName, m_codecLabel, userDefined, w, h);
    if (problem != AVIExportProblem::None) {
        // Focus moves to the control of the reported problem before the warning is shown.
        const UINT focus = problem == AVIExportProblem::NoFileName ? kFileNameEditId
                           : problem == AVIExportProblem::NoCodec  ? kCodecEditId
                           : problem == AVIExportProblem::Width    ? kWidthEditId
                                                                   : kHeightEditId;
        GotoDlgCtrl(GetDlgItem(static_cast<int>(focus)));
        AppMessageBox(AVIExportProblemText(problem), GetLangString(TextId::WarningCaption),
                      MB_OK | MB_ICONWARNING);
        return;
    }
    if (userDefined) {
        m_exportWidth = w;
        m_exportHeight = h;
    } else {
        m_exportWidth = m_sourceWidth;
        m_exportHeight = m_sourceHeight;
    }
    // Disabled so a second click cannot start another export while one runs.
    GetDlgItem(kCreateAviId)->EnableWindow(FALSE);
    m_burnedInOsd = IsDlgButtonChecked(kOsdCheckId) == BST_CHECKED;
    AVExportJob job;
    job.destination = m_fileName;
    // A size of zero or below becomes -1, which the job reads as the frames' own size.
    job.width = m_exportWidth > 0 ? m_exportWidth : -1;
    job.height = m_exportHeight > 0 ? m_exportHeight : -1;
    job.frameRate = m_frameRate;
    job.firstFrame = m_firstFrame;
    job.lastFrame = m_lastFrame;
    job.firstClip = m_firstClip;
    job.lastClip = m_lastClip;
    SetJob(job);
    // No frame has been read yet; ReadFrame receives this as the previous frame number.
    m_previousFrame = -1;
    m_exportStarted = true;
    m_exportReported = false;
    Start();
}

void CAVIExportDlg::OnCancel()
{
    // Once an export has started, Cancel goes through FinishExport, which stops the worker and
    // reports how it ended.
    if (m_exportStarted) {
        // Cancel while exporting stops the export; the operator hears how it ended (cancelled, or
        // finished just before) and where its frames went.
        FinishExport(IDCANCEL);
        return;
    }
    // Before any export, only the idle worker is stopped and the dialog closes.
    Stop();
    CRTLDialog::OnCancel();
}

void CAVIExportDlg::FinishExport(int endCode)
{
    // Stop waits for the worker thread to end, so the result PostFinished stored is final when
    // read below.
    Stop();
    // Cancelling and the posted end command can both reach this point; only the first one reports
    // and ends the dialog.
    if (m_exportReported) {
        return; // the end command of an export already reported
    }
    m_exportReported = true;
    m_exportStarted = false;
    const AVExportResult result = m_result.load();
    switch (result) {
    case AVExportResult::Cancelled: {
        const CString caption = GetLangString(TextId::ExportCancelled);
        CString text = caption;
        // Where the frames exported before the cancel went.
        text += DescribePartialExportFiles(GetPartialFiles(), GetDeletedPartCount());
        AppMessageBox(text, caption, MB_OK);
        break;
    }
    case AVExportResult::Succeeded: {
        const CString notes = DescribeExportFileNotes(GetFileNotes());
        if (!notes.IsEmpty()) {
            // Every file took its name, but the disk did not confirm it: not a failure, and not a
            // success the operator can rely on either.
            AppMessageBox(notes.Mid(2), GetLangString(TextId::WarningCaption), MB_OK | MB_ICONWARNING);
            break;
        }
        const CString text = GetLangString(TextId::ExportSucceeded);
        AppMessageBox(text, text, MB_OK);
        break;
    }
    case AVExportResult::Failed: {
        const CString caption = GetLangString(TextId::DestinationsFailed);
        CString text = caption;
        // A chosen name that is not a file, and the parts finished before the failure, kept under
        // partial names.
        text += DescribeExportFileNotes(GetFileNotes());
        text += DescribePartialExportFiles(GetPartialFiles(), GetDeletedPartCount());
        AppMessageBox(text, caption, MB_OK | MB_ICONWARNING);
        break;
    }
    }
    // The result is reported by the message boxes above; the dialog's own end code only records
    // whether the end command or Cancel closed it.
    EndDialog(endCode);
}

void CAVIExportDlg::PostProgressRange(LONG total)
{
    // Runs on the worker thread: it only posts, and the total rides in WPARAM.
    PostMessage(kProgressRangeMessage, static_cast<WPARAM>(total), 0);
}

void CAVIExportDlg::PostProgressStep()
{
    PostMessage(kProgressStepMessage, 0, 0);
}

void CAVIExportDlg::PostFrameFailureQuestion()
{
    PostMessage(kFrameQuestionMessage, 0, 0);
}

void CAVIExportDlg::PostFinished(AVExportResult result)
{
    // Stored before posting so the GUI thread sees the result when the end command arrives.
    m_result.store(result);
    PostMessage(WM_COMMAND, kExportEndedCommand, 0);
}

LRESULT CAVIExportDlg::OnProgressRange(WPARAM wParam, LPARAM)
{
    // Sets the range to 0..total, with each step adding 1.
    SendDlgItemMessage(kProgressId, PBM_SETRANGE32, 0, static_cast<LPARAM>(wParam));
    SendDlgItemMessage(kProgressId, PBM_SETSTEP, 1);
    return 0;
}

LRESULT CAVIExportDlg::OnProgressStep(WPARAM, LPARAM)
{
    SendDlgItemMessage(kProgressId, PBM_STEPIT);
    return 0;
}

LRESULT CAVIExportDlg::OnFrameQuestion(WPARAM, LPARAM)
{
    const CString text = GetLangString(TextId::FrameConversionFailed);
    // The worker waits in AskToContinueAfterFrameFailure until this answer comes: OK goes on with
    // the next frame, and any other answer stops the export.
    const int answer = AppMessageBox(text, text, MB_OKCANCEL | MB_ICONINFORMATION);
    AnswerFrameFailure(answer == IDOK);
    return 0;
}

CString CAVIExportDlg::FormatCaption(bool twoLines) const
{
    CString caption;
    // The two-line form moves the timestamp to a second line. m_timeText holds the time of the
    // frame PrepareVideoFrame last read.
    caption.Format(twoLines ? "[%s] %s      [%s] %s\r\n[%s] %s" : "[%s] %s      [%s] %s       [%s] %s",
                   GetLangString(TextId::SiteNameLabel).GetString(), m_siteName.GetString(),
                   GetLangString(TextId::CameraLabel).GetString(), m_cameraName.GetString(),
                   GetLangString(TextId::TimestampLabel).GetString(), m_timeText.GetString());
    return caption;
}

BOOL CAVIExportDlg::OpenSource()
{
    // A missing source, or one that does not open, fails the export.
    return m_source != nullptr && m_source->Open() ? TRUE : FALSE;
}

void CAVIExportDlg::CloseSource()
{
    if (m_source != nullptr) {
        m_source->Close();
    }
}

BOOL CAVIExportDlg::GetFrameRecord(LONG frame, CVideoFrameRecord& record)
{
    return m_source != nullptr && m_source->GetFrameRecord(frame, record) ? TRUE : FALSE;
}

BOOL CAVIExportDlg::GetClipEntry(LONG clip, CAudioClipEntry& entry)
{
    return m_source != nullptr && m_source->GetClipEntry(clip, entry) ? TRUE : FALSE;
}

BOOL CAVIExportDlg::PrepareVideoFrame()
{
    CVideoFrameRecord record{};
    // Ends the frame side of the merge once the next frame passes the range, or when its record
    // cannot be had.
    if (GetNextFrame() > m_lastFrame || !GetFrameRecord(GetNextFrame(), record)) {
        return FALSE;
    }
    // Keeps the frame's time for the caption that WriteVideoFrame draws.
    m_timeText = record.GetTime().GetOleDateTime().Format(0, LANG_USER_DEFAULT);
    return TRUE;
}

BOOL CAVIExportDlg::PrepareAudioBlock()
{
    CAudioClipEntry entry;
    // Needs both the clip's index entry and a source to decode it; if either is missing, no more
    // clips are fed.
    if (m_source == nullptr || !GetClipEntry(GetNextClip(), entry)) {
        return FALSE;
    }
    WAVEFORMATEX format{};
    std::vector<BYTE> pcm;
    if (!m_source->ReadClip(GetNextClip(), entry, format, pcm)) {
        return FALSE;
    }
    // Hands the decoded PCM and its format to the worker, which writes them as the clip's audio.
    SetDecodedAudio(format, pcm.data(), pcm.size());
    return TRUE;
}

BOOL CAVIExportDlg::WriteVideoFrame(LONG position)
{
    const LONG frame = GetNextFrame();
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* bits = nullptr;
    bool written = false;
    // Reads the frame scaled to the job size from the chosen quadrant, given the previous frame
    // read. m_previousFrame moves on only after a successful read.
    if (m_source != nullptr && m_source->ReadFrame(frame, m_previousFrame, GetQuadrant(), GetJob().width,
                                                   GetJob().height, &header, &bits)) {
        m_previousFrame = frame;
        // The writer always receives the one-line caption, even when the burned-in text uses two
        // lines.
        const CString caption = FormatCaption(false);
        BITMAPINFOHEADER renderedHeader{};
        std::vector<BYTE> rendered;
        // Without a job height, the bitmap's own height is used; its absolute value is taken
        // because biHeight is negative for top-down bitmaps.
        const LONG outputHeight = GetJob().height > 0 ? GetJob().height : std::labs(header->biHeight);
        // Output of 480 lines or fewer gets the two-line caption: 480 gives two lines, 576 gives
        // one.
        const bool twoLines = outputHeight < 481;
        // If the caption is off or rendering fails, the frame is written without burned-in text
        // rather than dropped.
        if (m_burnedInOsd && m_renderer != nullptr &&
            m_renderer->Render(*header, bits, FormatCaption(twoLines), twoLines ? 8 : 4, renderedHeader,
                               rendered)) {
            written = GetWriter()->AddVideoFrame(&renderedHeader, rendered.data(), caption, position, TRUE) !=
                      FALSE;
        } else {
            written = GetWriter()->AddVideoFrame(header, bits, caption, position, TRUE) != FALSE;
        }
    }
    if (written) {
        return TRUE;
    }
    // No destination left to write to: the export ends and reports the failure once; asking about
    // each frame could only fail again.
    if (!GetWriter()->IsReady()) {
        return FALSE;
    }
    // A frame that fails while the writer is still ready is put to the operator; going on skips
    // only this frame.
    return AskToContinueAfterFrameFailure() ? TRUE : FALSE;
}
