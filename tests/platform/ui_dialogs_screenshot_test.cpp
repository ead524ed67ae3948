// Common dialogs answered headless, the filter and path helpers, and a screenshot of a small dialog
// built from the controls (saved under the build folder).
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_class_internal.h"
#include "platform/win32/path_map.h"
#include "tests/support/qt_app.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using platform::ui::ModalRequest;

// The fixture only makes sure a Qt application exists, which every dialog in these tests needs.
class CommonDialogTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(CommonDialogTest, OpenWithMultipleSelectionListsEveryPathInOrder)
{
    std::string asked;
    // The responder plays the user of the file dialog. It checks the kind and type of the request,
    // records the caption that lpstrTitle gave, and answers by writing into the request window's
    // text, one path per line for a multiple selection.
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        EXPECT_EQ(request.kind, ModalRequest::Kind::Dialog);
        EXPECT_EQ(request.type, platform::ui::kFileOpenRequest);
        asked = request.caption;
        SetWindowTextA(request.window, "C:\\Footage\\cam1.mjp\nC:\\Footage\\CAM2.MP2");
        return IDOK;
    });
    // nMaxFile is set from sizeof, so the buffer's whole size is what the dialog may fill.
    char names[4161] = {};
    // The filter uses '|' between each description and its patterns and ends with "||".
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT,
                       "Reelo Files (*.mjp;*.mp2)|*.mjp;*.mp2|All Files (*.*)|*.*||");
    dialog.m_ofn.lpstrFile = names;
    dialog.m_ofn.nMaxFile = sizeof(names);
    dialog.m_ofn.lpstrTitle = "Add";
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(asked, "Add");
    std::vector<std::string> paths;
    // GetNextPathName returns the path at pos and moves pos on, setting it to nullptr after the
    // last one. That ends the loop, and the test expects the paths in the order they were
    // answered, with their letter case kept.
    for (POSITION pos = dialog.GetStartPosition(); pos != nullptr;) {
        paths.push_back(dialog.GetNextPathName(pos).GetString());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Footage\\cam1.mjp", "C:\\Footage\\CAM2.MP2"}));

    // A single choice is the whole path; cancel leaves nothing.
    platform::ui::SetModalResponder([](const ModalRequest& request) {
        SetWindowTextA(request.window, "/media/disc/one.mjp");
        return IDOK;
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    POSITION pos = dialog.GetStartPosition();
    EXPECT_STREQ(dialog.GetNextPathName(pos).GetString(), "/media/disc/one.mjp");
    // After a single path, pos is already nullptr.
    EXPECT_EQ(pos, nullptr);
    EXPECT_STREQ(dialog.GetFileName().GetString(), "one.mjp");
    // GetFileExt gives the extension without its dot.
    EXPECT_STREQ(dialog.GetFileExt().GetString(), "mjp");
    platform::ui::SetModalResponder([](const ModalRequest&) { return IDCANCEL; });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // A cancel is not an error, so CommDlgExtendedError stays 0.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(CommonDialogTest, SaveAddsTheDefaultExtensionAndReportsASmallBuffer)
{
    std::string proposed;
    // The responder reads the name that the dialog proposed from its initial file name, then
    // answers with a path that has no extension.
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        EXPECT_EQ(request.type, platform::ui::kFileSaveRequest);
        char field[MAX_PATH] = {};
        GetWindowTextA(request.window, field, sizeof(field));
        proposed = field;
        SetWindowTextA(request.window, "C:\\Exports\\clip");
        return IDOK;
    });
    CFileDialog save(FALSE, ".wav", "audio.wav", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "WAV (*.WAV)|*.WAV|");
    ASSERT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(proposed, "audio.wav");
    // The default extension was given as ".wav" with its dot, and the result has a single dot, so
    // the leading dot is not doubled.
    EXPECT_STREQ(save.GetPathName().GetString(), "C:\\Exports\\clip.wav");

    // The flat call with a buffer too small for the answer fails with the size needed.
    char small[8] = {};
    // The responder set above is still active and answers "C:\Exports\clip". With lpstrDefExt
    // "txt" that becomes 19 characters plus a terminator, which the eight-byte buffer cannot hold.
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFile = small;
    ofn.nMaxFile = sizeof(small);
    ofn.lpstrDefExt = "txt";
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
}

// This is the browse callback. At BFFM_INITIALIZED it asks for the selection to be set, with
// wParam TRUE meaning lParam is a path string; that string is the info.lParam passed in as data.
// It returns 0 for every message.
int CALLBACK PreselectFolder(HWND hwnd, UINT message, LPARAM, LPARAM data)
{
    if (message == BFFM_INITIALIZED) {
        SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, data);
    }
    return 0;
}

TEST_F(CommonDialogTest, FolderBrowserStartsAtThePreselectionAndReturnsTheChoice)
{
    std::string preselected;
    // The responder checks that the window text already holds the preselected path before it
    // overwrites it with the choice.
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        EXPECT_EQ(request.type, platform::ui::kFolderBrowserRequest);
        EXPECT_EQ(request.caption, "Open Folder");
        char field[MAX_PATH] = {};
        GetWindowTextA(request.window, field, sizeof(field));
        preselected = field;
        SetWindowTextA(request.window, "D:\\Recordings\\Store 12");
        return IDOK;
    });
    char display[MAX_PATH] = {};
    const char* last = "D:\\Recordings";
    BROWSEINFOA info{};
    info.pszDisplayName = display;
    info.lpszTitle = "Open Folder";
    info.lpfn = PreselectFolder;
    // The pointer reaches PreselectFolder as its data argument. A string literal lives for the
    // whole program, so it is still valid when the callback runs.
    info.lParam = reinterpret_cast<LPARAM>(last);
    // The returned item list belongs to the caller, and the test frees it with CoTaskMemFree
    // further down.
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(preselected, last);
    char path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
    EXPECT_STREQ(path, "D:\\Recordings\\Store 12");
    // pszDisplayName receives only the last component of the chosen path.
    EXPECT_STREQ(display, "Store 12");
    CoTaskMemFree(chosen);
    // Removing the last component turns the choice back into its parent, the folder that was
    // preselected.
    EXPECT_TRUE(PathRemoveFileSpecA(path));
    EXPECT_STREQ(path, "D:\\Recordings");

    platform::ui::SetModalResponder([](const ModalRequest&) { return IDCANCEL; });
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);
    // A null item list fails and leaves the buffer empty.
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    EXPECT_STREQ(path, "");
}

TEST(CommonDialogHelpers, FiltersAndPathSpecs)
{
    // Each description and pattern pair becomes one Qt filter. Every extension is listed in lower
    // and then upper case, "*.*" becomes "*", and the trailing empty pair adds nothing. Even
    // "*.WAV" produces "*.wav *.WAV", lower case first.
    EXPECT_EQ(
        platform::ui::ConvertFileFilter("Reelo Files (*.mjp;*.mp2)|*.mjp;*.mp2|All Files (*.*)|*.*||", '|'),
        (std::vector<std::string>{"Reelo Files (*.mjp *.MJP *.mp2 *.MP2)", "All Files (*)"}));
    EXPECT_EQ(platform::ui::ConvertFileFilter("WAV (*.WAV)|*.WAV|", '|'),
              (std::vector<std::string>{"WAV (*.wav *.WAV)"}));

    struct Case {
        const char* in;
        const char* out;
        BOOL removed;
    };
    // A root, "C:\" or "/", stays as it is and the call returns FALSE. "C:\a" keeps the root's
    // separator, and a bare "name" becomes empty and returns TRUE.
    for (const Case& c : {Case{"C:\\a\\b.mjp", "C:\\a", TRUE}, Case{"C:\\a", "C:\\", TRUE},
                          Case{"C:\\", "C:\\", FALSE}, Case{"/media/disc", "/media", TRUE},
                          Case{"/media", "/", TRUE}, Case{"/", "/", FALSE}, Case{"name", "", TRUE}}) {
        char buffer[MAX_PATH];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(PathRemoveFileSpecA(buffer), c.removed) << c.in;
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

// The folder of the test program (the build folder).
std::string BuildFolder()
{
    char self[4096] = {};
    // readlink does not terminate its result, so the string is built from the returned length. One
    // byte is held back from the buffer, and a failed or empty read falls back to the current
    // folder.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return ".";
    }
    return std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path().string();
}

TEST(DialogScreenshot, SmallDialogLooksLikeADesktopDialog)
{
    reelo::test::EnsureQtApp();
    // The window is 460 by 330 pixels, the size the screenshot is expected to have.
    CWnd dialog;
    ASSERT_TRUE(dialog.CreateEx(0, "ReeloScreenshotDialog", "Export Settings",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100, 100, 460, 330, nullptr,
                                nullptr));
    CStatic nameLabel, formatLabel, qualityLabel, progressLabel;
    CEdit name;
    CComboBox format;
    CButton burnIn, group, ok, cancel;
    CSliderCtrl quality;
    CProgressCtrl progress;
    CListCtrl list;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The rectangles are client pixels inside the 460 by 330 window, and the group box encloses
    // the controls down to y = 150.
    ASSERT_TRUE(group.Create("Output", child | BS_GROUPBOX, RECT{8, 4, 452, 150}, &dialog, 1044));
    ASSERT_TRUE(nameLabel.Create("File name:", child, RECT{20, 28, 110, 48}, &dialog, 1051));
    ASSERT_TRUE(name.Create(child | WS_TABSTOP | ES_AUTOHSCROLL, RECT{115, 24, 440, 48}, &dialog, 1039));
    name.SetWindowText("C:\\Exports\\store12_cam1.avi");
    ASSERT_TRUE(formatLabel.Create("Format:", child, RECT{20, 60, 110, 80}, &dialog, 1052));
    ASSERT_TRUE(format.Create(child | CBS_DROPDOWNLIST, RECT{115, 56, 300, 200}, &dialog, 203));
    format.AddString("MJPEG");
    format.AddString("MPEG-4");
    format.SetCurSel(0);
    ASSERT_TRUE(burnIn.Create("Burn in on-screen text", child | BS_AUTOCHECKBOX, RECT{310, 58, 450, 80},
                              &dialog, 1119));
    burnIn.SetCheck(BST_CHECKED);
    ASSERT_TRUE(qualityLabel.Create("Quality:", child, RECT{20, 92, 110, 112}, &dialog, 206));
    ASSERT_TRUE(quality.Create(child | TBS_HORZ | TBS_ENABLESELRANGE, RECT{115, 88, 440, 116}, &dialog, 205));
    quality.SetRange(0, 100, TRUE);
    quality.SetPos(75);
    quality.SetSelection(20, 60);
    ASSERT_TRUE(progressLabel.Create("Progress:", child, RECT{20, 124, 110, 144}, &dialog, 207));
    ASSERT_TRUE(progress.Create(child | PBS_SMOOTH, RECT{115, 124, 440, 140}, &dialog, 1009));
    progress.SetRange32(0, 100);
    progress.SetPos(40);
    ASSERT_TRUE(list.Create(child | LVS_REPORT | LVS_SHOWSELALWAYS, RECT{8, 158, 452, 284}, &dialog, 1079));
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    list.InsertColumn(0, "Time", LVCFMT_CENTER, 150);
    list.InsertColumn(1, "Register", LVCFMT_CENTER, 100);
    list.InsertColumn(2, "Value", LVCFMT_CENTER, 120);
    const char* rows[][3] = {
        {"12:00:05", "1", "4.50"}, {"12:01:17", "2", "12.00"}, {"12:03:40", "1", "0.99"}};
    for (int i = 0; i < 3; ++i) {
        list.InsertItem(i, rows[i][0]);
        list.SetItemText(i, 1, rows[i][1]);
        list.SetItemText(i, 2, rows[i][2]);
    }
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_TRUE(
        ok.Create("OK", child | BS_DEFPUSHBUTTON | WS_TABSTOP, RECT{284, 294, 364, 320}, &dialog, IDOK));
    ASSERT_TRUE(cancel.Create("Cancel", child | WS_TABSTOP, RECT{372, 294, 452, 320}, &dialog, IDCANCEL));
    // Messages queued by creating and filling the controls are handled before the grab, so the
    // picture shows their final state.
    platform::ui::PumpPendingMessages();

    // The Qt widget behind the window handle is grabbed and converted to RGB32, so the pixel
    // checks below ignore alpha.
    QWidget* widget = platform::ui::WidgetFromHandle(dialog.m_hWnd);
    ASSERT_NE(widget, nullptr);
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), 460);
    ASSERT_EQ(shot.height(), 330);

    const std::filesystem::path folder = std::filesystem::path(BuildFolder()) / "screenshots";
    // create_directories does nothing when the folder already exists, so repeated runs overwrite
    // the same file.
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "test_dialog.png").string();
    ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
    std::cout << "screenshot: " << file << std::endl;

    // Not blank: many colours; and text: dark pixels where the labels and the list are.
    std::set<QRgb> colours;
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            colours.insert(pixel);
            // qGray below 80 counts a pixel as dark text. A blank or single-colour window would
            // fail both this count and the colour count.
            if (qGray(pixel) < 80) {
                ++dark;
            }
        }
    }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(dark, 300);
    int labelDark = 0;
    // The loop covers exactly the "File name:" label's rectangle, from (20, 28) to (110, 48), with
    // a looser threshold of 100.
    for (int y = 28; y < 48; ++y) {
        for (int x = 20; x < 110; ++x) {
            labelDark += qGray(shot.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(labelDark, 20) << "the 'File name:' label has no text pixels";
}

} // namespace
