#include "platform/reset_for_tests.h"

#include "platform/ddraw/ddraw.h"
#include "platform/dsound/dsound.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "tests/support/fake_message_queue.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

DWORD WINAPI ReturnSeven(LPVOID)
{
    return 7;
}

std::shared_ptr<platform::gdi::ImageSurface> g_resetTestSurface;

} // namespace

// What a test may change in the platform layer is as a fresh process has it after the reset; the
// window layer keeps its own hooks.
TEST(PlatformResetForTests, PutsTheLayersSettingsBack)
{
    reelo::test::EnsureQtApp();
    platform::ui::PumpPendingMessages(); // sets the window layer up
    // A message wait on the GUI thread just after a pass over Qt's events has the layer's hook start
    // its pulse thread, and the next wait ends when the pulse comes; replacing the hook below must
    // not end the hook under that thread (it used to hang here, in the hook's destructor).
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT), WAIT_OBJECT_0);
    platform::ui::PumpPendingMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
    const HWND fakeWindow = reinterpret_cast<HWND>(0x1000);

    platform::ui::SetModalResponder([](const platform::ui::ModalRequest&) { return IDOK; });
    platform::ddraw::SetDirectDrawAvailable(false);
    platform::dsound::SetDeviceAvailable(false);
    platform::win32::SetThreadCreationFailure(ERROR_NOT_ENOUGH_MEMORY);
    auto fakeQueue = std::make_shared<reelo::test::FakeMessageQueue>(GetCurrentThreadId());
    platform::win32::SetMessageWaitHook(fakeQueue);
    g_resetTestSurface = std::make_shared<platform::gdi::ImageSurface>();
    g_resetTestSurface->image = QImage(8, 8, QImage::Format_RGB32);
    platform::gdi::WindowSurfaceHooks hooks;
    hooks.GetWindowSurface = [](HWND hwnd) {
        return hwnd == reinterpret_cast<HWND>(0x1000) ? g_resetTestSurface : nullptr;
    };
    platform::gdi::SetWindowSurfaceHooks(hooks);
    HDC fakeDc = GetDC(fakeWindow);
    ASSERT_NE(fakeDc, nullptr);
    ReleaseDC(fakeWindow, fakeDc);

    platform::ResetForTests();

    EXPECT_FALSE(platform::ui::SetModalResponder({})) << "no responder";
    LPVOID object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    static_cast<IDirectDraw7*>(object)->Release();
    LPDIRECTSOUND sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK) << "the sound device is back";
    sound->Release();
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr) << "threads can be created";
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    std::shared_ptr<platform::win32::MessageWaitHook> waitHook = platform::win32::GetMessageWaitHook();
    EXPECT_NE(waitHook, nullptr) << "the window layer's hook is back";
    EXPECT_NE(waitHook, fakeQueue);
    EXPECT_EQ(GetDC(fakeWindow), nullptr) << "window DCs come from the window layer again";
    g_resetTestSurface.reset();
}
