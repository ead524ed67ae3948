// A stand-in depth-sensor library ("NovikKinect.dll" as libNovikKinect.so) for the tests. It keeps
// the callbacks registered per sensor index and delivers the frames a test pushes from a thread of
// its own, as a sensor driver would. Unregistering never waits for a delivery in progress; unloading
// the library stops its thread.
//
// Test entry points: FakeKinectPushDepth / FakeKinectPushSkeleton queue a frame for a sensor index,
// FakeKinectWaitIdle waits until every queued frame was delivered, FakeKinectCallLog copies the log
// of the registration calls ("skeleton 0 set", "mode 0 4", "depth 0 set 1", "depth 0 null 1" ...)
// and FakeKinectClearLog empties it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The extern "C" linkage keeps the names unmangled, so a loader that resolves them by name finds
// them. Default visibility keeps them exported even when the library is built with hidden
// visibility.
#define FAKE_KINECT_EXPORT extern "C" __attribute__((visibility("default")))

using DepthCallback = void (*)(const void*, int, int, void*);
using SkeletonCallback = void (*)(const void*, void*);

namespace {

// Registrations for an index outside 0..7 are logged but not stored. Frames pushed for such an
// index are taken off the queue and dropped.
constexpr int kSensors = 8;
// FakeKinectPushSkeleton copies exactly this many bytes (48 + 6 * 608 = 3,696), so a test's
// skeleton buffer must hold at least that much.
constexpr size_t kSkeletonFrameSize = 48 + 6 * 608;

// One queued delivery. When depth is true, it goes to the depth callback with width and height;
// otherwise it goes to the skeleton callback.
struct Frame {
    int index = 0;
    bool depth = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

// One mutex guards the queue, the callback tables, both flags and the log. m_changed is signalled
// on a push, at the end of each delivery and on stop. The single delivery thread is started lazily
// by the first Push.
class FakeSensors {
public:
    // Stop is set under the lock before waking and joining. Run checks m_stop before it takes the
    // next frame, so a delivery in progress finishes but frames still queued are discarded.
    ~FakeSensors()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The log line is written even for an index out of range. A frame Run has already dequeued
    // keeps the callback it copied, so clearing a callback here does not stop a delivery that is
    // already running.
    void SetDepth(int index, DepthCallback callback, void* context, int flag)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Log("depth " + std::to_string(index) + (callback != nullptr ? " set " : " null ") +
            std::to_string(flag));
        if (index >= 0 && index < kSensors) {
            m_depth[index] = callback;
            m_depthContext[index] = context;
        }
    }

    void SetSkeleton(int index, SkeletonCallback callback, void* context)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Log("skeleton " + std::to_string(index) + (callback != nullptr ? " set" : " null"));
        if (index >= 0 && index < kSensors) {
            m_skeleton[index] = callback;
            m_skeletonContext[index] = context;
        }
    }

    // Only records the call in the log; the flag changes no delivery.
    void SetMode(int index, int flag)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Log("mode " + std::to_string(index) + " " + std::to_string(flag));
    }

    // The thread is started while holding the lock, so two concurrent first pushes cannot both
    // start one. The notify happens after the lock is released.
    void Push(Frame frame)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back(std::move(frame));
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
        }
        m_changed.notify_all();
    }

    // Returns true once the queue is empty and no callback is running, and false on timeout. If
    // nothing was ever pushed, it returns true at once.
    bool WaitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_queue.empty() && !m_delivering; });
    }

    std::string CallLog()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }

    void ClearLog()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.clear();
    }

private:
    // The caller must hold m_lock.
    void Log(const std::string& line) { m_log += line + "\n"; }

    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            Frame frame = std::move(m_queue.front());
            m_queue.pop_front();
            // Setting this before unlocking keeps WaitIdle from seeing an empty queue and
            // reporting idle between the pop and the callback.
            m_delivering = true;
            // The callback is read under the lock and called without it.
            const int i = frame.index;
            const bool known = i >= 0 && i < kSensors;
            DepthCallback depth = known ? m_depth[i] : nullptr;
            void* depthContext = known ? m_depthContext[i] : nullptr;
            SkeletonCallback skeleton = known ? m_skeleton[i] : nullptr;
            void* skeletonContext = known ? m_skeletonContext[i] : nullptr;
            // Holding the non-recursive mutex here would deadlock a callback that calls
            // SetDepthCallBackFunction or the other Set* entry points.
            guard.unlock();
            // A depth frame with no depth callback, or a skeleton frame with no skeleton callback,
            // is dropped but still counts as a finished delivery. The frame's bytes live only
            // until the callback returns.
            if (frame.depth && depth != nullptr) {
                depth(frame.bytes.data(), frame.width, frame.height, depthContext);
            } else if (!frame.depth && skeleton != nullptr) {
                skeleton(frame.bytes.data(), skeletonContext);
            }
            guard.lock();
            m_delivering = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Frame> m_queue;
    std::thread m_thread;
    bool m_stop = false;
    bool m_delivering = false;
    DepthCallback m_depth[kSensors] = {};
    void* m_depthContext[kSensors] = {};
    SkeletonCallback m_skeleton[kSensors] = {};
    void* m_skeletonContext[kSensors] = {};
    std::string m_log;
};

// A static object, so its destructor, which stops the thread, runs when the library is unloaded.
FakeSensors g_sensors;

} // namespace

FAKE_KINECT_EXPORT void SetDepthCallBackFunction(int index, DepthCallback callback, void* context, int flag)
{
    g_sensors.SetDepth(index, callback, context, flag);
}

FAKE_KINECT_EXPORT void SetSkeletonTrackingCallBackFunction(int index, SkeletonCallback callback,
                                                            void* context)
{
    g_sensors.SetSkeleton(index, callback, context);
}

FAKE_KINECT_EXPORT void SetSkeletonTrackingModeFlag(int index, int flag)
{
    g_sensors.SetMode(index, flag);
}

FAKE_KINECT_EXPORT void FakeKinectPushDepth(int index, const uint16_t* samples, int width, int height)
{
    if (samples == nullptr || width <= 0 || height <= 0) {
        return;
    }
    Frame frame;
    frame.index = index;
    frame.depth = true;
    frame.width = width;
    frame.height = height;
    // The product is computed in size_t so that large sizes cannot overflow int. For example, 320
    // x 240 samples give 153,600 bytes.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
    frame.bytes.resize(size);
    std::memcpy(frame.bytes.data(), samples, size);
    g_sensors.Push(std::move(frame));
}

FAKE_KINECT_EXPORT void FakeKinectPushSkeleton(int index, const uint8_t* skeletonFrame)
{
    if (skeletonFrame == nullptr) {
        return;
    }
    Frame frame;
    frame.index = index;
    frame.bytes.assign(skeletonFrame, skeletonFrame + kSkeletonFrameSize);
    g_sensors.Push(std::move(frame));
}

FAKE_KINECT_EXPORT int FakeKinectWaitIdle(int timeoutMs)
{
    return g_sensors.WaitIdle(timeoutMs) ? 1 : 0;
}

// Works like snprintf. It copies at most size - 1 bytes plus a terminator and returns the full log
// length, so truncation can be detected. A 20-byte log with size 8 copies 7 bytes and returns 20.
// A null buffer or a size of 0 only returns the length.
FAKE_KINECT_EXPORT int FakeKinectCallLog(char* buffer, int size)
{
    const std::string log = g_sensors.CallLog();
    if (buffer != nullptr && size > 0) {
        const size_t count = std::min(log.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, log.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int>(log.size());
}

FAKE_KINECT_EXPORT void FakeKinectClearLog()
{
    g_sensors.ClearLog();
}
