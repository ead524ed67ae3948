// The Choose Codec dialog as the operator sees it: every codec name the list offers, and every label
// and button text, fits its control in the dialog font.
#include "player/export/choose_codec_dlg.h"

#include "platform/ui/modal_responder.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ui::ModalRequest;

TEST(ChooseCodecDialog, EveryCodecNameAndLabelFitsItsControl)
{
    reelo::test::EnsureQtApp();
    OfferedCodecs offered;
    GetOfferedVideoCodecs(offered);
    if (offered.names.GetSize() == 0) {
        GTEST_SKIP() << "no codec of the table is installed";
    }
    // The longest name chosen, so that it is the one the closed list shows.
    INT_PTR longest = 0;
    for (INT_PTR i = 1; i < offered.names.GetSize(); ++i) {
        if (offered.names[i].GetLength() > offered.names[longest].GetLength()) {
            longest = i;
        }
    }
    SaveCodecChoice(offered.names[longest], offered.handlers[longest], 100,
                    offered.qualityFlags[longest] != 0);
    std::string cutOff = "not measured";
    std::string family;
    size_t measured = 0;
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        if (request.kind != ModalRequest::Kind::Dialog) {
            return IDOK;
        }
        ShowWindow(request.window, SW_SHOW);
        reelo::test::SaveWindowScreenshot(request.window, "choose_codec");
        const auto rooms = reelo::test::MeasureControlTexts(request.window);
        measured = rooms.size();
        cutOff = reelo::test::DescribeCutOffTexts(rooms);
        family = reelo::test::WindowFontFamily(request.window);
        return IDCANCEL;
    });
    CChooseCodecDlg dialog;
    dialog.DoModal();
    platform::ui::SetModalResponder({});
    EXPECT_STREQ(dialog.GetSelectedName().GetString(), offered.names[longest].GetString());
    // The group, the two labels, the codec list and the four buttons at least.
    EXPECT_GE(measured, 7u);
    EXPECT_EQ(cutOff, "") << "in " << family;
}

} // namespace
