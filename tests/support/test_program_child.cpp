/*
 * Starts this test program again as a child that runs one named test, and talks with it over
 * pipes. The constructor spawns the program found through /proc/self/exe, with a gtest filter and
 * a marker variable. ReadMore and ReadLineStartingWith collect the child's output into a buffer
 * and scan it line by line, WriteLine feeds the child's input, and Finish closes that input,
 * drains the output and reaps the child. The free functions are the child's side: it checks the
 * marker, answers on its standard output and reads the parent's lines from its standard input.
 */
#include "tests/support/test_program_child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace reelo::test {
namespace {

constexpr char kChildVariable[] = "REELO_TEST_PROGRAM_CHILD";

std::string OwnProgram()
{
    char self[4096] = {};
    // readlink adds no terminating null, so the string is built from the returned length. A
    // failure gives an empty path, and the constructor then starts nothing.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0 rather than a negative count, because poll waits forever on a
    // negative timeout but returns at once on 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

TestProgramChild::TestProgramChild(const std::string& testName)
{
    const std::string program = OwnProgram();
    if (program.empty()) {
        return;
    }
    // Both ends here are closed in other children: those started meanwhile by other threads keep
    // none of them open.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the read end of the input pipe becomes standard input and the write end of the
    // output pipe becomes standard output. Descriptors made by dup2 do not carry close-on-exec, so
    // only these two survive the exec.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

    std::vector<std::string> arguments = {program, "--gtest_filter=" + testName,
                                          "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string marker = std::string(kChildVariable) + "=1";
    std::vector<char*> envp;
    // Every inherited entry that starts with the marker's name is dropped and the marker is
    // appended. Exactly one marker=1 therefore reaches the child, even when this process is itself
    // a child.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kChildVariable, sizeof kChildVariable - 1) != 0) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so its read end reports end of file once every writer
    // has gone. If the spawn fails, the parent's ends are still kept, m_pid stays -1 and Started()
    // reports false.
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_outputFd = output[0];
}

TestProgramChild::~TestProgramChild()
{
    if (m_pid > 0) {
        // A child still running is killed outright and then waited for, so no zombie outlives the
        // object.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0) {
        close(m_input);
    }
    if (m_outputFd >= 0) {
        close(m_outputFd);
    }
}

TestProgramChild::Read TestProgramChild::ReadMore(int milliseconds)
{
    if (m_outputFd < 0) {
        return Read::Ended;
    }
    pollfd entry{m_outputFd, POLLIN, 0};
    int ready = 0;
    // poll is retried when a signal interrupts it. A result of 0 (nothing within the time) and any
    // other error both count as TimedOut.
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return Read::TimedOut;
    }
    char buffer[4096];
    ssize_t got = 0;
    do {
        got = read(m_outputFd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    // A read of 0 bytes means every writer has closed the pipe: the child has ended or has closed
    // its output.
    if (got <= 0) {
        return Read::Ended;
    }
    m_output.append(buffer, static_cast<size_t>(got));
    return Read::Some;
}

bool TestProgramChild::ReadLineStartingWith(const std::string& prefix, std::string& rest, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Each complete line is consumed whether it matches or not; a trailing part without a
        // newline waits for more output. For output "a\nREADY 5\npar" and prefix "READY ", the
        // line "a" is skipped, rest becomes "5" and m_consumed stops at 10, just before "par".
        for (size_t end = m_output.find('\n', m_consumed); end != std::string::npos;
             end = m_output.find('\n', m_consumed)) {
            const std::string line = m_output.substr(m_consumed, end - m_consumed);
            m_consumed = end + 1;
            if (line.compare(0, prefix.size(), prefix) == 0) {
                rest = line.substr(prefix.size());
                return true;
            }
        }
        // Every wait uses what is left of the one deadline, so the whole call lasts about
        // milliseconds however many pieces arrive.
        if (ReadMore(RemainingMs(deadline)) != Read::Some) {
            return false;
        }
    }
}

bool TestProgramChild::WriteLine(const std::string& line)
{
    if (m_input < 0) {
        return false;
    }
    // A write to a child that has gone fails here instead of raising SIGPIPE in the test program:
    // the signal is held back for this thread and, when raised, taken before it is let through.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const std::string text = line + "\n";
    ssize_t written = 0;
    do {
        written = write(m_input, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Only one write is made, so a short write counts as failure here.
    return written == static_cast<ssize_t>(text.size());
}

int TestProgramChild::Finish(int milliseconds)
{
    if (m_pid <= 0) {
        return -1;
    }
    if (m_input >= 0) {
        // Closing the input gives the child end of file on its standard input, where
        // ReadFromTestProgramParent returns false.
        close(m_input);
        m_input = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    Read outcome = Read::Some;
    while (outcome == Read::Some) {
        outcome = ReadMore(RemainingMs(deadline));
    }
    // The output ends when the child has ended; a child whose output goes on beyond the deadline
    // (hung, say, in its exit) is killed.
    if (outcome == Read::TimedOut) {
        kill(m_pid, SIGKILL);
    }
    int status = 0;
    pid_t done = -1;
    do {
        done = waitpid(m_pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    // m_pid is cleared so the destructor neither kills nor waits again. The raw status can be
    // passed to DescribeWaitStatus.
    m_pid = -1;
    return done < 0 ? -1 : status;
}

std::string DescribeWaitStatus(int status)
{
    // -1 is what Finish returns when no status could be had.
    if (status == -1) {
        return "no status";
    }
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        // A child killed by SIGKILL gives "signal 9", followed by the name strsignal has for that
        // signal.
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + (name != nullptr ? name : "?") + ")";
    }
    return "status " + std::to_string(status);
}

bool RunningAsTestProgramChild()
{
    const char* value = std::getenv(kChildVariable);
    // Only the exact value 1, as the constructor sets it, counts.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void TellTestProgramParent(const std::string& line)
{
    // The flush is needed because standard output into a pipe is fully buffered. Without it, the
    // parent could wait for a line still held in this process.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool ReadFromTestProgramParent(std::string& line)
{
    line.clear();
    // At end of input it returns false, leaving in line any characters read after the last
    // newline.
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return false;
}

} // namespace reelo::test
