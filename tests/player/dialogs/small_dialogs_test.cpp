// The About, audio alignment, frame rate and motion track dialogs, run modally and driven through
// their messages by the test's responder, as an operator would answer them.
#include "player/dialogs/about_dlg.h"
#include "player/dialogs/audio_alignment_dlg.h"
#include "player/dialogs/fps_dlg.h"
#include "player/dialogs/motion_track_dlg.h"

#include "core/branding.h"
#include "core/language_module.h"
#include "platform/ui/controls.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/system_paths.h"
#include "player/playback/player_preferences.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ui::ModalRequest;

// Reads the text of the child control with the given id into a zeroed 512-byte buffer, so a
// missing control or a failed call gives an empty string and a longer text comes back cut short.
std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetWindowTextA(GetDlgItem(dialog, id), text, sizeof(text));
    return text;
}

// Same as ItemText but for the window's own caption, with a 256-byte buffer.
std::string Title(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// Tests the WS_VISIBLE style bit alone rather than calling IsWindowVisible, which also needs every
// parent shown; the driven dialog may not be on screen yet when the maker line is checked.
bool HasVisibleStyle(HWND window)
{
    return (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_VISIBLE) != 0;
}

// Runs a dialog modally; drive() gets the initialised dialog, and whatever it leaves open is
// cancelled. Message boxes are answered with OK and kept in boxes.
class DialogRun {
public:
    // Installs a responder for the length of one DoModal: message boxes are logged and answered
    // IDOK, every other modal request is counted, handed to drive, and answered IDCANCEL once
    // drive returns. So IDCANCEL means the dialog was still open after drive, and IDOK means
    // drive's own OK click ended it.
    INT_PTR Run(CDialog& dialog, const std::function<void(HWND)>& drive)
    {
        platform::ui::SetModalResponder([this, &drive](const ModalRequest& request) {
            if (request.kind == ModalRequest::Kind::MessageBox) {
                boxes.push_back(request);
                return IDOK;
            }
            // Counts each non-message-box request; a dialog opened from inside drive would come
            // through here too.
            ++dialogs;
            drive(request.window);
            return IDCANCEL;
        });
        const INT_PTR result = dialog.DoModal();
        // The responder holds this and drive by reference, so it must be cleared before Run
        // returns, or a later modal call would reach destroyed objects.
        platform::ui::SetModalResponder({});
        return result;
    }

    // Message boxes in the order they were raised.
    std::vector<ModalRequest> boxes;
    int dialogs = 0;
};

// Shows the dialog, keeps its screenshot and checks that every text fits its control.
void LookAt(HWND dialog, const std::string& name)
{
    // Shows the dialog first so the screenshot and the text measurements have a drawn window to
    // work on.
    ShowWindow(dialog, SW_SHOW);
    const std::string shot = reelo::test::SaveWindowScreenshot(dialog, name);
    EXPECT_FALSE(shot.empty()) << name;
    const std::vector<reelo::test::ControlTextRoom> rooms = reelo::test::MeasureControlTexts(dialog);
    // At least two measured texts, so an empty measurement cannot pass the cut-off check below by
    // default.
    EXPECT_GE(rooms.size(), 2u) << name;
    // An empty description means no text is cut off; the font family is added because whether a
    // text fits depends on it.
    EXPECT_EQ(reelo::test::DescribeCutOffTexts(rooms), "")
        << name << " in " << reelo::test::WindowFontFamily(dialog);
}

class SmallDialogsTest : public reelo::test::FreshRegistryTest {
protected:
    // Each test gets a fresh registry and a Qt application. Unloading the language module makes
    // the dialogs use the built-in English texts the expectations are written in.
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        reelo::test::EnsureQtApp();
        UnloadLanguageModule();
    }
};

TEST_F(SmallDialogsTest, AudioAlignmentAcceptsMinus2000To2000AndRefusesTheRest)
{
    // The bounds are inclusive: ±2000 are accepted and ±2001 refused, as are empty, non-numeric
    // and very large input.
    const struct {
        const char* typed;
        bool accepted;
    } cases[] = {
        {"2000", true},   {"-2000", true}, {"0", true},    {"-35", true},          {"2001", false},
        {"-2001", false}, {"", false},     {"abc", false}, {"99999999999", false},
    };
    // Only the first case saves a screenshot and checks the text fit; the remaining cases only
    // type and click.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from the stored value "7", so a refused case can check that the
        // preference did not change.
        SetAudioAlignmentMilliSec("7");
        CAudioAlignmentDlg dialog;
        DialogRun run;
        std::string shown, afterRefusal;
        HWND focusAfterRefusal = nullptr, edit = nullptr;
        const INT_PTR result = run.Run(dialog, [&](HWND window) {
            edit = GetDlgItem(window, CAudioAlignmentDlg::kAlignmentEditId);
            shown = ItemText(window, CAudioAlignmentDlg::kAlignmentEditId);
            EXPECT_EQ(Title(window), "Audio Manual Alignment");
            if (first) {
                LookAt(window, "audio_alignment_dialog");
                first = false;
            }
            SetWindowTextA(edit, c.typed);
            // Clicks OK. An accepted value ends the dialog with IDOK. A refused one raises an
            // error box and leaves the dialog open, so the text and focus are read right after.
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(edit));
            afterRefusal = ItemText(window, CAudioAlignmentDlg::kAlignmentEditId);
            focusAfterRefusal = GetFocus();
        });
        // The edit shows the stored preference, not a default.
        EXPECT_EQ(shown, "7"); // the stored preference
        if (c.accepted) {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(run.boxes.empty());
            // An accepted text is stored as typed, and the dialog also gives its number: "-35" is
            // kept as "-35" and read back as -35.
            EXPECT_STREQ(GetAudioAlignmentMilliSec(), c.typed);
            EXPECT_EQ(dialog.GetAlignmentMilliSec(), std::atol(c.typed));
        } else {
            // IDCANCEL here comes from the responder closing a dialog the refusal left open.
            EXPECT_EQ(result, IDCANCEL); // still open after the refusal
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_EQ(run.boxes[0].text, "Please input a number between -2000 and 2000.");
            EXPECT_EQ(run.boxes[0].caption, "Error");
            EXPECT_EQ(run.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
            // After a refusal the edit is emptied and gets the focus for a new entry.
            EXPECT_EQ(afterRefusal, "");
            EXPECT_EQ(focusAfterRefusal, edit);
            EXPECT_STREQ(GetAudioAlignmentMilliSec(), "7");
        }
    }
}

TEST_F(SmallDialogsTest, FramesPerSecondTakesOneTo99)
{
    // Two refusal messages: a whole number outside 1..99 gets the range message, while anything
    // that is not a positive integer gets the other. "4294967296" is one past the largest 32-bit
    // unsigned value, and " 25 " shows that spaces around a number are accepted.
    const struct {
        const char* typed;
        UINT accepted; // 0: refused
        const char* message;
    } cases[] = {
        {"1", 1, nullptr},
        {"99", 99, nullptr},
        {" 25 ", 25, nullptr},
        {"0", 0, "Please enter an integer between 1 and 99."},
        {"100", 0, "Please enter an integer between 1 and 99."},
        {"4294967296", 0, "Please enter a positive integer."},
        {"", 0, "Please enter a positive integer."},
        {"-5", 0, "Please enter a positive integer."},
        {"12fps", 0, "Please enter a positive integer."},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CFPSDlg dialog;
        // The value set before DoModal is what the edit shows (12), and it stays 12 after a
        // refusal.
        dialog.SetFramesPerSecond(12);
        DialogRun run;
        std::string shown, prompt, title, ok, cancel;
        HWND edit = nullptr, focus = nullptr;
        const INT_PTR result = run.Run(dialog, [&](HWND window) {
            edit = GetDlgItem(window, CFPSDlg::kRateEditId);
            shown = ItemText(window, CFPSDlg::kRateEditId);
            prompt = ItemText(window, CFPSDlg::kPromptId);
            title = Title(window);
            ok = ItemText(window, IDOK);
            cancel = ItemText(window, IDCANCEL);
            if (first) {
                LookAt(window, "fps_dialog");
                first = false;
            }
            SetWindowTextA(edit, c.typed);
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            focus = GetFocus();
        });
        EXPECT_EQ(shown, "12");
        EXPECT_EQ(prompt,
                  "Please enter the frames per second used during the recording process of this movie file.");
        EXPECT_EQ(title, "FPS Setting");
        EXPECT_EQ(ok, "OK");
        EXPECT_EQ(cancel, "Cancel");
        if (c.accepted != 0) {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(run.boxes.empty());
            EXPECT_EQ(dialog.GetFramesPerSecond(), c.accepted);
            // The prompt the dialog reports is the same text its prompt control showed.
            EXPECT_EQ(dialog.GetPrompt(), prompt.c_str());
        } else {
            EXPECT_EQ(result, IDCANCEL);
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_EQ(run.boxes[0].text, c.message);
            EXPECT_EQ(focus, edit);
            EXPECT_EQ(dialog.GetFramesPerSecond(), 12u); // the value stays as it was
        }
    }
}

// The slider runs 5..55, and the sensitivity is 60 - position. Labels change at 46, 36, 26 and 16:
// 46..55 Very High, 36..45 High, 26..35 Medium, 16..25 Low, and 5..15 Very Low. For example,
// position 45 gives sensitivity 15 and "High".
TEST_F(SmallDialogsTest, MotionTrackLevelFollowsTheSlider)
{
    CMotionTrackDlg dialog;
    EXPECT_EQ(dialog.GetSensitivity(), 50);
    struct Step {
        int position;
        const char* label;
    };
    // Each boundary is checked from both sides going down, then position 30 checks a move back up.
    const Step steps[] = {
        {55, "Sensitivity: Very High"}, {46, "Sensitivity: Very High"}, {45, "Sensitivity: High"},
        {36, "Sensitivity: High"},      {35, "Sensitivity: Medium"},    {26, "Sensitivity: Medium"},
        {25, "Sensitivity: Low"},       {16, "Sensitivity: Low"},       {15, "Sensitivity: Very Low"},
        {5, "Sensitivity: Very Low"},   {30, "Sensitivity: Medium"},
    };
    DialogRun run;
    const INT_PTR result = run.Run(dialog, [&](HWND window) {
        HWND slider = GetDlgItem(window, CMotionTrackDlg::kSliderId);
        EXPECT_EQ(Title(window), "Visual Tracking Settings");
        EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), 5);
        EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 55);
        // Sensitivity 50: the slider at 10, the lowest level.
        EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 10);
        EXPECT_EQ(ItemText(window, CMotionTrackDlg::kLabelId), "Sensitivity: Very Low");
        LookAt(window, "motion_track_dialog");
        for (const Step& step : steps) {
            // TBM_SETPOS moves the thumb without notifying the parent, so the WM_HSCROLL the
            // slider would send is posted by hand.
            SendMessageA(slider, TBM_SETPOS, TRUE, step.position);
            SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, step.position),
                         reinterpret_cast<LPARAM>(slider));
            EXPECT_EQ(ItemText(window, CMotionTrackDlg::kLabelId), step.label) << step.position;
            EXPECT_EQ(dialog.GetSensitivity(), 60 - step.position);
        }
        // TB_ENDTRACK carries 0 as its position, yet the result below is 55. So the dialog reads
        // the slider's own position, not the number in the message.
        SendMessageA(slider, TBM_SETPOS, TRUE, 55);
        SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider));
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(result, IDOK);
    // 60 - 55 = 5.
    EXPECT_EQ(dialog.GetSensitivity(), 5);
    EXPECT_EQ(dialog.GetSliderPos(), 55);
    EXPECT_EQ(dialog.GetLabel(), "Sensitivity: Very High");

    // The feed's sensitivity goes in as the slider's position 60 - sensitivity.
    CMotionTrackDlg again;
    // Sensitivity 35 places the slider at 60 - 35 = 25, which is in the Low band.
    again.SetSensitivity(35);
    std::string label;
    run.Run(again, [&](HWND window) {
        EXPECT_EQ(SendMessageA(GetDlgItem(window, CMotionTrackDlg::kSliderId), TBM_GETPOS, 0, 0), 25);
        label = ItemText(window, CMotionTrackDlg::kLabelId);
    });
    EXPECT_EQ(label, "Sensitivity: Low");
}

class AboutDialogTest : public SmallDialogsTest {
protected:
    // The branding file sits in the Windows folder; the first character of kOemCompanyFile is
    // dropped before it is joined under that folder.
    void SetUp() override
    {
        SmallDialogsTest::SetUp();
        char folder[MAX_PATH + 1] = {};
        ASSERT_GT(GetWindowsDirectoryA(folder, sizeof(folder)), 0u);
        m_companyFile = std::filesystem::path(folder) / std::string(kOemCompanyFile).substr(1);
    }
    void TearDown() override
    {
        // Removing the file keeps a branding written by one case or test from reaching the next.
        std::filesystem::remove(m_companyFile);
        SmallDialogsTest::TearDown();
    }
    // Null removes the file. Otherwise the name is written exactly, with no line end, replacing
    // any earlier content.
    void Brand(const char* company)
    {
        if (company == nullptr) {
            std::filesystem::remove(m_companyFile);
            return;
        }
        std::ofstream out(m_companyFile, std::ios::binary | std::ios::trunc);
        out << company;
    }
    std::filesystem::path m_companyFile;
};

TEST_F(AboutDialogTest, MakerLineOnlyUnderTheMakersOwnBranding)
{
    const struct {
        const char* company; // null: no branding file
        bool makerLineShown;
    } cases[] = {{nullptr, false}, {"Korvane Inc.", true}, {"Other Company", false}, {"Korvane Inc", false}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.company ? c.company : "(no branding)");
        Brand(c.company);
        CAboutDlg dialog;
        DialogRun run;
        std::string title;
        bool shown = true;
        HWND maker = nullptr;
        const INT_PTR result = run.Run(dialog, [&](HWND window) {
            title = Title(window);
            maker = GetDlgItem(window, CAboutDlg::kMakerLineId);
            // The style is read during drive, before the OK click ends the dialog.
            shown = HasVisibleStyle(maker);
            if (first) {
                LookAt(window, "about_dialog");
                first = false;
            }
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(title, "About Reelo Player");
        EXPECT_EQ(shown, c.makerLineShown);
    }
}

TEST_F(SmallDialogsTest, HelpKeyDoesNothingInAnyOfThem)
{
    CAboutDlg about;
    CAudioAlignmentDlg alignment;
    CFPSDlg fps;
    CMotionTrackDlg motion;
    // Each dialog must treat WM_HELP as handled (TRUE) without raising a box or closing itself.
    for (CDialog* dialog : std::vector<CDialog*>{&about, &alignment, &fps, &motion}) {
        DialogRun run;
        LRESULT answer = 0;
        const INT_PTR result = run.Run(*dialog, [&](HWND window) {
            HELPINFO info{};
            info.cbSize = sizeof(info);
            answer = SendMessageA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        });
        EXPECT_EQ(answer, TRUE) << dialog->GetTemplateId();
        EXPECT_EQ(result, IDCANCEL) << dialog->GetTemplateId(); // still open: only the test closed it
        EXPECT_TRUE(run.boxes.empty());
    }
}

TEST_F(SmallDialogsTest, TextsComeFromTheLanguageModule)
{
    const std::filesystem::path folder = reelo::test::UniqueScratchSubfolder("dialog-texts-");
    std::string image;
    // A string table in code page 1252 holding the check entry and the translated texts the
    // dialogs use; it is written out as Language.dll for the loader to find.
    ASSERT_TRUE(language_module_detail::BuildStringTable({{kLanguageModuleCheckTextId, "Check"},
                                                          {10003, "Gut"},
                                                          {10006, "Info"},
                                                          {10014, "Abbruch"},
                                                          {10406, "Hoch"},
                                                          {10711, "Bilder pro Sekunde?"},
                                                          {10712, "Bildrate"},
                                                          {11353, "Empfindlichkeit"},
                                                          {11379, "Verfolgung"}},
                                                         1252, image));
    {
        // The inner scope closes the file, so it is complete before LoadLanguageModule reads it.
        std::ofstream out(folder / "Language.dll", std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    language_module_detail::SetModuleFolderForTesting(CString(folder.string().c_str()));
    // Unloads first, so a module loaded earlier does not stay in use.
    UnloadLanguageModule();
    ASSERT_TRUE(LoadLanguageModule());

    struct Seen {
        std::string title, ok, cancel, text;
    };
    // A textId of 0 means there is no extra control to read.
    auto look = [](CDialog& dialog, int textId) {
        Seen seen;
        DialogRun run;
        run.Run(dialog, [&](HWND window) {
            seen.title = Title(window);
            seen.ok = ItemText(window, IDOK);
            seen.cancel = ItemText(window, IDCANCEL);
            seen.text = textId != 0 ? ItemText(window, textId) : std::string();
        });
        return seen;
    };
    CAboutDlg about;
    // Only the word before the product name is translated; "Reelo Player" stays as it is.
    EXPECT_EQ(look(about, 0).title, "Info Reelo Player");
    CFPSDlg fps;
    const Seen fpsSeen = look(fps, CFPSDlg::kPromptId);
    EXPECT_EQ(fpsSeen.title, "Bildrate");
    EXPECT_EQ(fpsSeen.ok, "Gut");
    EXPECT_EQ(fpsSeen.cancel, "Abbruch");
    EXPECT_EQ(fpsSeen.text, "Bilder pro Sekunde?");
    CMotionTrackDlg motion;
    // Slider 60 - 20 = 40 falls in the 36..45 band, so the label joins the translated
    // "Empfindlichkeit" and "Hoch" with ": ".
    motion.SetSensitivity(20); // slider at 40: "High"
    const Seen motionSeen = look(motion, CMotionTrackDlg::kLabelId);
    EXPECT_EQ(motionSeen.title, "Verfolgung");
    EXPECT_EQ(motionSeen.ok, "Gut");
    EXPECT_EQ(motionSeen.text, "Empfindlichkeit: Hoch");

    // Restores the default folder and no module, so later tests get the built-in English texts.
    UnloadLanguageModule();
    language_module_detail::SetModuleFolderForTesting(CString());
}

TEST_F(SmallDialogsTest, AllButTheAlignmentDialogAreMirroredRightToLeft)
{
    language_module_detail::SetLanguageIdForTesting(0x040D);
    // The test language id must give right-to-left layout; otherwise the checks below would prove
    // nothing.
    ASSERT_TRUE(IsRightToLeft());
    CAboutDlg about;
    CAudioAlignmentDlg alignment;
    CFPSDlg fps;
    CMotionTrackDlg motion;
    const struct {
        CDialog* dialog;
        bool mirrored;
    } cases[] = {{&about, true}, {&alignment, false}, {&fps, true}, {&motion, true}};
    for (const auto& c : cases) {
        DWORD exStyle = 0;
        DialogRun run;
        run.Run(*c.dialog,
                [&](HWND window) { exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)); });
        EXPECT_EQ((exStyle & WS_EX_LAYOUTRTL) != 0, c.mirrored) << c.dialog->GetTemplateId();
    }
    // Resets the language id so later tests lay out left to right.
    language_module_detail::ResetLanguageIdForTesting();
}

} // namespace
