/*
 * Checks that SaveFrameSnapshot saves a decoded channel picture in the format chosen by the file
 * name. It builds H.264 fixture footage, opens it through the reader factory and decodes frame 1
 * of channel 0. It then installs the still writers and answers the save dialog with scripted
 * paths. It also checks that a cancelled dialog and a channel without a picture both fail, and it
 * resets the writers at the end.
 */
#include "player/export/still_image.h"

#include <gtest/gtest.h>

#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_export_files.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_save_operator.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <QImage>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::ReadWholeFile;
using reelo::test::SaveDialogOperator;

TEST(StillSnapshot, SavesTheChannelsPictureAsBmpOrJpegByTheName)
{
    reelo::test::EnsureQtApp();
    if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::H264)) {
        GTEST_SKIP() << "no H.264 encoder for the fixture frames";
    }
    const auto fixture = reelo::test::MakeMlhfFootage(reelo::test::FixturePath("snapshot.mjp"),
                                                      reelo::test::H264FootageOptions(3, 320, 240));
    ASSERT_TRUE(fixture.ok);
    std::unique_ptr<CVideoSource> source(CreateFootageReader(DetectFootageFileType(fixture.path.c_str())));
    ASSERT_NE(source, nullptr);
    source->SetNoWindowMode(TRUE);
    ASSERT_TRUE(source->Open(fixture.path.c_str()));
    // Frame 1 is chosen before decoding, so the channel holds a picture to save.
    source->GetChannelState(0)->currentFrame = 1;
    source->DecodeCurrentFrame(0);
    {
        const BITMAPINFOHEADER* header = nullptr;
        // Confirms a picture exists first, so the save cases below test saving, not decoding.
        ASSERT_NE(source->GetChannelDecoder(0)->GetSourceFrame(&header, 1), nullptr) << "no picture decoded";
    }
    InstallStillWriters();

    struct Case {
        const char* name;
        bool jpeg;
    };
    // The cases show that .jpg is matched without regard to case, while .jpeg is saved as BMP.
    const Case cases[] = {{"a.bmp", false}, {"b.JPG", true}, {"c.jpg", true}, {"d.jpeg", false}};
    const std::string folder = reelo::test::FreshScratchSubfolder("snapshot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        SaveDialogOperator person(path);
        // The filter offers only BMP, yet the typed name still decides the format.
        EXPECT_TRUE(SaveFrameSnapshot(source.get(), "BMP (*.bmp)|*.bmp|", FALSE, 0, "bmp", FALSE));
        EXPECT_TRUE(person.boxes.empty());
        const std::vector<BYTE> file = ReadWholeFile(path);
        ASSERT_GT(file.size(), 100u);
        if (c.jpeg) {
            EXPECT_EQ(file[0], 0xFF);
            EXPECT_EQ(file[1], 0xD8);
        } else {
            EXPECT_EQ(file[0], 'B');
            EXPECT_EQ(file[1], 'M');
        }
        QImage image;
        // Qt detects the format from the bytes; 320x240 is the fixture's frame size.
        ASSERT_TRUE(image.loadFromData(file.data(), static_cast<int>(file.size())));
        EXPECT_EQ(image.width(), 320);
        EXPECT_EQ(image.height(), 240);
    }
    {
        // Cancelling the dialog saves nothing and says nothing.
        SaveDialogOperator person("");
        EXPECT_FALSE(SaveFrameSnapshot(source.get(), "BMP (*.bmp)|*.bmp|", FALSE, 0, "bmp", FALSE));
        EXPECT_TRUE(person.boxes.empty());
    }
    {
        // A channel without a picture: the one failure message.
        SaveDialogOperator person(folder + "/none.bmp");
        // Channel 7 has no picture, so the save fails with the single Save Error box.
        EXPECT_FALSE(SaveFrameSnapshot(source.get(), "BMP (*.bmp)|*.bmp|", FALSE, 7, "bmp", FALSE));
        EXPECT_EQ(person.BoxTexts(), std::vector<std::string>{"Save Error"});
    }
    SetFrameStillWriters(FrameStillWriters{});
}

} // namespace
