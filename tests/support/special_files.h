// Files that are not regular files, for the tests of the calls that must refuse them without
// waiting: a FIFO blocks open() until its other end is opened.
#pragma once

#include <functional>
#include <string>

namespace reelo::test {

// Makes a FIFO at a native path. False when the file system cannot hold one.
bool MakeFifo(const std::string& nativePath);

// Runs call on a thread of its own and gives it timeoutMs to return. When it has not returned by
// then (an open waiting on the FIFO), the FIFO's two ends are opened and closed once, which lets a
// waiting open go on, and the call is waited for to its end. Returns true only when the call
// returned within the time-out.
bool ReturnsWithoutWaiting(const std::string& fifoNativePath, const std::function<void()>& call,
                           unsigned timeoutMs = 20000);

} // namespace reelo::test
