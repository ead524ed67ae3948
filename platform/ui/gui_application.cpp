/*
 * Owns the process's QApplication, built from argc and argv inside a private State and destroyed
 * with this object.
 */
#include "platform/ui/gui_application.h"

#include <QApplication>

namespace platform::ui {

struct GuiApplication::State {
    State(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
};

GuiApplication::GuiApplication(int& argc, char** argv) : m_state(std::make_unique<State>(argc, argv)) {}

GuiApplication::~GuiApplication() = default;

} // namespace platform::ui
