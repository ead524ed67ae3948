/*
 * Turns SIGTERM, SIGINT and SIGHUP into a posted window message through a self-pipe. The handler
 * only writes a byte; a QSocketNotifier on the read end, in the application object's thread,
 * drains the pipe and posts the current message to the current window. The pipe and notifier are
 * made on the first call with a window and kept; later calls only change the target, and a null
 * window restores default handling.
 */
#include "platform/ui/termination_request.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform::ui {

namespace {

// The signal handler only writes a byte into this pipe; the GUI thread reads it.
int g_pipe[2] = {-1, -1};
QSocketNotifier* g_notifier = nullptr;
std::atomic<HWND> g_window{nullptr};
std::atomic<UINT> g_message{0};

void OnSignal(int)
{
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking the handler;
    // bytes still unread trigger the post anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

void SetHandlers(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

void PostMessageOnTerminationRequest(HWND window, UINT message)
{
    g_window = window;
    g_message = message;
    if (!window) {
        SetHandlers(SIG_DFL);
        return;
    }
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(g_notifier, &QSocketNotifier::activated, [] {
            char bytes[16];
            // Draining everything means several signals arriving before the notifier runs post one
            // message.
            while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
            }
            if (HWND target = g_window.load()) {
                PostMessageA(target, g_message.load(), 0, 0);
            }
        });
    }
    SetHandlers(OnSignal);
}

} // namespace platform::ui
