/*
 * Reads a Haar cascade from text and prepares single stages for evaluation. A tokenizer hands out
 * white-space separated numbers one at a time. ParseHaarCascade walks the header, stages,
 * classifiers and rectangles in file order, checking each count against what the header's totals
 * leave. The result is a flat cascade whose stages and classifiers point into shared lists by
 * first index and count. LoadHaarCascadeFile reads the whole file into memory before parsing. A
 * stage classifier takes its rectangles and classifiers in matching order, and Apply reads the
 * corner offsets that Bind computes, so Bind must run first.
 */
#include "analytics/detect/va_haar_cascade.h"

#include "platform/win32/file_api.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The numbers of a cascade text in order; every read consumes one white-space separated token,
// which must be a number as a whole.
class CCascadeTokens {
public:
    explicit CCascadeTokens(std::string_view text) : m_text(text) {}

    // strtol must consume the whole token: a token such as 12a stops at the letter and is
    // rejected, and an empty parse leaves end at the start. errno is cleared first so that ERANGE
    // reports this call alone. The int range test matters where long is wider than int.
    bool ReadInt(int* value)
    {
        std::string token;
        if (!Next(&token)) {
            return false;
        }
        errno = 0;
        char* end = nullptr;
        const long parsed = std::strtol(token.c_str(), &end, 10);
        if (end == token.c_str() || *end != '\0' || errno == ERANGE ||
            parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max()) {
            return false;
        }
        *value = static_cast<int>(parsed);
        return true;
    }

    // strtof accepts words such as inf and nan and overflows to infinity; the finiteness test
    // rejects all of these, while a value that underflows is kept.
    bool ReadReal(float* value)
    {
        std::string token;
        if (!Next(&token)) {
            return false;
        }
        char* end = nullptr;
        const float parsed = std::strtof(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0' || !std::isfinite(parsed)) {
            return false;
        }
        *value = parsed;
        return true;
    }

private:
    static bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    // Leading white space is skipped, and an empty token means the text is used up. The cursor
    // moves past a token even when it is rejected.
    bool Next(std::string* token)
    {
        while (m_at < m_text.size() && IsSpace(m_text[m_at])) {
            ++m_at;
        }
        const size_t start = m_at;
        while (m_at < m_text.size() && !IsSpace(m_text[m_at])) {
            ++m_at;
        }
        // A number is never long; a long token (or one with a NUL) is not one.
        if (m_at == start || m_at - start > 64) {
            return false;
        }
        token->assign(m_text.substr(start, m_at - start));
        // strtol and strtof stop at a NUL, so without this test a token with digits, a NUL and
        // more characters would parse as the digits alone.
        return token->find('\0') == std::string::npos;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// Every failure path returns through here, so the error text is written only on failure.
bool Fail(std::string* error, const char* reason)
{
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

} // namespace

bool ParseHaarCascade(std::string_view text, VAHaarCascade* cascade, std::string* error)
{
    CCascadeTokens tokens(text);
    // Everything is built in a local cascade and moved out only at the end, so on any failure the
    // caller's cascade keeps its old contents.
    VAHaarCascade parsed;
    int stageCount = 0;
    int classifierTotal = 0;
    int rectTotal = 0;
    if (!tokens.ReadInt(&parsed.windowWidth) || !tokens.ReadInt(&parsed.windowHeight) ||
        !tokens.ReadInt(&stageCount) || !tokens.ReadInt(&classifierTotal) || !tokens.ReadInt(&rectTotal)) {
        return Fail(error, "header");
    }
    if (parsed.windowWidth <= 0 || parsed.windowHeight <= 0 || parsed.windowWidth > kMaxHaarWindowSide ||
        parsed.windowHeight > kMaxHaarWindowSide) {
        return Fail(error, "window size");
    }
    if (stageCount < 0 || classifierTotal < 0 || rectTotal < 0) {
        return Fail(error, "negative count");
    }
    // Nothing is reserved from the header's counts: the lists grow only with what the text holds.
    for (int s = 0; s < stageCount; ++s) {
        VAHaarStageSpec stage;
        // Each stage records where its classifiers start before reading them, so stage s owns
        // classifiers firstClassifier to firstClassifier + classifierCount - 1; classifiers do the
        // same with rectangles.
        stage.firstClassifier = static_cast<int>(parsed.classifiers.size());
        if (!tokens.ReadInt(&stage.classifierCount) || !tokens.ReadReal(&stage.threshold)) {
            return Fail(error, "stage");
        }
        // The count is limited by what the header's total leaves: with C = 10 and 7 classifiers
        // read so far, a stage may declare at most 3.
        if (stage.classifierCount < 0 ||
            stage.classifierCount > classifierTotal - static_cast<int>(parsed.classifiers.size())) {
            return Fail(error, "classifier count");
        }
        for (int c = 0; c < stage.classifierCount; ++c) {
            VAHaarClassifierSpec classifier;
            classifier.firstRect = static_cast<int>(parsed.rects.size());
            if (!tokens.ReadInt(&classifier.rectCount)) {
                return Fail(error, "classifier");
            }
            if (classifier.rectCount < 0 ||
                classifier.rectCount > rectTotal - static_cast<int>(parsed.rects.size())) {
                return Fail(error, "rectangle count");
            }
            for (int r = 0; r < classifier.rectCount; ++r) {
                VAHaarRect rect;
                if (!tokens.ReadInt(&rect.x) || !tokens.ReadInt(&rect.y) || !tokens.ReadInt(&rect.width) ||
                    !tokens.ReadInt(&rect.height) || !tokens.ReadReal(&rect.weight)) {
                    return Fail(error, "rectangle");
                }
                // Inside the window, in arithmetic that cannot overflow (all values within the window
                // side limit once the first tests pass).
                if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 ||
                    rect.x > parsed.windowWidth - rect.width || rect.y > parsed.windowHeight - rect.height) {
                    return Fail(error, "rectangle outside the window");
                }
                // In a 24-wide window, x = 20 with width 5 was rejected above because 20 > 24 - 5
                // = 19, while x = 19 reaches exactly the right edge and is kept.
                parsed.rects.push_back(rect);
            }
            if (!tokens.ReadReal(&classifier.threshold) || !tokens.ReadReal(&classifier.below) ||
                !tokens.ReadReal(&classifier.above)) {
                return Fail(error, "classifier values");
            }
            parsed.classifiers.push_back(classifier);
        }
        parsed.stages.push_back(stage);
    }
    // The per-item checks only keep the lists at or below the totals; this test catches text whose
    // stages add up to fewer classifiers or rectangles than the header announced.
    if (static_cast<int>(parsed.classifiers.size()) != classifierTotal ||
        static_cast<int>(parsed.rects.size()) != rectTotal) {
        return Fail(error, "totals");
    }
    *cascade = std::move(parsed);
    return true;
}

bool LoadHaarCascadeFile(const char* path, VAHaarCascade* cascade)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Both null and INVALID_HANDLE_VALUE count as a failure to open.
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string text;
    LARGE_INTEGER size{};
    // The size is checked before anything is allocated, so an oversized file is refused without
    // being read; the limit also keeps the remaining byte count within a DWORD.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<uint64_t>(size.QuadPart) <= kMaxHaarCascadeFileBytes;
    if (ok) {
        text.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (ok && done < text.size()) {
            DWORD read = 0;
            // ReadFile may return fewer bytes than asked for, hence the loop. A read of 0 bytes
            // before the expected size is reached ends the loop as a failure instead of looping
            // forever.
            ok = ReadFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &read, nullptr) &&
                 read > 0;
            done += read;
        }
    }
    CloseHandle(file);
    return ok && ParseHaarCascade(text, cascade);
}

CVAHaarStageClassifier::CVAHaarStageClassifier(std::vector<VAHaarRect> rects,
                                               std::vector<Classifier> classifiers)
    : m_rects(std::move(rects)), m_classifiers(std::move(classifiers))
{
    // The extent is the furthest right and bottom edge of any rectangle, and stays 0 when there
    // are no rectangles.
    for (const VAHaarRect& rect : m_rects) {
        m_width = std::max(m_width, rect.x + rect.width);
        m_height = std::max(m_height, rect.y + rect.height);
    }
}

// For a rectangle at x = 2, y = 3 of size 4 x 5 and step 100, the offsets are 302, 306, 802 and
// 806: its top-left, top-right, bottom-left and bottom-right corners relative to the window's
// corner entry.
void CVAHaarStageClassifier::Bind(int step)
{
    m_step = step;
    m_offsets.resize(m_rects.size() * 4);
    for (size_t r = 0; r < m_rects.size(); ++r) {
        const VAHaarRect& rect = m_rects[r];
        const ptrdiff_t top = static_cast<ptrdiff_t>(rect.y) * step + rect.x;
        const ptrdiff_t bottom = static_cast<ptrdiff_t>(rect.y + rect.height) * step + rect.x;
        m_offsets[r * 4 + 0] = top;
        m_offsets[r * 4 + 1] = top + rect.width;
        m_offsets[r * 4 + 2] = bottom;
        m_offsets[r * 4 + 3] = bottom + rect.width;
    }
}

// Rectangles and their offsets are consumed as one running sequence across the classifiers, each
// classifier taking its next rectCount, so the order of m_rects must match that of m_classifiers.
int CVAHaarStageClassifier::Apply(const uint32_t* sum, const float* norm, int normStep, BYTE* mask,
                                  int maskStep, int width, int height, float threshold) const
{
    int positive = 0;
    for (int y = 0; y < height; ++y) {
        BYTE* maskRow = mask + static_cast<ptrdiff_t>(y) * maskStep;
        const float* normRow = norm + static_cast<ptrdiff_t>(y) * normStep;
        const uint32_t* sumRow = sum + static_cast<ptrdiff_t>(y) * m_step;
        for (int x = 0; x < width; ++x) {
            if (maskRow[x] == 0) {
                continue;
            }
            const uint32_t* corner = sumRow + x;
            const float deviation = normRow[x];
            float total = 0.0f;
            const ptrdiff_t* offsets = m_offsets.data();
            const VAHaarRect* rect = m_rects.data();
            for (const Classifier& classifier : m_classifiers) {
                float feature = 0.0f;
                for (int r = 0; r < classifier.rectCount; ++r, ++rect, offsets += 4) {
                    // Unsigned 32-bit arithmetic may wrap in the intermediate differences, but the
                    // result is the exact rectangle sum whenever that sum itself fits in 32 bits.
                    const uint32_t area =
                        corner[offsets[0]] - corner[offsets[1]] - corner[offsets[2]] + corner[offsets[3]];
                    feature += rect->weight * static_cast<float>(area);
                }
                // The threshold scales with the window's deviation, so a low-contrast window meets
                // a lower bar; a feature exactly equal to the scaled threshold counts as above.
                total += feature < classifier.threshold * deviation ? classifier.below : classifier.above;
            }
            // The mask is updated in place, so a cleared position is skipped by every later stage
            // run over the same mask.
            if (total < threshold) {
                maskRow[x] = 0;
            } else {
                ++positive;
            }
        }
    }
    return positive;
}
