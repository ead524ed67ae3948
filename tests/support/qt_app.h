// The Qt application object for tests that draw text or use windows: created on first use on the
// calling thread (the test main thread) and kept for the rest of the process. Tests run headless
// (QT_QPA_PLATFORM=offscreen, set by the test main).
#pragma once

class QApplication;

namespace reelo::test {

QApplication& EnsureQtApp();

} // namespace reelo::test
