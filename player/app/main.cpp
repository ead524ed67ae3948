// reelo-player [paths...]: every argument is a footage file or a folder to open.
//
// REELO_PLAYER_SCREENSHOT=<file.png> makes a demonstration run: the feeds play, the window's
// picture is saved after a few seconds of playing, and the player closes.
// REELO_PLAYER_PLAY=1 plays the feeds opened at start at once (they open paused otherwise).
// REELO_PLAYER_STATUS_FILE=<file> keeps the feeds' status lines in that file while they change.
#include "platform/ui/gui_application.h"
#include "player/app/footage_paths.h"
#include "player/app/player_app.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    platform::ui::GuiApplication gui(argc, argv);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    CPlayerApp app;
    app.SetCommandLine(FormCommandLine(arguments));
    if (const char* screenshot = std::getenv("REELO_PLAYER_SCREENSHOT"); screenshot && *screenshot) {
        app.SetDemonstration(screenshot, 3000);
    }
    if (const char* play = std::getenv("REELO_PLAYER_PLAY"); play && std::string(play) == "1") {
        app.SetPlayAtStart(true);
    }
    if (const char* status = std::getenv("REELO_PLAYER_STATUS_FILE"); status && *status) {
        app.SetStatusFile(status);
    }
    return app.RunApplication();
}
