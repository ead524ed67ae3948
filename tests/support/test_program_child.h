// This test program started again as a child process that runs one test of its own, for tests of
// what a whole process does: how it ends (exit handlers, static destructors) while its threads are
// busy. The child test is a disabled test (named DISABLED_...), so that it runs only when a parent
// starts it; it skips when started any other way. The parent talks with it over the child's standard
// input and output (its standard error is the parent's, so that sanitizer reports show).
#pragma once

#include <string>
#include <sys/types.h>

namespace reelo::test {

class TestProgramChild {
public:
    // Starts the program running the test "Suite.DISABLED_Name" alone.
    explicit TestProgramChild(const std::string& testName);
    // A child still running is killed and reaped.
    ~TestProgramChild();
    TestProgramChild(const TestProgramChild&) = delete;
    TestProgramChild& operator=(const TestProgramChild&) = delete;

    bool Started() const { return m_pid > 0; }

    // Reads the child's output up to a line that starts with prefix and gives the rest of that line;
    // false when the output ends or nothing comes within milliseconds.
    bool ReadLineStartingWith(const std::string& prefix, std::string& rest, int milliseconds);
    // Writes one line to the child's standard input.
    bool WriteLine(const std::string& line);
    // Reads the child's output to its end and waits for the child, for at most milliseconds (then
    // kills it): the wait status, or -1 when it could not be had.
    int Finish(int milliseconds);

    // Everything the child wrote to its standard output so far.
    const std::string& Output() const { return m_output; }

private:
    enum class Read { Some, Ended, TimedOut };
    // Reads what comes within milliseconds into the output.
    Read ReadMore(int milliseconds);

    pid_t m_pid = -1;
    int m_input = -1;    // the child's standard input, written here
    int m_outputFd = -1; // the child's standard output, read here
    std::string m_output;
    size_t m_consumed = 0; // what ReadLineStartingWith has looked at
};

// A wait status in words: "exit status N" or "signal N (name)".
std::string DescribeWaitStatus(int status);

// In a child test: whether this process was started by a TestProgramChild.
bool RunningAsTestProgramChild();
// In a child test: one line to the parent (the standard output, flushed at once).
void TellTestProgramParent(const std::string& line);
// In a child test: the next line from the parent; false when the parent closed the input.
bool ReadFromTestProgramParent(std::string& line);

} // namespace reelo::test
