// CVideoSource: the base of every footage reader. One object per opened footage file holds the
// file, its channels (video channels and at most one audio channel) and, per channel, a frame
// index, a frame decoder, a play state and a view (video window, renderer, position slider); the
// point-of-sale text with its overlay, the digital zoom settings and the analytics overlay; and the
// events through which background index loading is paused and slowed.
//
// The readers of the footage file types derive from it and override the file-specific virtual
// operations (reading the header, loading the index, export headers ...); decoding, drawing and
// the point-of-sale text are common.
//
// Channels: every channel record (SourceChannelInfo) has, at the same channel number, a play
// state, a view, an index and, for a video channel, a frame decoder. A video channel's index is a
// CVideoIndex, an audio channel's a CAudioIndex, whatever the channel's position in the file.
// Every per-channel accessor checks its channel number and answers null (or a neutral value) for
// a number outside the channels; -1 means the current channel where the operation says so.
// Pointers to channel records stay valid for the life of the source (records are only appended).
//
// Locks: the source lock guards every member and every per-channel record; the playback thread,
// the background index loaders and the main thread all enter it. Lock order: the source lock is
// taken before a frame decoder's lock (which is taken before its zoom view's lock). The source lock
// is never held while posting or sending a message to a window.
//
// Background loaders fill a frame index record by record: they write a record and raise the
// index's count under the source lock; records of a CVideoIndex never move, so a reader may keep a
// record pointer. A clip index (CAudioIndex) may re-allocate its entries when it grows: other
// threads take clips out of it with CAudioIndex::GetEntryCopy, never by keeping an entry pointer.
#pragma once

#include "analytics/overlay/va_overlay.h"
#include "core/date_time_ms.h"
#include "core/scoped_lock.h"
#include "core/text_record_set.h"
#include "decode/digital_ptz_settings.h"
#include "decode/direct_draw_renderer.h"
#include "decode/text_overlay.h"
#include "footage/audio/audio_index.h"
#include "footage/audio/audio_index_loader.h" // SourceChannelInfo
#include "footage/index/index_base.h"
#include "footage/index/video_index.h"
#include "link/vfs.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/ole_date_time.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FootageFileHeader;
enum class FootageHeaderField;
class CKeptFootageFile;
class CFrameChainReader;
class CFrameDecoder;
class CMenu;
class CProgressReporter;
class CWnd;
namespace platform::win32 {
class ReadOnlyFileView;
}
typedef struct HICON__* HICON;

// What one frame decoder was given along a frame index, so that each frame shows its own picture
// (in streams with B-frames a picture comes out of the decoder some frames after its own).
struct DisplayOrderState {
    LONG lastDecoded = -9999; // frame number last decoded; -9999 none
    // Frame number last given to the decoder: beyond lastDecoded when the frames after it were
    // given to bring its picture out (streams with B-frames); -9999 none.
    LONG lastFed = -9999;
    // 1: the decoder gave out all it held at the end of what could be read, so a frame beyond
    // lastFed is read again from its key frame.
    LONG decoderDrained = 0;
    // The first frame given in the decoder's chain (its key frame), from which the decoder counts
    // the frames it is given; -9999 none.
    LONG chainStart = -9999;
    // Frames given ahead although they failed their check, so that the pictures before them come
    // out; a frame of theirs, and one after them up to the next key frame, is not authentic.
    std::vector<LONG> damagedAhead;

    void ForgetDecoded()
    {
        lastDecoded = -9999;
        lastFed = -9999;
        decoderDrained = 0;
        chainStart = -9999;
        damagedAhead.clear();
    }
};

// A frame decoded by CVideoSource::DecodeInDisplayOrder.
struct DisplayOrderFrame {
    // 1 when the frame was decoded (its picture, or the one before when its own cannot come out,
    // is the decoder's output); 0 when nothing was decoded or decoding failed.
    int decoded = 0;
    // FALSE when the frame, or a frame its picture is decoded from, failed its read or check: the
    // picture before stays.
    BOOL authentic = TRUE;
    // The frame whose stored data carried the picture shown: in streams with B-frames a later or
    // earlier frame than the one shown, as the decoder reports it; otherwise the frame shown. -1
    // when nothing was decoded.
    LONG pictureFrame = -1;
    // The bytes read for the request (null when the frame had been given ahead), valid until the
    // chain reader's next request.
    const BYTE* bytes = nullptr;
    DWORD length = 0;
};

// The play state of one channel.
struct ChannelPlayState : DisplayOrderState {
    LONG authentic = 1; // 1 when the frame last decoded passed its checks
    DWORD checksum = 0; // the current frame's stored checksum
    LONG width = 0;     // decoded picture size
    LONG height = 0;
    LONG frameLength = 0;   // bytes of the current frame
    LONG eventType = 0;     // 0..4
    LONG currentFrame = 0;  // frame number to show
    double frameRate = 1.0; // frames per second at the current frame
    double frameSize = 0.0; // current frame length in KiB
    CDateTimeMs timeStamp;  // time of the current frame
    CString eventText;      // "Constant", "Motion", "ALARM", "Schedule", "----" or "UnKnown"
    CString codecName;      // name of the decoder in use
};

// The view of one channel: where its picture is shown.
struct ChannelView {
    LONG dimmed = 0;         // 1: painted grey and dark
    int mainSurface = -1;    // renderer surface holding the composed picture
    int sourceSurface = -1;  // renderer surface of the decoded picture (hardware acceleration)
    int overlaySurface = -1; // colour-keyed surface for drawing over the video
    std::unique_ptr<CDirectDrawRenderer> renderer;
    CWnd* videoWindow = nullptr;
    CWnd* positionSlider = nullptr;
    LONG clientWidth = 0; // the video window's client size when the renderer was made
    LONG clientHeight = 0;

    // Forgets the surfaces (the renderer that held them is replaced or gone).
    void ResetSurfaces()
    {
        mainSurface = -1;
        sourceSurface = -1;
        overlaySurface = -1;
    }
};

// Called (owner, source id, row position) when the point-of-sale row for the shown time changes.
typedef void (*PosRowCallback)(void* owner, DWORD sourceId, LONG row);

class CVideoSource {
public:
    static constexpr LONG kNoFrameDecoded = -9999;
    static constexpr int kCurrentChannel = -1;
    static constexpr LONG kChannelVideo = 0;
    static constexpr LONG kChannelAudio = 1;
    // Renderer options.
    static constexpr int kRendererDefault = 0;
    static constexpr int kRendererHardware = 1; // the decoded picture goes to a source surface
    // Colour key of the overlay surface.
    static constexpr DWORD kOverlayColorKey = 0xFF0000;
    // Frames per second when no estimate is positive.
    static constexpr double kDefaultFrameRate = 1.0;
    // First command of the analytics menu; setting i is command kAnalyticsMenuFirst + i.
    static constexpr UINT kAnalyticsMenuFirst = 32856;

    // Empty: one default channel record with a play state, view, decoder and frame index; events
    // created; current channel 0; audio channel -1.
    CVideoSource();
    // Stops background loading (StopIndexLoad), destroys indexes, records, POS text and tables, closes the
    // file, destroys the renderers and closes both events.
    virtual ~CVideoSource();

    CVideoSource(const CVideoSource&) = delete;
    CVideoSource& operator=(const CVideoSource&) = delete;

    // ---- Operations the footage readers override ----

    // The event of the frame's index record, under the lock (0 without a record).
    virtual int GetFrameEventType(LONG frame, LONG quadCamera, int channel);
    // Reads the file header into the channel records. Base: one default (valid) video channel
    // record; nonzero. Readers return their number of channel records (0 when nothing was read);
    // Open decides by the records' valid flags.
    virtual int ReadHeader(LPCSTR path, int fileType);
    // Fills the channel's frame index. The three caller values are those given to Open (a frame
    // rate, a start time, one more value). Base: FALSE.
    virtual BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                           double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue);
    // Writes the file header of a verifiable copy of frames first..last. Base: writes nothing; FALSE.
    virtual BOOL WriteExportHeader(CVFSHandle* file, LONG first, LONG last);
    // Stops background index loading and waits for it. Base: nothing.
    virtual void StopIndexLoad();
    // True when POS text exists with rows, columns and a time column.
    virtual BOOL HasPosData();
    // True when the POS times are raw (the raw-time flag is 1).
    virtual BOOL IsPosTimeRaw();
    // The number of POS columns; 0 without POS data.
    virtual int GetPosColumnCount();
    // The heading of POS column i, trimmed; empty when out of range.
    virtual CString GetPosColumnName(int i);
    // True when POS column i is shown (its width is above 0).
    virtual BOOL IsPosColumnVisible(int i);
    // Shows (width made positive) or hides (width made negative) POS column i and rebuilds the
    // heading.
    virtual void SetPosColumnVisible(int i, BOOL on);
    // The POS overlay's line dwell time in milliseconds.
    virtual LONG GetPosDwellTime();
    virtual void SetPosDwellTime(LONG milliseconds);
    // The POS overlay's number of lines.
    virtual LONG GetPosLineCount();
    virtual void SetPosLineCount(LONG count);
    // The POS overlay's font size.
    virtual LONG GetPosFontSize();
    virtual void SetPosFontSize(LONG size);
    // Clears the overlay lines and the last POS time.
    virtual void ClearPosText();
    // Writes the POS rows as a text file (with frames: the ".pos" text of an export).
    virtual BOOL ExportPosText(LPCSTR path, BOOL withFrames);
    // Rebuilds the overlay heading from the visible columns and refills the overlay.
    virtual void RefreshPosHeading();
    // The width of POS column i (0 when out of range); setting it rebuilds the heading.
    virtual LONG GetPosColumnWidth(int i);
    virtual void SetPosColumnWidth(int i, LONG width);
    // Allows or forbids dimming the views (SetViewDimmed).
    virtual void EnableViewDimming(BOOL on);
    // True while a background loader runs. Base: FALSE.
    virtual BOOL IsIndexLoading();
    // The POS time column (-1 none).
    virtual int GetPosTimeColumn();
    // Writes frame *frame as one frame record of a verifiable copy and advances *frame by one;
    // FALSE when writing failed.
    virtual BOOL WriteFrameRecord(CVFSHandle* file, LONG* frame);
    // The frame a copy starting at frame must start at (-1: none). Base: the frame itself.
    virtual LONG GetExportStartFrame(LONG frame);
    // The bytes of a frame record in front of its frame data. Base: 0.
    virtual LONG GetFrameRecordHeaderSize();

    // ---- Opening ----

    // Detects the type when none was set, reads the header, builds every channel's objects, loads
    // each video channel's index (LoadIndex) and the audio clip index, and opens the file read-only.
    // FALSE when a channel record is invalid (before any index is loaded), an index fails to load
    // (after telling the operator in every mode) or the file does not open; the last error then
    // says why (what DiagnoseFootageFile finds wrong with the file, else the failing step's error).
    BOOL Open(LPCSTR path, double callerFrameRate = 0.0, const CDateTimeMs* callerStartTime = nullptr,
              LPARAM callerValue = 0);
    // Hands the source a file that the type detection left open (DetectFootageFileType with a
    // CKeptFootageFile): the next Open of the same path reads it instead of opening the file again;
    // an Open of another path closes it. Its recorder requests go over the source's connection from
    // here on (GetConnection), which takes over the file's own when it has none.
    void TakeOverOpenFile(CKeptFootageFile&& kept);
    // Called before frame n of channel c is shown: rate estimate, event, checksum, time, event
    // text, frame size, POS text; then sets the index-ready event.
    void UpdateFrameState(LONG frame, int channel);

    int GetFileType() const { return ReadLocked(&m_lock, m_nFileType); }
    void SetFileType(int fileType) { WriteLocked(&m_lock, m_nFileType, fileType); }
    CString GetPath() const { return ReadLocked(&m_lock, m_path); }
    CVFSHandle* GetFileHandle() const { return m_hFile; }
    // The one recorder connection of the source: every file the source and its readers open goes
    // over it (OpenFootageFile binds it to the handle), from any of their threads. Local files
    // ignore it.
    CVFSConnection* GetConnection() { return m_connection.Get(); }
    CRITICAL_SECTION* GetLock() const { return &m_lock; }
    CFrameChainReader* GetFrameChainReader() const { return m_pChainReader.get(); }

    // ---- Channels and views ----

    int GetChannelCount() const;
    int CountChannels(LONG kind) const;
    int GetVideoChannelCount() const;
    int CountAudioChannels() const;
    // Null for a channel number outside the channels (-1: the current channel where named so).
    SourceChannelInfo* GetChannelInfo(int channel);
    SourceChannelInfo* GetCurrentChannelInfo();
    ChannelPlayState* GetChannelState(int channel = kCurrentChannel);
    ChannelView* GetChannelView(int channel);
    // Null for an audio channel.
    CFrameDecoder* GetChannelDecoder(int channel);
    CIndexBase* GetIndex(int channel = kCurrentChannel);
    // The channel's frame index; null for an audio channel.
    CVideoIndex* GetVideoIndex(int channel = kCurrentChannel);
    // The clip index of the audio channel; null when there is none.
    CAudioIndex* GetAudioIndex();
    // The authentic flag of the channel's play state (0 out of range).
    LONG GetChannelAuthentic(int channel);

    int GetCurrentChannel() const { return ReadLocked(&m_lock, m_nCurrentChannel); }
    // Ignored for a number outside the channels.
    void SetCurrentChannel(int channel);
    int GetAudioChannel() const { return ReadLocked(&m_lock, m_nAudioChannel); }
    void SetAudioChannel(int channel);

    void SetMainWindow(CWnd* window) { WriteLocked(&m_lock, m_pMainWindow, window); }
    CWnd* GetMainWindow() const { return ReadLocked(&m_lock, m_pMainWindow); }
    void SetSourceId(DWORD id) { WriteLocked(&m_lock, m_dwSourceId, id); }
    DWORD GetSourceId() const { return ReadLocked(&m_lock, m_dwSourceId); }

    // The window only when the view exists.
    void SetVideoWindow(CWnd* window, int channel)
    {
        SetViewWindow(&ChannelView::videoWindow, window, channel);
    }
    CWnd* GetVideoWindow(int channel) { return GetViewWindow(&ChannelView::videoWindow, channel); }
    void SetPositionSlider(CWnd* slider, int channel)
    {
        SetViewWindow(&ChannelView::positionSlider, slider, channel);
    }
    CWnd* GetPositionSlider(int channel) { return GetViewWindow(&ChannelView::positionSlider, channel); }
    // Sets window, slider and renderer of the view together.
    void SetChannelView(CWnd* window, CWnd* slider, int rendererOption, int channel);
    void SetStateIcon(HICON icon, int width, int height);
    void SetAudioIcon(HICON icon, int width, int height);
    // Sets the view's dimmed flag when dimming is allowed.
    void SetViewDimmed(BOOL on, int channel);
    BOOL IsViewDimmed(int channel);

    // Stores the option, clears the view's surfaces, measures the window and replaces the view's
    // renderer by a new one for the window at its client size.
    void RecreateRenderer(int option, int channel);
    int GetRendererOption() const { return ReadLocked(&m_lock, m_nRendererOption); }

    // ---- Index loading ----

    // The frame count that index loading works toward.
    DWORD GetHeaderFrameCount() const { return ReadLocked(&m_lock, m_dwFrameTarget); }
    DWORD GetFrameTotal() const { return ReadLocked(&m_lock, m_dwFrameTotal); }
    void SetIndexLoadThrottle(BOOL on);
    BOOL GetIndexLoadThrottle() const;
    // Pause resets the load gate event, resume sets it.
    void SuspendIndexLoad(BOOL pause);
    // Tests: while one of these lives on a thread, the sources made on that thread start with their
    // load gate closed (as a pause leaves it), so that a background loader waits before its first
    // record until the gate is opened.
    class LoadGateClosedAtStartForTests {
    public:
        LoadGateClosedAtStartForTests();
        ~LoadGateClosedAtStartForTests();
        LoadGateClosedAtStartForTests(const LoadGateClosedAtStartForTests&) = delete;
        LoadGateClosedAtStartForTests& operator=(const LoadGateClosedAtStartForTests&) = delete;
    };
    HANDLE GetLoadGateEvent() const { return m_hLoadGate; }
    HANDLE GetIndexReadyEvent() const { return m_hIndexReady; }
    // No-window mode: views not required, progress windows not modal, no audio clip files loaded.
    void SetNoWindowMode(BOOL on);
    BOOL IsNoWindowMode() const;
    // Frame number at which every index loader stops.
    void SetLoadLimit(LONG limit) { WriteLocked(&m_lock, m_nLoadLimit, limit); }
    LONG GetLoadLimit() const { return ReadLocked(&m_lock, m_nLoadLimit); }

    // True when the source has a main window or is in no-window mode, has a file type and an open
    // file, (with needIndex) the index-ready event is set, and the channel (every video channel for
    // -1) has a video window or the source is in no-window mode.
    BOOL IsReady(BOOL needIndex, int channel);

    // ---- Picture settings ----

    // 1.0 when not ready, else the rate estimate at frame min(count, 16) - 1.
    double GetFrameRate(int channel);
    // Decoded width x 100 / display height; 1 when nothing is decoded.
    LONG GetAspectPercent(int channel);
    // The display height of a decoded picture: 240 for width 352 with height 288, 480 or 576; 480
    // for widths 704, 720 and 960 with height 240, 288 or 576; else the height.
    static LONG GetDisplayHeight(LONG width, LONG height);
    // 0 full, 1 A field, 2 B field; repaints when it changed.
    void SetFieldMode(int mode, int channel);
    int GetFieldMode(int channel);
    // Motion-zone outline on the decoder; repaints when asked and changed.
    void SetMotionZoneDisplay(BOOL on, int threshold, int channel, BOOL repaint);
    // Quad camera on the decoder; kept in the channel record for types with quad cameras, otherwise
    // the record's value is applied.
    void SelectQuadCamera(int camera, int channel);
    void SelectQuadCameraAndPaint(int camera, int channel);

    // ---- Digital zoom ----

    void RotateDigitalPtz(BOOL clockwise);
    void SetDigitalPtzButton(BOOL down, int channel);
    // Steers the view from a pointer at (x, y) percent of the video window.
    void DragDigitalPtz(int x, int y, int channel);
    void SetDigitalPtzZoom(int percent);
    // Display mode; ControlType 54 when the flag is set, else 38.
    void SetDigitalPtzDispMode(int mode, int channel, BOOL flag);
    void SetDigitalPtzRotate(BOOL on);
    // 100 in display modes other than 0.
    int GetDigitalPtzZoom() const;
    int GetDigitalPtzDispMode() const;
    BOOL GetDigitalPtzRotate() const;
    BOOL GetDigitalPtzControlFlag() const;
    CDigitalPTZSettings GetDigitalPtzSettings() const { return ReadLocked(&m_lock, m_digitalPtz); }
    // Takes the settings (as read from footage) and hands them to the current channel's decoder.
    void ApplyDigitalPtzSettings(const CDigitalPTZSettings& settings);

    // ---- Analytics menu ----

    void AppendAnalyticsMenu(CMenu* menu);
    void ToggleAnalyticsSetting(int i);
    CVAOverlay& GetAnalyticsOverlay() { return m_vaOverlay; }

    // ---- Decoding and drawing a frame ----

    // Decodes the play state's current frame of channel c. A frame that fails its check is not
    // decoded: the previous picture stays and is crossed out when painted.
    void DecodeCurrentFrame(int channel);
    // Decodes frame `current` of index into decoder so that its own picture is the decoder's output,
    // as playback does: the chain is read from the footage by reader (continuing what state says the
    // decoder holds), and in streams that hold pictures back (B-frames, program streams, MPEG-2 PES
    // frames) the frames after it are read and given as the decoder needs them, the end of the
    // footage draining what it holds. checksums: the footage keeps frame checksums (a frame that
    // fails its check is not decoded). grid: motion grid 0 of the frame, or null. state is updated.
    // Exports and stills decode with a frame decoder and state of their own the same way.
    static DisplayOrderFrame DecodeInDisplayOrder(CFrameChainReader& reader, CVideoIndex* index,
                                                  CVFSHandle* file, CFrameDecoder& decoder,
                                                  DisplayOrderState& state, LONG current, bool checksums,
                                                  const BYTE* grid);
    // Hands the overlay the analytics stored with the picture the channel's decoder shows (the
    // frame that carried it, as DecodeInDisplayOrder reported).
    void HandPictureAnalytics(int channel, const DisplayOrderFrame& frame);
    // The whole display sequence of a channel (-1: current): optional decode, surface layout,
    // picture, POS text, dimmed caption, red cross, analytics, icons, present. zoom is in
    // ten-thousandths of the video window's client size (left, top, right, bottom), or null.
    void Paint(int channel, BOOL redecode, const RECT* zoom);
    // Resets the decoder and sets last decoded to -9999.
    void ResetChannelDecoder(int channel);
    // The decoded picture as a 24-bit bitmap stretched onto the DC at 0, 0 with the given size.
    BOOL DrawToDC(int channel, HDC dc, int width, int height);
    // Lays out the channel's renderer surfaces for the decoded picture; FALSE when the decoder has
    // no picture or the view has no renderer.
    BOOL LayoutSurfaces(int channel);
    // Whether Paint lets the analytics overlay draw: only over the picture as recorded (no zoom
    // rectangle, digital zoom at 100 percent, display mode not the quad view, PTZ control flag 0,
    // Rotate off).
    BOOL CanDrawAnalytics(BOOL zoomed) const;
    // The picture rectangle inside the back buffer at the last layout.
    RECT GetPictureRect() const;
    // What the point-of-sale text covered in the last paint, in the back buffer (its lines whole,
    // outline included); empty when none was drawn.
    RECT GetPosTextBox() const;
    // Sets the point-of-sale text's drawing rectangle and scale for a paint of the whole surface at
    // time in the DrawText format: the picture's rectangle, with the text at its own size where it
    // fits the picture and made smaller to fit where not; or, as KeepTextLayout kept it, that
    // rectangle and size scaled with the picture.
    void PlacePosText(const RECT& whole, const CDateTimeMs& time, UINT format);
    // The size, in percent of the text's own, at which the point-of-sale text for time, drawn in
    // the format, fits area (at least 1).
    LONG FitPosText(const RECT& area, const CDateTimeMs& time, UINT format);
    // Frames per second at frame n of an index of this source's type.
    double EstimateFrameRate(CVideoIndex* index, LONG frame);
    void SetCrossFailedFrames(BOOL on);
    BOOL GetCrossFailedFrames() const;
    void SetPosOverlayOn(BOOL on);
    BOOL GetPosOverlayOn() const;
    // With keep set, the point-of-sale text keeps the size and place it has in the channel's video
    // window as laid out now: wherever the window is shown next (full screen), the text is drawn
    // scaled with the picture from its picture rectangle now to the one then. Without, the text is
    // laid out in the window's picture again (PlacePosText).
    void KeepTextLayout(BOOL keep, int channel);
    // The caption of a dimmed view: "Image at: 02:05:09 PM" (empty for an empty time).
    static CString FormatDimmedCaption(const CDateTimeMs& time);

    // ---- Frame verification ----

    // Reads frame n of the index into buffer (bufferSize bytes) and checks it against its stored
    // checksum when the type has checksums. FALSE on a failed or short read, a frame longer than
    // the buffer, or a checksum mismatch.
    BOOL VerifyFrame(LONG frame, CVideoIndex* index, BYTE* buffer, DWORD bufferSize);
    // VerifyFrame sums a local file's frames through a read-only view of the file, kept between
    // calls, and leaves the buffer alone then; this lets the view go (a run of VerifyFrame calls
    // ends with it).
    void ReleaseVerifyView();
    // Verifies every frame of a channel with a progress window; TRUE when all passed and none of
    // the frames the header promises is missing.
    BOOL VerifyChannel(int channel);
    // The frames the file's header promises beyond those its index holds once the index has
    // finished loading (a file cut short): 0 while the index loads, or when none is missing.
    LONG GetMissingFrameCount(int channel);
    // What the operator is told of missing frames: "Authentication Error at frame <first missing>"
    // and the frames missing, numbered from 1 (present frames held, total promised).
    static CString FormatMissingFramesMessage(LONG present, LONG total);
    // The note of a status line on an incomplete file ("" when nothing is missing).
    static CString FormatMissingFramesNote(LONG present, LONG total);

    // ---- Point-of-sale text and frame export ----

    // The POS text itself. Its cursor is moved by the overlay on the playback thread: use it only
    // while holding the source lock (GetLock), or take a copy with CopyPosRecords.
    CTextRecordSet* GetPosRecordSet() const;
    void SetPosRowCallback(void* owner, PosRowCallback callback);
    // Refills the overlay for the time t of a shown frame. played: the frame was reached by playing
    // on from the frame shown before it (a feed that shows key frames only, or footage recorded
    // at less than a frame a second, skips seconds): the rows of the seconds passed since then are
    // shown with it, as far as the overlay's line count goes.
    void UpdatePosText(const CDateTimeMs& time, BOOL played = FALSE);
    // The feed plays on from the frame it shows to frame of channel: when that frame is the next
    // one decoded (UpdateFrameState), its overlay update counts as played.
    void SetPosPlayedTo(LONG frame, int channel);
    // What the POS overlay shows over the current channel's picture: its heading and the lines due
    // at the channel's time (as a draw would leave them), joined with CR LF; empty without POS text.
    CString GetPosOverlayText();
    void BuildPosFrameTable();
    void MarkPosFrame(const CDateTimeMs& time, DWORD exportedFrame);
    // Frame-record copies of frames first..last: 1 complete, -1 cancelled, 0 failed.
    int CopyFrameRange(CVFSHandle* file, LONG first, LONG last, CProgressReporter* progress);
    // The assembled bytes of frames first..last: 1 complete, -1 cancelled, 0 failed.
    int ExportFrameData(CVFSHandle* file, LONG first, LONG last, CProgressReporter* progress);
    // A copy of the POS text taken under the lock, for readers on other threads (the transaction
    // list and its search): the column headings, whether each column is shown, and every row's
    // values as stored. The record set's cursor, which the overlay moves, is left where it was.
    // FALSE (everything emptied) without POS text.
    BOOL CopyPosRecords(std::vector<std::string>* columns, std::vector<bool>* visible,
                        std::vector<std::vector<std::string>>* rows);
    // Whether the POS rows run from earlier to later times: the first row's time (skipping rows
    // without one) is earlier than the last row's.
    BOOL IsPosRowsAscending();

protected:
    // For readers filling channel records in ReadHeader: drops every record (Open remakes each
    // channel's index and decoder by its kind; views keep their windows).
    void ResetChannelInfos();
    // Appends a record (its objects are made by Open); returns its channel number.
    int AddChannelInfo(const SourceChannelInfo& info);
    // Makes the objects of channel c by its kind (index, play state, view, decoder).
    void BuildChannelObjects(int channel);
    // The first step of a LoadIndex that reads the footage file: the file opened for reading on the
    // source's connection (GetConnection), or InvalidFootageHandle() when the path or the index is null
    // (ERROR_INVALID_PARAMETER) or the file does not open.
    CVFSHandle* OpenFootageForIndex(LPCSTR path, const CVideoIndex* index);
    // The same, with the file's size as TakeOpeningFile gives it.
    CVFSHandle* OpenFootageForIndex(LPCSTR path, const CVideoIndex* index, LONGLONG* pFileSize);
    // The footage file that the steps of one Open pass on (header, index, playback), so that the file
    // is opened once rather than by every step. TakeOpeningFile: the handle a step kept for this
    // path, its file pointer back at 0, else OpenFootageFile(path, GetConnection()); the caller owns
    // it and gives it back with KeepOpeningFile (with the path it was taken for), or closes it.
    // *pFileSize (when given) gets a size measured on the handle during this Open (-1 when none is
    // known), so that a step need not ask again for what was just asked; a file that grows is
    // measured again where it matters. KeepOpeningFile keeps the handle (and such a size) for the
    // next step while an Open runs and none is kept, else closes it; returns -1 for the caller to
    // store back. Open closes a handle no step took.
    CVFSHandle* TakeOpeningFile(LPCSTR path, LONGLONG* pFileSize = nullptr);
    CVFSHandle* KeepOpeningFile(CVFSHandle* file, LPCSTR path, LONGLONG fileSize = -1);
    // Empties the index for a load from frame 0 and gives it records of the kind. FALSE when the
    // index cannot take the kind: the footage file is then closed, the last error kept.
    static BOOL EmptyIndexForLoad(CVideoIndex* index, LONG recordKind, CVFSHandle* file);
    // ReadHeader of footage whose one channel its file header describes: drops the channel records,
    // reads the header of the file at path as the source's file type and adds the record `describe`
    // fills from it, given the first header field that failed (FootageHeaderField::None when all
    // read). Without a file that opens the record stays the default one, not valid. Returns 1.
    int
    ReadFileHeaderChannel(LPCSTR path,
                          const std::function<void(FootageHeaderField failed, const FootageFileHeader& header,
                                                   SourceChannelInfo* channel)>& describe);
    // A window of the channel's view (its video window or position slider), under the lock; setting
    // one of a channel outside the channels does nothing, and reading it gives null.
    void SetViewWindow(CWnd* ChannelView::*field, CWnd* window, int channel);
    CWnd* GetViewWindow(CWnd* ChannelView::*field, int channel);
    // Applies the change to the decoder of the channel (-1: the current one) under the lock: the
    // channel's number when the change altered what the decoder shows, else -1 (also without a
    // decoder). The caller repaints outside the lock.
    int ChangeChannelDecoder(int channel, const std::function<bool(CFrameDecoder&)>& change);
    // What an index load takes from the source as it starts: whether it runs without windows, the
    // main window its progress window belongs to, and the most frames it indexes. The caller holds
    // the lock.
    struct IndexLoadSettings {
        LONG noWindow = 0;
        CWnd* mainWindow = nullptr;
        LONG loadLimit = 0;
    };
    IndexLoadSettings GetIndexLoadSettingsLocked() const
    {
        return {m_bNoWindowMode, m_pMainWindow, m_nLoadLimit};
    }
    // Posts a message to the main window, if there is one. Never called under the source lock: the
    // window's thread may be waiting for this source.
    void PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);
    // A channel number with -1 taken as the current channel; -1 when outside the channels.
    int ResolveChannel(int channel) const;
    // Measures the view's window and replaces its renderer; the caller holds the lock.
    void ReplaceRenderer(ChannelView& view);
    // The frame that the given channel's index holds as record n, or null.
    const CVideoFrameRecord* GetFrameRecord(int channel, LONG frame);
    // Hands the digital zoom settings to the channel's decoder and repaints the channel.
    void ApplyPtzToDecoder(int channel, BOOL repaint);
    // The steps of Open, without the diagnosis of a failure.
    BOOL OpenFootage(LPCSTR path, double callerFrameRate, const CDateTimeMs* callerStartTime,
                     LPARAM callerValue);
    // The loader with which Open fills an audio channel's clip index; Open passes it no window, so
    // that opening footage shows no progress window for its audio.
    virtual std::unique_ptr<CAudioIndexLoader> MakeAudioIndexLoader() const;
    // One POS line of the current row, or of the headings: padded to the column widths (visible
    // columns, the last unpadded) or in export form (every column, each value followed by 0x04,
    // then the frame table's entry and 0x05; empty for a row no exported frame was found for).
    // The caller holds the lock.
    CString BuildPosLine(BOOL heading, BOOL exportForm);
    // Binary search of the POS rows for the second (a whole-second count of the time line); the
    // first row of a match, or -1. Leaves the cursor on the match. The caller holds the lock.
    int FindPosRow(LONGLONG second);
    // The POS rows timed after the second `after` up to the second `upTo` (both whole-second
    // counts): a run of rows first..last in table order, which *ascending says how to read; FALSE
    // when there is none or a time cell on the way does not read as a date. Moves the cursor. The
    // caller holds the lock.
    BOOL FindPosRowsBetween(LONGLONG after, LONGLONG upTo, int* first, int* last, bool* ascending);

    // Members, guarded by m_lock.
    LONG m_bCrossFailedFrames = 1;
    LONG m_bPosOverlayOn = 1;
    CString m_path;
    int m_nFileType = 0;
    LONG m_nPictureWidth = 0;
    LONG m_nPictureHeight = 0;
    PosRowCallback m_posRowCallback = nullptr;
    void* m_posRowOwner = nullptr;
    LONG m_nPtzControlFlag = 0;
    mutable CRITICAL_SECTION m_lock;
    CWnd* m_pMainWindow = nullptr;
    CVFSSharedConnection m_connection; // outlives every handle the source closes in its destructors
    CVFSHandle* m_hFile;
    // The handle kept between the steps of an Open (TakeOpeningFile), and its path.
    CVFSHandle* m_hOpeningFile = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
    CString m_openingPath;
    LONGLONG m_llOpeningFileSize = -1;
    bool m_bOpening = false;
    std::unique_ptr<CFrameChainReader> m_pChainReader;
    int m_nRendererOption = kRendererDefault;
    HANDLE m_hIndexReady = nullptr;
    int m_nCurrentChannel = 0;
    int m_nAudioChannel = -1;
    std::unique_ptr<CTextRecordSet> m_pPosText;
    LONG m_bPosTimeRaw = 0;
    std::unique_ptr<CTextRecordSet> m_pPosFrameTable;
    COleDateTime m_lastPosTime;
    // The frame the feed plays on to, and its channel (SetPosPlayedTo); -1: none.
    LONG m_nPosPlayedFrame = -1;
    int m_nPosPlayedChannel = -1;
    int m_nPosTimeColumn = -1;
    HANDLE m_hLoadGate = nullptr;
    LONG m_bLoadThrottle = 0;
    std::deque<ChannelPlayState> m_playStates;
    std::deque<ChannelView> m_views;
    std::deque<SourceChannelInfo> m_channelInfos;
    std::vector<std::unique_ptr<CIndexBase>> m_indexes;
    std::vector<std::unique_ptr<CFrameDecoder>> m_decoders;
    LONG m_bNoWindowMode = 0;
    LONG m_nLoadLimit = 0x7FFFFFFF;
    CTextOverlay m_posOverlay;
    std::vector<LONG> m_posColumnWidths;
    CDigitalPTZSettings m_digitalPtz;
    DWORD m_dwSourceId = 0;
    DWORD m_dwFrameTarget = 0;
    RECT m_pictureRect = {0, 0, 0, 0};
    // The window and picture rectangles the point-of-sale text is scaled from (KeepTextLayout).
    BOOL m_textLayoutKept = FALSE;
    RECT m_textLayoutWindow = {0, 0, 0, 0};
    RECT m_textLayoutPicture = {0, 0, 0, 0};
    RECT m_posTextBox = {0, 0, 0, 0}; // GetPosTextBox
    HICON m_hStateIcon = nullptr;
    int m_nStateIconWidth = 0;
    int m_nStateIconHeight = 0;
    HICON m_hAudioIcon = nullptr;
    int m_nAudioIconWidth = 0;
    int m_nAudioIconHeight = 0;
    DWORD m_dwFrameTotal = 0;
    LONG m_bDimmingAllowed = 1;
    CVAOverlay m_vaOverlay;
    // The frame table row at which the next MarkPosFrame starts.
    int m_nPosFrameRow = 0;
    // The read-only view of the footage file that VerifyFrame sums frames in; made on first use.
    std::shared_ptr<platform::win32::ReadOnlyFileView> m_pVerifyView;
};

// A red pen (255, 0, 0) with square ends, width w = (right - left) / 16; two lines from
// (left + 2w, top + 2w) to (right - 2w, bottom - 2w) and from (left + 2w, bottom - 2w) to
// (right - 2w, top + 2w).
void DrawRedCross(HDC dc, int left, int top, int right, int bottom);
// Bold "Tahoma" in the language's character set, transparent background, shrunk from 24 x 12 by
// 2 in height and 1 in width (while the width stays above 4) until the text leaves a margin of a
// fortieth of the rectangle's width on each side, drawn centred. Nothing for a rectangle narrower
// than 40 pixels.
void DrawFittedCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color);
// The same with the text word-wrapped: the font starts 48 x 24 and shrinks until the wrapped text
// fits the rectangle within those margins; the measured text box, grown by 4 pixels right and down,
// is drawn centred in the rectangle.
void DrawWrappedCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color);
// The same as DrawFittedCaption with the font shrinking from 24 x 12 while its width stays above 6;
// a null or empty text draws the status text (language text 15820). The text is drawn twice: in
// color, then one pixel right and down in secondColor.
void DrawStatusCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color, COLORREF secondColor);
