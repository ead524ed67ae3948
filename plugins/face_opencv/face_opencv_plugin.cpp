// "NovikShore.dll" over OpenCV's cascade face detector: the frontal-face cascade finds the faces
// of each picture, the eye cascade their eyes inside the upper half of each face (where it finds
// fewer than two, the eyes are placed where a frontal face has them). A face keeps its ID while
// its boxes of successive pictures overlap. Gender and age are unknown: no packaged model gives
// them, so the gender is "Unknown" and the age -1; the scores are 0.
#include "analytics/face/face_plugin_api.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define FACE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kCascadeFolder = "/usr/share/opencv4/haarcascades/";
constexpr double kScaleStep = 1.1;
constexpr int kNeighbours = 3;
constexpr int kSmallestFace = 24;
// The share of the smaller box two boxes must have in common to be one face followed.
constexpr double kFollowOverlap = 0.3;

struct TrackedFace {
    cv::Rect box;
    long long id;
};

struct Channel {
    cv::CascadeClassifier faces;
    cv::CascadeClassifier eyes;
    NovikFaceResultCallback callback = nullptr;
    void* user = nullptr;
    std::vector<TrackedFace> previous;
    long long nextId = 1;
};

std::mutex g_lock;
std::map<int32_t, std::shared_ptr<Channel>> g_channels;

std::shared_ptr<Channel> Find(int32_t channel)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_channels.find(channel);
    return found != g_channels.end() ? found->second : nullptr;
}

double Overlap(const cv::Rect& a, const cv::Rect& b)
{
    const double common = (a & b).area();
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 ? common / smaller : 0.0;
}

// The eye centres in picture pixels, the one at the smaller x first.
void FindEyes(Channel& channel, const cv::Mat& picture, const cv::Rect& face, cv::Point2f& left,
              cv::Point2f& right)
{
    left = cv::Point2f(face.x + face.width * 0.3f, face.y + face.height * 0.38f);
    right = cv::Point2f(face.x + face.width * 0.7f, face.y + face.height * 0.38f);
    if (channel.eyes.empty()) {
        return;
    }
    const cv::Rect upper(face.x, face.y, face.width, face.height / 2);
    std::vector<cv::Rect> found;
    channel.eyes.detectMultiScale(picture(upper), found, kScaleStep, kNeighbours, 0,
                                  cv::Size(std::max(4, face.width / 10), std::max(4, face.width / 10)));
    if (found.size() < 2) {
        return;
    }
    std::sort(found.begin(), found.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    cv::Point2f a(upper.x + found[0].x + found[0].width / 2.0f,
                  upper.y + found[0].y + found[0].height / 2.0f);
    cv::Point2f b(upper.x + found[1].x + found[1].width / 2.0f,
                  upper.y + found[1].y + found[1].height / 2.0f);
    if (b.x < a.x) {
        std::swap(a, b);
    }
    left = a;
    right = b;
}

} // namespace

FACE_PLUGIN_EXPORT int32_t Init(int32_t channel, const NovikFaceParameters* /*parameters*/)
{
    auto state = std::make_shared<Channel>();
    const std::string folder = kCascadeFolder;
    const bool loaded = state->faces.load(folder + "haarcascade_frontalface_default.xml");
    state->eyes.load(folder + "haarcascade_eye.xml");
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels[channel] = state;
    return loaded ? 1 : 0;
}

FACE_PLUGIN_EXPORT int32_t SetProcessResultCallBackFunction(int32_t channel, NovikFaceResultCallback callback,
                                                            void* user)
{
    std::shared_ptr<Channel> state = Find(channel);
    if (state == nullptr) {
        return 0;
    }
    state->callback = callback;
    state->user = user;
    return 1;
}

FACE_PLUGIN_EXPORT int32_t Process(int32_t channel, const NovikFaceFrame* frame)
{
    std::shared_ptr<Channel> state = Find(channel);
    if (state == nullptr || frame == nullptr || frame->pixels == nullptr || frame->width <= 0 ||
        frame->height <= 0 || frame->stride < frame->width) {
        return 0;
    }
    const cv::Mat picture(frame->height, frame->width, CV_8UC1, const_cast<uint8_t*>(frame->pixels),
                          static_cast<size_t>(frame->stride));
    std::vector<cv::Rect> boxes;
    if (!state->faces.empty()) {
        state->faces.detectMultiScale(picture, boxes, kScaleStep, kNeighbours, 0,
                                      cv::Size(kSmallestFace, kSmallestFace));
    }
    std::vector<TrackedFace> current;
    std::vector<std::string> ids;
    std::vector<NovikFaceResult> results;
    current.reserve(boxes.size());
    ids.reserve(boxes.size());
    results.reserve(boxes.size());
    for (const cv::Rect& box : boxes) {
        TrackedFace face{box, 0};
        for (const TrackedFace& before : state->previous) {
            if (Overlap(before.box, box) >= kFollowOverlap) {
                face.id = before.id;
                break;
            }
        }
        if (face.id == 0) {
            face.id = state->nextId++;
        }
        current.push_back(face);
        ids.push_back(std::to_string(face.id));
    }
    for (size_t i = 0; i < current.size(); ++i) {
        const cv::Rect& box = current[i].box;
        cv::Point2f left;
        cv::Point2f right;
        FindEyes(*state, picture, box, left, right);
        NovikFaceResult result{};
        result.id = ids[i].c_str();
        result.gender = "Unknown";
        result.age = -1.0f;
        result.leftEyeX = left.x;
        result.leftEyeY = left.y;
        result.rightEyeX = right.x;
        result.rightEyeY = right.y;
        result.left = box.x;
        result.top = box.y;
        result.right = box.x + box.width;
        result.bottom = box.y + box.height;
        results.push_back(result);
    }
    state->previous = std::move(current);
    if (state->callback != nullptr) {
        // Never a null pointer: no faces is an empty list, not a frame left unanalysed.
        const NovikFaceResult none{};
        state->callback(results.empty() ? &none : results.data(), static_cast<int32_t>(results.size()),
                        state->user);
    }
    return static_cast<int32_t>(results.size());
}

FACE_PLUGIN_EXPORT int32_t UnInit(int32_t channel)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels.erase(channel);
    return 1;
}
