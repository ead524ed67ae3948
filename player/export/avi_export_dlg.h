// The "Export video footage to AVI file" dialog: the AVI file, the image size, the codec and the
// burned-in caption; "Create AVI" runs the export worker, whose progress, questions and result the
// dialog receives as posted messages and shows on its own (the GUI) thread.
#pragma once

#include "core/rtl_dialog.h"
#include "player/export/av_export_source.h"
#include "player/export/av_export_worker.h"

#include <atomic>
#include <functional>
#include <memory>

class CAudioDataReader;
class CVideoSource;

// What the playback feed gives the dialog.
struct AVIExportRequest {
    CVideoSource* source = nullptr;
    int channel = 0;
    CAudioDataReader* audioReader = nullptr;
    CAudioIndex* audioIndex = nullptr;
    LONG firstClip = 0;
    LONG lastClip = 0;
    CString defaultName;
    LONG first = 0;
    LONG last = 0;
    CVideoIndex* index = nullptr;
    LONG width = 0;
    LONG height = 0;
    // The feed's playback rate: the rate the operator assigned when the feed uses it, else the
    // source's estimate for the channel. Frames per second.
    double frameRate = 0.0;
    CString siteName;
    CString cameraName;
    int quadrant = 0;
    // Reads the stored bytes of a clip (ReadAudioClip on audioReader); the bytes read, 0 on
    // failure. Without it the clips are exported as silence of their length.
    std::function<DWORD(BYTE* buffer, DWORD capacity, const CAudioClipEntry& entry)> readClip;
};

// The first problem of the settings, in the order they are checked.
enum class AVIExportProblem { None, NoFileName, NoCodec, Width, Height };
// fileName and codecLabel as shown; userDefined: "User Define" is checked; width and height as read
// from the edits (atoi).
AVIExportProblem ValidateAVIExportSettings(const CString& fileName, const CString& codecLabel,
                                           bool userDefined, LONG width, LONG height);
// The message of a problem ("" for None).
CString AVIExportProblemText(AVIExportProblem problem);

class CAVIExportDlg : public CRTLDialog, public CAVExportWorker, public IAVExportObserver {
public:
    enum : UINT {
        kTemplateId = 178,
        kOriginalSizeId = 1034,
        kUserDefineId = 1036,
        kWidthEditId = 1043,
        kHeightEditId = 1037,
        kFileNameEditId = 1039,
        kBrowseFileId = 1040,
        kCodecEditId = 1046,
        kChooseCodecId = 1047,
        kProgressId = 1009,
        kOsdCheckId = 1119,
        kCreateAviId = 1033,
        kExportEndedCommand = 32796,
    };

    explicit CAVIExportDlg(const AVIExportRequest& request, CWnd* parent = nullptr);
    ~CAVIExportDlg() override;

    // The job's parameters (the size clamped to 2048 x 2048).
    void SetExportParams(LPCSTR sourcePath, LPCSTR siteName, LPCSTR cameraName, int quadrant,
                         double frameRate, CVideoIndex* index, LONG width, LONG height, LONG first, LONG last,
                         LPCSTR defaultName);
    // The clips first..last of the clip index (none without an index); the reader is the feed's.
    void SetAudioSource(CAudioDataReader* reader, CAudioIndex* clips, LONG first, LONG last);
    // The frames and clips of the export (by default the request's footage), and the renderer of
    // burned-in captions.
    void SetSource(std::unique_ptr<IAVExportSource> source) { m_source = std::move(source); }
    void SetCaptionRenderer(std::unique_ptr<ICaptionRenderer> renderer) { m_renderer = std::move(renderer); }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnOriginalSize();
    void OnUserDefineSize();
    // The save-as dialog; false when the operator cancelled it.
    bool OnBrowseFile();
    void OnChooseCodec();
    void OnCreateAVI();
    void OnWidthChange();
    void OnHeightChange();

    const CString& GetFileName() const { return m_fileName; }
    const CString& GetCodecLabel() const { return m_codecLabel; }
    LONG GetExportWidth() const { return m_exportWidth; }
    LONG GetExportHeight() const { return m_exportHeight; }
    double GetFrameRate() const { return m_frameRate; }
    // The result of the last export (after its end command).
    AVExportResult GetLastResult() const { return m_result.load(); }
    // The white brush of the edits (null before the dialog is set up).
    HBRUSH GetEditBrush() const { return m_whiteBrush; }

    // The worker's operations over the source.
    BOOL PrepareVideoFrame() override;
    BOOL PrepareAudioBlock() override;
    BOOL WriteVideoFrame(LONG position) override;

    // The frame's caption: "[Site Name] site      [Camera] camera       [Timestamp] time".
    CString FormatCaption(bool twoLines) const;

protected:
    BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record) override;
    BOOL GetClipEntry(LONG clip, CAudioClipEntry& entry) override;
    BOOL OpenSource() override;
    void CloseSource() override;

    // IAVExportObserver: posted to the dialog's window.
    void PostProgressRange(LONG total) override;
    void PostProgressStep() override;
    void PostFrameFailureQuestion() override;
    void PostFinished(AVExportResult result) override;

    LRESULT OnProgressRange(WPARAM wParam, LPARAM lParam);
    LRESULT OnProgressStep(WPARAM wParam, LPARAM lParam);
    LRESULT OnFrameQuestion(WPARAM wParam, LPARAM lParam);
    // The four edits: transparent text background, black text, the white brush; the rest as
    // the dialog draws them.
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    // F1 opens no help.
    BOOL OnHelpInfo(HELPINFO* info);

    DECLARE_MESSAGE_MAP()

private:
    // The size edits show width x height, editable only for a user-defined size, and the matching
    // size button is checked.
    void ShowSizeChoice(BOOL userDefined, LONG width, LONG height);
    // Stops the worker, tells the operator how the export ended and closes the dialog with the
    // given code; once per export.
    void FinishExport(int endCode);

    CString m_fileName;
    CString m_codecLabel;
    CString m_widthText;
    CString m_heightText;
    CString m_sourcePath;
    CString m_defaultName;
    CString m_siteName;
    CString m_cameraName;
    CString m_timeText;
    double m_frameRate = 25.0;
    LONG m_sourceWidth = 0;
    LONG m_sourceHeight = 0;
    LONG m_exportWidth = 0;
    LONG m_exportHeight = 0;
    LONG m_firstFrame = 0;
    LONG m_lastFrame = -1;
    LONG m_firstClip = 0;
    LONG m_lastClip = -1;
    CVideoIndex* m_index = nullptr;
    CAudioIndex* m_clips = nullptr;
    CAudioDataReader* m_audioReader = nullptr;
    bool m_initialising = false;
    bool m_burnedInOsd = true;
    HBRUSH m_whiteBrush = nullptr;
    LONG m_previousFrame = -1;
    bool m_exportStarted = false;
    bool m_exportReported = false;
    std::unique_ptr<IAVExportSource> m_source;
    std::unique_ptr<ICaptionRenderer> m_renderer;
    std::atomic<AVExportResult> m_result{AVExportResult::Failed};
};
