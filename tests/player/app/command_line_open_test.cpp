// The paths of the player's command line as the operator meets them at start-up: the window opens
// the footage among them, and names every other path with the reason it does not open, in the
// order of the command line.
#include "player/app/footage_paths.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"

#include "platform/ui/modal_responder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::ui::ModalRequest;

class CommandLineOpenTest : public reelo::test::PlayerWindowTest {
protected:
    CommandLineOpenTest() : PlayerWindowTest(true, "command-line-open") {}

    // A new window started on the command line of these arguments; the message boxes it showed.
    std::vector<ModalRequest> StartWith(const std::vector<std::string>& arguments)
    {
        std::vector<ModalRequest> boxes;
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            boxes.push_back(request);
            return IDOK;
        });
        m_dialog = std::make_unique<CPlayerDlg>();
        m_dialog->SetCommandLine(FormCommandLine(arguments));
        EXPECT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
        platform::ui::SetModalResponder({});
        return boxes;
    }
};

// Start-up on a command line of footage, files that are not footage (whatever their names), paths
// that do not exist (with a footage name or not, absolute or relative, file or folder): the footage
// opens, and every other path gets one message naming it with its reason, in command-line order.
TEST_F(CommandLineOpenTest, EveryPathThatDoesNotOpenIsNamedInCommandLineOrder)
{
    const std::string footage =
        reelo::test::MakeMlhfFiles(m_folder, "feed", 1, reelo::test::SmallH264Footage(10)).front();
    const std::string notes = m_folder + "/notes.txt";
    std::ofstream(notes) << "not footage\n";
    const std::string picture = m_folder + "/picture.png";
    std::ofstream(picture, std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
    const std::string fake = m_folder + "/fake.mjp";
    std::ofstream(fake) << "text named as footage\n";
    const std::string missing = m_folder + "/missing.mjp";
    const std::string missingText = m_folder + "/missing.txt";
    const std::string noFolder = m_folder + "/no such folder";
    const std::string relative = "no-such-relative-clip.mjp";

    const std::vector<ModalRequest> boxes =
        StartWith({notes, missing, picture, footage, fake, missingText, noFolder, relative});
    EXPECT_EQ(m_dialog->GetFeedCount(), 1) << "the footage among them opens";

    const std::string notFootage = "The file is not footage of a known type.";
    const std::string notFound = "The file does not exist.";
    const struct {
        std::string path;
        std::string reason;
    } expected[] = {
        {notes, notFootage},     {missing, notFound},  {picture, notFootage}, {fake, notFootage},
        {missingText, notFound}, {noFolder, notFound}, {relative, notFound},
    };
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, "Unable to open the file " + expected[i].path + ".\n" + expected[i].reason)
            << "message " << i;
        EXPECT_EQ(boxes[i].caption, "Error");
        EXPECT_NE(boxes[i].type & MB_ICONWARNING, 0u);
    }
    WaitReady();
}

} // namespace
