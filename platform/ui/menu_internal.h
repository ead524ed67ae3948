// The Qt side of menus, for the window layer and for tests.
#pragma once

#include "platform/ui/menu.h"

#include <functional>

class QMenuBar;

namespace platform::ui {

// Where a window's menu bar goes. The window layer installs a presenter that puts the bar in a
// strip above the client area (the client rectangle, child positions and painting start under it;
// the window rectangle holds both); without one the bar is laid over the top of the window. The
// presenter gets a new bar once it holds its items, and null to take a bar away.
using MenuBarPresenter = std::function<void(HWND window, QMenuBar* bar)>;
void SetMenuBarPresenter(MenuBarPresenter presenter);

// The Qt menu bar standing for a window's menu (GUI thread; null without a menu).
QMenuBar* MenuBarOf(HWND window);

// Destroys the window's copy of the system menu (GetSystemMenu), as the window goes (GUI thread).
void ForgetSystemMenu(HWND window);

} // namespace platform::ui
