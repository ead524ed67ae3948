#include "tests/support/qt_app.h"

#include <QApplication>

#include <cstdlib>

namespace reelo::test {

QApplication& EnsureQtApp()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "reelo-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives to the end of the process
    return *app;
}

} // namespace reelo::test

// fontconfig keeps a few blocks of its configuration to the end of the process, whatever Qt does;
// the leak checker of the sanitizer build is told to ignore them (it asks for this list itself).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
