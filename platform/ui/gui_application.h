// The process's GUI application object, for programs outside the platform layer.
//
// It is made on the thread that is to be the GUI thread, before the first window, and kept as long
// as windows exist; a process has one at a time. Without a display, set QT_QPA_PLATFORM=offscreen
// before making it.
#pragma once

#include <memory>

namespace platform::ui {

class GuiApplication {
public:
    // argc and argv are the program's (they must outlive the object); toolkit options are taken
    // out of them.
    GuiApplication(int& argc, char** argv);
    ~GuiApplication();
    GuiApplication(const GuiApplication&) = delete;
    GuiApplication& operator=(const GuiApplication&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::ui
