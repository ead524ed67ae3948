// The dialog font: the Windows dialog faces map to an installed font of close widths, and a dialog
// laid out in pixels for them shows every text whole.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/modal_responder.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_text_fit.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each case pairs the set of installed families with the family ChooseDialogFamily must return, so
// the first two rows show the order of preference: Liberation Sans comes before DejaVu Sans
// Condensed, which comes before DejaVu Sans. An empty set yields an empty string.
TEST(DialogFont, FirstInstalledSubstituteWins)
{
    const struct {
        std::set<std::string> installed;
        const char* chosen;
    } cases[] = {
        {{"Liberation Sans", "DejaVu Sans Condensed", "DejaVu Sans"}, "Liberation Sans"},
        {{"DejaVu Sans Condensed", "DejaVu Sans"}, "DejaVu Sans Condensed"},
        {{"DejaVu Sans"}, "DejaVu Sans"},
        {{"Liberation Sans"}, "Liberation Sans"},
        {{}, ""}, // the caller takes the system's font
    };
    for (const auto& c : cases) {
        // The predicate answers from the case's own set and not from the font database. It
        // compares the exact std::string, so a family counts as installed only when its spelling
        // matches.
        const QString chosen = platform::gdi::detail::ChooseDialogFamily(
            [&](const QString& family) { return c.installed.count(family.toStdString()) != 0; });
        EXPECT_EQ(chosen.toStdString(), c.chosen);
    }
}

// Builds a zeroed LOGFONTA and sets only the height, the weight and the face. In GDI a negative
// lfHeight asks for the character height rather than the cell height, so the default of -11 asks
// for 11-pixel characters.
QFont FontOfFace(const char* face, LONG height = -11)
{
    LOGFONTA log{};
    log.lfHeight = height;
    log.lfWeight = FW_NORMAL;
    // strncpy stops at LF_FACESIZE - 1 characters, and the zero-initialised struct keeps the last
    // byte zero, so a long face name is cut short but stays terminated.
    std::strncpy(log.lfFaceName, face, LF_FACESIZE - 1);
    return platform::gdi::detail::MakeFont(log);
}

TEST(DialogFont, DialogFacesMapToTheSubstituteAndOtherFacesStayAsTheyWere)
{
    // QFontDatabase needs a Qt application, so one must exist before any family is looked up.
    reelo::test::EnsureQtApp();
    // This time the real font database answers, so the expected family depends on the machine. The
    // assertion stops the test when none of the substitutes is present.
    const std::string dialogFamily = platform::gdi::detail::ChooseDialogFamily([](const QString& family) {
                                         return QFontDatabase::hasFamily(family);
                                     }).toStdString();
    ASSERT_FALSE(dialogFamily.empty()) << "none of the dialog font's substitutes is installed";
    // The lowercase "tahoma" expects the face lookup to ignore letter case.
    for (const char* face :
         {"Tahoma", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "tahoma"}) {
        EXPECT_EQ(FontOfFace(face).family().toStdString(), dialogFamily) << face;
    }
    EXPECT_EQ(platform::gdi::detail::DialogFont().family().toStdString(), dialogFamily);
    // An 11-pixel size matches the -11 height that FontOfFace uses by default.
    EXPECT_EQ(platform::gdi::detail::DialogFont().pixelSize(), 11);
    // The monospace and Verdana mappings are checked only where their target family is installed,
    // so a machine without them still passes.
    if (QFontDatabase::hasFamily("DejaVu Sans Mono")) {
        EXPECT_EQ(FontOfFace("Courier New").family().toStdString(), "DejaVu Sans Mono");
        EXPECT_EQ(FontOfFace("Lucida Console").family().toStdString(), "DejaVu Sans Mono");
    }
    if (QFontDatabase::hasFamily("DejaVu Sans")) {
        EXPECT_EQ(FontOfFace("Verdana").family().toStdString(), "DejaVu Sans");
    }
}

// Dialog layouts count on the dialog font's average letter width: a to z and A to Z at 8 points
// measure 6 pixels on average (rounded), the dialog base unit of both original dialog faces.
TEST(DialogFont, AverageLetterWidthIsTheOriginalDialogBaseUnit)
{
    reelo::test::EnsureQtApp();
    // The width figures below hold only for these two faces, so the test skips rather than fails
    // without them.
    if (!QFontDatabase::hasFamily("Liberation Sans") && !QFontDatabase::hasFamily("DejaVu Sans Condensed")) {
        GTEST_SKIP() << "neither Liberation Sans nor DejaVu Sans Condensed is installed (scripts/setup-deps)";
    }
    const QFontMetrics metrics(platform::gdi::detail::DialogFont());
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // Adding 26, half of 52, before the integer division rounds to the nearest pixel. Any total
    // from 286 to 337 passes: for example 312 gives (312 + 26) / 52 = 6, while 338 would give 7.
    EXPECT_EQ((letters + 26) / 52, 6) << letters << " pixels for 52 letters";
    EXPECT_LE(metrics.height(), 14);
}

TEST(DialogFont, DialogTextsFitTheControlsTheyWereLaidOutFor)
{
    reelo::test::EnsureQtApp();
    if (!QFontDatabase::hasFamily("Liberation Sans") && !QFontDatabase::hasFamily("DejaVu Sans Condensed")) {
        GTEST_SKIP() << "neither Liberation Sans nor DejaVu Sans Condensed is installed (scripts/setup-deps)";
    }
    // Controls sized as an 8-point dialog gives them: a check box of 140 pixels, buttons of 75, a
    // label of two lines, radio buttons and a group box.
    platform::ui::DialogTemplate t;
    t.caption = "Export Settings";
    // The template's rectangles below are left, top, right, bottom in pixels. The check box spans
    // 310 to 450, which is 140 pixels, and each button spans 75.
    t.cx = 460;
    t.cy = 200;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // There are eight items here, and the test expects exactly eight measured texts.
    t.items = {
        {WC_BUTTONA, "Output", 1044, child | BS_GROUPBOX, 0, {8, 4, 452, 150}},
        {WC_BUTTONA, "Burn in on-screen text", 1119, child | BS_AUTOCHECKBOX, 0, {310, 58, 450, 80}},
        {WC_BUTTONA, "AND - Match All Selected", 1090, child | BS_AUTORADIOBUTTON, 0, {20, 28, 175, 46}},
        {WC_BUTTONA, "OR - Match Any Selected", 1091, child | BS_AUTORADIOBUTTON, 0, {180, 28, 335, 46}},
        {WC_STATICA,
         "Please enter the frames per second used during the recording process of this movie file.",
         1026,
         child | SS_LEFT,
         0,
         {20, 90, 296, 120}},
        {WC_STATICA, "Sensitivity: Very High", 1051, child | SS_LEFTNOWORDWRAP, 0, {20, 124, 140, 140}},
        {WC_BUTTONA, "OK", IDOK, child | BS_DEFPUSHBUTTON, 0, {296, 166, 371, 189}},
        {WC_BUTTONA, "&Cancel", IDCANCEL, child, 0, {377, 166, 452, 189}},
    };
    CDialog dialog;
    dialog.SetTemplate(t);
    std::string family, cutOff;
    size_t measured = 0;
    // While DoModal runs, the responder takes the user's place. It shows the window so the
    // controls are laid out, records the font family of the check box (1119), and measures every
    // control text. The IDCANCEL it returns becomes DoModal's result.
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        ShowWindow(request.window, SW_SHOW);
        family = reelo::test::WindowFontFamily(GetDlgItem(request.window, 1119));
        const auto rooms = reelo::test::MeasureControlTexts(request.window);
        measured = rooms.size();
        cutOff = reelo::test::DescribeCutOffTexts(rooms);
        return IDCANCEL;
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The responder captures this test's locals by reference, so it must be cleared before they go
    // out of scope and before another test opens a dialog.
    platform::ui::SetModalResponder({});
    EXPECT_EQ(family, platform::gdi::detail::DialogFont().family().toStdString());
    EXPECT_EQ(measured, 8u);
    // An empty description means that no text was cut off.
    EXPECT_EQ(cutOff, "");
}

} // namespace
