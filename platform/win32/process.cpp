/*
 * Starts a child process straight from a split command line and reports its end through a waitable
 * handle. CreateProcessA splits the command line, maps the program's path to a native one, puts
 * that native path in argv[0] and starts the child with posix_spawn. A detached thread then waits
 * for the child and ends the shared ProcessObject with the exit code. GetExitCodeProcess reads
 * that code back from the object its handle refers to.
 */
#include "platform/win32/process.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"
#include "platform/win32/waitable_object.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

// Handed to posix_spawn, so the child gets this process's current environment.
extern char** environ;

namespace platform::win32 {
namespace {

// A child process. It becomes signalled when the child has ended and been reaped.
class ProcessObject : public EndingObject {
public:
    KernelObjectKind GetKind() const override { return KernelObjectKind::Process; }
};

// A normal exit gives its status. A signal gives 128 plus its number, so SIGKILL (9) gives 137.
// Any other status gives 1.
DWORD ExitCodeFromStatus(int status)
{
    if (WIFEXITED(status)) {
        return static_cast<DWORD>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    return 1;
}

} // namespace

std::vector<std::string> SplitCommandLine(const char* text)
{
    std::vector<std::string> arguments;
    if (text == nullptr) {
        return arguments;
    }
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        std::string argument;
        bool quoted = false;
        // Inside quotes white space belongs to the argument; outside it ends the argument.
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'))) {
            // A run of backslashes counts only when a quote follows. For a\\\"b the three
            // backslashes give one backslash and a literal quote, so the argument is a\"b.
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') {
                    ++slashes;
                    ++p;
                }
                // With an even count, such as two, one backslash is kept and the quote is left for
                // the next pass to toggle grouping.
                if (*p == '"') {
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument.push_back('"');
                        ++p;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (*p == '"') {
                // Only inside quotes does "" give a literal quote; outside, the first quote opens
                // a group and the second is then read inside it.
                if (quoted && p[1] == '"') {
                    argument.push_back('"');
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                argument.push_back(*p++);
            }
        }
        // The argument is pushed even when empty, so a lone "" on the command line yields an empty
        // argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace platform::win32

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation)
{
    using namespace platform::win32;
    if (lpProcessInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> arguments = SplitCommandLine(lpCommandLine);
    const char* name = lpApplicationName;
    if (name == nullptr || name[0] == '\0') {
        if (arguments.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        // The first argument names the program when no application name is given.
        name = arguments.front().c_str();
    }
    // An empty result means the path could not be mapped.
    std::string program = ToNativePath(name);
    if (program.empty()) {
        return FALSE; // ToNativePath set the last error
    }
    if (arguments.empty()) {
        arguments.push_back(program);
    } else {
        // argv[0] becomes the native path, whatever the command line spelled.
        arguments.front() = program;
    }
    // The pointers point into arguments, which must not change until posix_spawn has copied them.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns an errno value instead of setting errno. The program is the mapped path
    // as given, with no search of PATH.
    const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        SetLastError(Win32ErrorFromErrno(error));
        return FALSE;
    }
    auto object = std::make_shared<ProcessObject>();
    // The child is reaped by a thread of its own, which ends the process object; the object lives
    // on through the thread's reference even when every handle is closed first.
    std::thread([object, child] {
        int status = 0;
        pid_t reaped;
        // A wait cut short by a signal is retried, so the child is always reaped.
        do {
            reaped = waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        // When waitpid fails for any other reason, the exit code is 1.
        object->End(reaped == child ? ExitCodeFromStatus(status) : 1);
    }).detach();
    lpProcessInformation->hProcess = RegisterHandle(object);
    lpProcessInformation->hThread = nullptr;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(child);
    lpProcessInformation->dwThreadId = 0;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    using namespace platform::win32;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = LookupHandleAs<ProcessObject>(hProcess);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *lpExitCode = object->m_exitCode;
    return TRUE;
}
