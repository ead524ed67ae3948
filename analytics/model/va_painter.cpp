#include "analytics/model/va_painter.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context_view.h"
#include "analytics/model/va_label_metrics.h"
#include "analytics/model/va_label_placement.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule_set.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

const COLORREF kObjectColours[kObjectColourCount] = {
    0xFF6633, 0xFF3366, 0xFF33CC, 0xCC33FF, 0xFFCC33, 0xF53D00, 0xB82E00, 0x6633FF,
    0xCCFF33, 0x008AB8, 0x00B8F5, 0x3366FF, 0x66FF33, 0x33FF66, 0x33FFCC, 0x33CCFF};

namespace {

constexpr COLORREF kCyan = 0xFFFF00;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kRed = 0x0100FF;
constexpr LONGLONG kTicksPerMs = 10000;
// The smallest character height, in pixels, a label is drawn at to fit its picture. At ten pixels
// a sans face's capitals are about seven pixels high and its lower case about five; below that,
// letters such as "e", "c" and "o" or "1" and "l" run together on a screen and a count can no
// longer be read. A label that does not fit at this height is wrapped onto more lines and, where
// even that does not fit, shortened, but never drawn smaller.
constexpr int kSmallestLabelFont = 10;
// What ends a label shortened to fit; plain dots, which every face draws.
constexpr char kEllipsis[] = "...";

// The font the DC draws text in, as it was created.
bool GetDcFont(HDC dc, LOGFONTA& font)
{
    HGDIOBJ current = GetCurrentObject(dc, OBJ_FONT);
    return current != nullptr && GetObjectA(current, sizeof font, &font) == static_cast<int>(sizeof font);
}

// Draws with a font like the DC's but of another LOGFONT height while it lives (height 0: the DC's
// font stays).
class LabelFontScope {
public:
    LabelFontScope(HDC dc, int height) : m_dc(dc)
    {
        LOGFONTA font{};
        if (height == 0 || !GetDcFont(dc, font)) {
            return;
        }
        font.lfHeight = height;
        m_font = CreateFontIndirectA(&font);
        if (m_font != nullptr) {
            m_previous = SelectObject(dc, m_font);
        }
    }
    ~LabelFontScope()
    {
        if (m_font != nullptr) {
            SelectObject(m_dc, m_previous);
            DeleteObject(m_font);
        }
    }
    LabelFontScope(const LabelFontScope&) = delete;
    LabelFontScope& operator=(const LabelFontScope&) = delete;

private:
    HDC m_dc;
    HFONT m_font = nullptr;
    HGDIOBJ m_previous = nullptr;
};

// start + extent, held within the range of LONG.
LONG SaturatedEnd(LONG start, LONGLONG extent)
{
    return static_cast<LONG>(std::clamp<LONGLONG>(start + extent, INT_MIN, INT_MAX));
}

// Measures pieces of text, as drawn outlined, in a font like the DC's of a LOGFONT height (0: the
// DC's font). Sizes come from the thread's cache where they were measured before; the font is made
// and selected only when a text has to be measured.
class LabelMeasure {
public:
    LabelMeasure(HDC dc, int height) : m_dc(dc), m_height(height)
    {
        LOGFONTA font{};
        m_known = GetDcFont(dc, font);
        if (m_known) {
            if (height != 0) {
                font.lfHeight = height;
            }
            m_fontKey = CVALabelMetrics::FontKey(font);
        }
    }

    // The size of a piece of text, the outline's shadow pixel included.
    SIZE Outlined(const char* text, size_t length)
    {
        SIZE size{0, 0};
        CVALabelMetrics& metrics = CVALabelMetrics::ForThisThread();
        const std::string_view piece(text, length);
        if (!m_known || !metrics.Find(m_fontKey, piece, size)) {
            if (!m_scope) {
                m_scope.emplace(m_dc, m_height);
            }
            if (GetTextExtentPoint32A(m_dc, text, static_cast<int>(length), &size) && m_known) {
                metrics.Keep(m_fontKey, piece, size);
            }
        }
        return SIZE{SaturatedEnd(size.cx, 1), SaturatedEnd(size.cy, 1)};
    }
    SIZE Outlined(const CString& text)
    {
        return Outlined(text.GetString(), static_cast<size_t>(text.GetLength()));
    }

private:
    HDC m_dc;
    int m_height;
    std::string m_fontKey; // the font's key in the thread's cache of sizes
    bool m_known = false;
    std::optional<LabelFontScope> m_scope;
};

// Breaks text at runs of spaces into lines each no wider than width (shadow included). A word wider
// than width on its own is broken between characters when breakWords is set; otherwise the text
// does not fit (false). widest is the width of the widest line.
bool WrapLabelText(LabelMeasure& measure, const CString& text, LONG width, bool breakWords,
                   std::vector<CString>& lines, LONG& widest)
{
    const std::string whole(text.GetString(), static_cast<size_t>(text.GetLength()));
    const size_t length = whole.size();
    const auto fits = [&](size_t start, size_t end) {
        return measure.Outlined(whole.data() + start, end - start).cx <= width;
    };
    lines.clear();
    widest = 0;
    size_t start = 0;
    do {
        // The longest run of whole words from start that fits.
        size_t end = start;
        for (size_t next = start; end < length;) {
            while (next < length && whole[next] == ' ') {
                ++next;
            }
            while (next < length && whole[next] != ' ') {
                ++next;
            }
            if (!fits(start, next)) {
                break;
            }
            end = next;
        }
        if (end == start && length > 0) {
            if (!breakWords) {
                return false;
            }
            // As many characters as fit, at least one.
            end = start + 1;
            while (end < length && fits(start, end + 1)) {
                ++end;
            }
        }
        const std::string line = whole.substr(start, end - start);
        lines.emplace_back(line.c_str());
        widest = std::max(widest, measure.Outlined(line.data(), line.size()).cx);
        start = end;
        while (start < length && whole[start] == ' ') {
            ++start;
        }
    } while (start < length);
    return true;
}

// The first count of a label's wrapped lines, the last of them holding as much of the rest of the
// text as fits width with the ellipsis after it (of the ellipsis itself at least a dot where the
// width holds less). widest is the width of the widest line.
std::vector<CString> ShortenLabelLines(LabelMeasure& measure, const std::vector<CString>& lines, size_t count,
                                       LONG width, LONG& widest)
{
    if (count >= lines.size()) {
        widest = 0;
        for (const CString& line : lines) {
            widest = std::max(widest, measure.Outlined(line).cx);
        }
        return lines;
    }
    std::vector<CString> shortened(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count - 1));
    std::string rest;
    for (size_t i = count - 1; i < lines.size(); ++i) {
        rest += (rest.empty() ? "" : " ") + std::string(lines[i].GetString());
    }
    const auto ended = [&](size_t length) {
        std::string line = rest.substr(0, length);
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line + kEllipsis;
    };
    const auto fits = [&](const std::string& line) {
        return measure.Outlined(line.data(), line.size()).cx <= width;
    };
    // The longest start of the rest that fits with the ellipsis; the widths grow with the length.
    size_t low = 0;
    size_t high = rest.size();
    while (low < high) {
        const size_t middle = low + (high - low + 1) / 2;
        if (fits(ended(middle))) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    std::string last = ended(low);
    while (last.size() > 1 && !fits(last)) {
        last.pop_back();
    }
    shortened.emplace_back(last.c_str());
    widest = 0;
    for (const CString& line : shortened) {
        widest = std::max(widest, measure.Outlined(line).cx);
    }
    return shortened;
}

bool SameBoxes(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RECT& x, const RECT& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    });
}

// The character height in pixels of the DC's font; 0 when it has none, or no height.
int LabelFontSize(HDC dc)
{
    LOGFONTA font{};
    return GetDcFont(dc, font) && font.lfHeight != 0 ? std::abs(font.lfHeight) : 0;
}

// The character height a label in a font of dcSize pixels starts from, when the labels start from
// largestFont (0: the font's own).
int LargestLabelSize(int dcSize, int largestFont)
{
    // A DC whose own font is smaller than the readable height keeps it: labels are not enlarged.
    const int smallestSize = std::min(dcSize, kSmallestLabelFont);
    return largestFont > 0 ? std::min(dcSize, std::max(largestFont, smallestSize)) : dcSize;
}

// What laying a label's text out at one font size gives whatever the boxes to avoid: the text broken
// onto lines as wide as bounds, and (at the readable height) its narrower and shortened forms.
struct LabelTextAtSize {
    int size = 0;
    int lineStep = 0;
    bool wrapped = false; // every word fits bounds' width (or words are broken at this size)
    LONG widest = 0;
    std::vector<CString> lines;
    bool formsMade = false;
    std::vector<std::pair<VALabelLayout, LONG>> forms; // with the width of each
};
// A label's text laid out at the sizes tried, for one DC font and bounds.
using LabelText = std::vector<LabelTextAtSize>;

// The labels' texts laid out, kept from one paint to the next on the thread that paints (each feed
// draws the same labels frame after frame), by font, size of bounds and text. Dropped when the
// thread's measured sizes are cleared, and when kMostTexts are held.
class LabelTexts {
public:
    static constexpr size_t kMostTexts = 1024;

    static LabelTexts& ForThisThread()
    {
        thread_local LabelTexts texts;
        return texts;
    }
    // Starts afresh when due; the texts found after it stay until it is called again.
    void Tidy()
    {
        const size_t clears = CVALabelMetrics::ForThisThread().GetClearCount();
        if (clears != m_clears || m_texts.size() >= kMostTexts) {
            m_texts.clear();
            m_clears = clears;
        }
    }
    // The text laid out in the DC's font inside bounds.
    LabelText& Find(HDC dc, const RECT& bounds, const CString& text)
    {
        LOGFONTA font{};
        std::string key = GetDcFont(dc, font) ? CVALabelMetrics::FontKey(font) : std::string();
        key += std::to_string(static_cast<LONGLONG>(bounds.right) - bounds.left) + "x" +
               std::to_string(static_cast<LONGLONG>(bounds.bottom) - bounds.top) + ":";
        key.append(text.GetString(), static_cast<size_t>(text.GetLength()));
        return m_texts[key];
    }

private:
    std::unordered_map<std::string, LabelText> m_texts;
    size_t m_clears = 0;
};

// The room a round of labels leaves clear: that of the texts drawn before, made once when a round
// first asks for it, with the round's labels placed so far.
class RoundRoom {
public:
    explicit RoundRoom(CVAClearRoom& before) : m_before(before) {}
    CVAClearRoom& Get()
    {
        if (!m_room) {
            m_before.TakeIn();
            m_room = m_before;
            for (const RECT& box : m_placed) {
                m_room->Add(box);
            }
        }
        return *m_room;
    }
    void Add(const RECT& box)
    {
        m_placed.push_back(box);
        if (m_room) {
            m_room->Add(box);
        }
    }

private:
    CVAClearRoom& m_before;
    std::vector<RECT> m_placed;
    std::optional<CVAClearRoom> m_room;
};

// LayOutLabel with the placer of its origin, bounds and boxes to avoid. texts keeps what the text
// gives at each size, for the label laid out again in the same font and bounds. notClear holds sizes known
// to have no clear place inside bounds among some of the boxes the placer avoids (or all of them):
// with as many boxes to avoid or more, none has one either, nor does a box holding one of them, so
// those are not looked for. The sizes this label finds to have none are added to it. room, when
// given, is the room bounds leaves among the boxes the placer avoids, and tells the sizes with none.
// With clearOnly, a label with no clear layout is not placed: only its clear flag (false) tells.
VALabelLayout LayOutLabelWith(HDC dc, const CString& text, const RECT& bounds, CVALabelPlacer& placer,
                              int largestFont, std::vector<SIZE>& notClear, LabelText& texts,
                              RoundRoom* room = nullptr, bool clearOnly = false)
{
    LOGFONTA font{};
    const bool scalable = GetDcFont(dc, font) && font.lfHeight != 0;
    const int dcSize = scalable ? std::abs(font.lfHeight) : 0;
    const int smallestSize = std::min(dcSize, kSmallestLabelFont);
    const int fullSize = LargestLabelSize(dcSize, largestFont);
    const int sign = font.lfHeight > 0 ? 1 : -1;
    const LONG width = static_cast<LONG>(
        std::clamp<LONGLONG>(static_cast<LONGLONG>(bounds.right) - bounds.left, 1, INT_MAX));
    const LONG height = static_cast<LONG>(
        std::clamp<LONGLONG>(static_cast<LONGLONG>(bounds.bottom) - bounds.top, 0, INT_MAX));
    // The layouts are tried in turn and the first with a clear place is taken. Only when none has
    // one are the places that cover the least looked for (which costs more), and the first layout
    // covering the least of all is taken.
    VALabelLayout best;
    struct Covering {
        VALabelLayout layout;      // unless kept; its lines those laid out at texts[atSize]
        const VALabelLayout* kept; // a form kept in texts, which outlives this
        size_t atSize;
        LONG width;
        LONG height;
    };
    std::vector<Covering> covering;
    const auto placed = [](VALabelLayout& layout, const POINT& at, LONG width, LONG height, bool clear) {
        layout.at = at;
        layout.clear = clear;
        layout.box = RECT{at.x, at.y, SaturatedEnd(at.x, width), SaturatedEnd(at.y, height)};
    };
    // A layout holding a size of notClear (as wide and as high, or more) has no clear place either:
    // it covers at least as much wherever it goes.
    const auto holdsNotClear = [&](LONG width, LONG height) {
        return std::any_of(notClear.begin(), notClear.end(),
                           [&](const SIZE& size) { return width >= size.cx && height >= size.cy; });
    };
    // Whether room tells that no place is clear for the size.
    const auto hasNoClearRoom = [&](LONG width, LONG height) {
        bool clear = true;
        return room != nullptr && room->Get().Knows(width, height, clear) && !clear;
    };
    const auto blockHeightOf = [](const VALabelLayout& layout, const std::vector<CString>& lines) {
        return SaturatedEnd(1, static_cast<LONGLONG>(layout.lineStep) * static_cast<LONGLONG>(lines.size()));
    };
    // True when the layout (a form kept in texts, or with the lines laid out at texts[atSize]) has a
    // clear place, which it then takes.
    const auto consider = [&](const VALabelLayout& layout, const std::vector<CString>& lines, LONG widest,
                              bool kept, size_t atSize) {
        const LONG blockHeight = blockHeightOf(layout, lines);
        const bool sweeps = placer.Sweeps(widest, blockHeight);
        const bool listed = sweeps && holdsNotClear(widest, blockHeight);
        // The room is asked once a size had no clear place: a label placed at its first size never
        // needs it.
        const bool none = listed || (sweeps && !covering.empty() && hasNoClearRoom(widest, blockHeight));
        POINT at{0, 0};
        if (none || !(room != nullptr ? placer.PlaceClear(widest, blockHeight, at, room->Get())
                                      : placer.PlaceClear(widest, blockHeight, at))) {
            covering.push_back(kept ? Covering{VALabelLayout{}, &layout, 0, widest, blockHeight}
                                    : Covering{layout, nullptr, atSize, widest, blockHeight});
            if (none) {
                placer.NoteNotClear(widest, blockHeight);
            }
            if (sweeps && !listed) {
                notClear.push_back(SIZE{widest, blockHeight});
            }
            return false;
        }
        best = layout;
        if (!kept) {
            best.lines = lines;
        }
        placed(best, at, widest, blockHeight, true);
        return true;
    };
    // Tries forms in turn, the smallest of them looked at first: when it has no clear place, none
    // of the forms holding it is tried.
    const auto considerForms = [&](const std::vector<std::pair<VALabelLayout, LONG>>& forms) {
        const std::pair<VALabelLayout, LONG>* smallestForm = nullptr;
        LONGLONG smallestArea = 0;
        for (const auto& form : forms) {
            const LONGLONG area =
                static_cast<LONGLONG>(form.second) * blockHeightOf(form.first, form.first.lines);
            if (smallestForm == nullptr || area < smallestArea) {
                smallestForm = &form;
                smallestArea = area;
            }
        }
        if (smallestForm != nullptr) {
            const SIZE size{smallestForm->second,
                            blockHeightOf(smallestForm->first, smallestForm->first.lines)};
            POINT at{0, 0};
            bool clear = true;
            const bool told = room != nullptr && room->Get().Knows(size.cx, size.cy, clear);
            if (placer.Sweeps(size.cx, size.cy) && !holdsNotClear(size.cx, size.cy) &&
                (told ? !clear : !placer.PlaceClear(size.cx, size.cy, at))) {
                notClear.push_back(size);
            }
        }
        for (const auto& [layout, widest] : forms) {
            if (consider(layout, layout.lines, widest, true, 0)) {
                return true;
            }
        }
        return false;
    };
    const auto leastCovering = [&] {
        if (covering.empty()) {
            return best;
        }
        if (clearOnly) {
            best.clear = false;
            return best;
        }
        std::vector<SIZE> sizes;
        for (const Covering& tried : covering) {
            sizes.push_back(SIZE{tried.width, tried.height});
        }
        POINT at{0, 0};
        LONGLONG covered = 0;
        Covering& first = covering[placer.PlaceFirstLeastCovering(sizes, at, covered)];
        best = first.kept != nullptr ? *first.kept : std::move(first.layout);
        if (first.kept == nullptr) {
            best.lines = texts[first.atSize].lines;
        }
        placed(best, at, first.width, first.height, covered == 0);
        return best;
    };
    // Each step a tenth smaller (at least a pixel), down to the readable height.
    for (int size = fullSize;; size = std::max(smallestSize, std::min(size - 1, size - size / 10))) {
        const bool smallest = !scalable || size <= smallestSize;
        const int fontHeight = size == dcSize ? 0 : sign * size;
        std::optional<LabelMeasure> measure;
        const auto measuring = [&]() -> LabelMeasure& {
            if (!measure) {
                measure.emplace(dc, fontHeight);
            }
            return *measure;
        };
        size_t atSize = 0;
        while (atSize < texts.size() && texts[atSize].size != size) {
            ++atSize;
        }
        if (atSize == texts.size()) {
            LabelTextAtSize laid;
            laid.size = size;
            laid.lineStep = measuring().Outlined("X", 1).cy - 1;
            laid.wrapped = WrapLabelText(*measure, text, width, smallest, laid.lines, laid.widest);
            texts.push_back(std::move(laid));
        }
        VALabelLayout layout;
        layout.fontHeight = fontHeight;
        layout.fontSize = size;
        layout.lineStep = texts[atSize].lineStep;
        const std::vector<CString>& lines = texts[atSize].lines;
        const size_t linesFitting = layout.lineStep > 0
                                        ? static_cast<size_t>(std::max<LONG>(0, height - 1) / layout.lineStep)
                                        : lines.size();
        const bool fits = texts[atSize].wrapped && lines.size() <= linesFitting;
        if (fits) {
            if (consider(layout, lines, texts[atSize].widest, false, atSize)) {
                return best;
            }
        }
        if (!smallest) {
            continue;
        }
        std::vector<std::pair<VALabelLayout, LONG>>& forms = texts[atSize].forms;
        if (!texts[atSize].formsMade) {
            texts[atSize].formsMade = true;
            // At the readable height, where the lines as wide as bounds do not fit clear: the whole
            // text on narrower lines, which may fit beside what to avoid; then the first lines that
            // fit (or fewer), the last of them ending in an ellipsis, on lines as wide as bounds or
            // narrower.
            std::vector<LONG> widths{width};
            for (const LONG narrower : {width * 3 / 4, width / 2, width / 3}) {
                if (narrower > 0 && narrower < widths.back()) {
                    widths.push_back(narrower);
                }
            }
            LONG widest = 0;
            std::vector<std::vector<CString>> wrappings{lines};
            for (size_t i = 1; i < widths.size(); ++i) {
                wrappings.emplace_back();
                WrapLabelText(measuring(), text, widths[i], true, wrappings.back(), widest);
                if (wrappings.back().size() <= linesFitting) {
                    layout.lines = wrappings.back();
                    forms.emplace_back(layout, widest);
                }
            }
            for (size_t i = 0; i < widths.size(); ++i) {
                const std::vector<CString>& wrapped = wrappings[i];
                const bool whole = wrapped.size() <= linesFitting;
                size_t count =
                    std::min(std::max<size_t>(linesFitting, 1), whole ? wrapped.size() - 1 : wrapped.size());
                for (; count >= 1; --count) {
                    layout.lines = ShortenLabelLines(measuring(), wrapped, count, widths[i], widest);
                    layout.shortened = count < wrapped.size();
                    forms.emplace_back(layout, widest);
                }
            }
        }
        if (considerForms(forms)) {
            return best;
        }
        break;
    }
    return leastCovering();
}

} // namespace

VALabelLayout LayOutLabel(HDC dc, const POINT& origin, const CString& text, const RECT& bounds,
                          const std::vector<RECT>& avoid, int largestFont)
{
    CVALabelPlacer placer(origin, bounds, avoid);
    std::vector<SIZE> notClear;
    LabelText texts;
    return LayOutLabelWith(dc, text, bounds, placer, largestFont, notClear, texts);
}

void DrawLabelLayout(HDC dc, const VALabelLayout& layout, COLORREF colour, LONG background)
{
    LabelFontScope scope(dc, layout.fontHeight);
    int y = layout.at.y;
    for (const CString& line : layout.lines) {
        DrawOutlinedText(dc, layout.at.x, y, line, colour, background);
        y = SaturatedEnd(y, layout.lineStep);
    }
}

CVAOverlayMessage::CVAOverlayMessage(const CString& text, COLORREF colour, LONGLONG start, int durationMs)
    : m_text(text), m_colour(colour), m_start(start),
      m_duration(static_cast<LONGLONG>(durationMs) * kTicksPerMs)
{
}

BOOL CVAOverlayMessage::IsActive(LONGLONG time) const
{
    // time - start < duration, so a start near the end of the range cannot overflow.
    if (time < m_start) {
        return FALSE;
    }
    const unsigned long long elapsed =
        static_cast<unsigned long long>(time) - static_cast<unsigned long long>(m_start);
    return m_duration > 0 && elapsed < static_cast<unsigned long long>(m_duration);
}

namespace {

// The pens every painter draws with. A painter lives as long as one frame's analytics (each frame's
// document makes a new context), so its pens are made once for the process and shared: a pen cannot
// be changed once made, and a DC keeps what it selects, so any number of painters on any threads may
// select the same pens at once. They are never deleted.
struct PainterPens {
    HPEN trace = CreatePen(PS_SOLID, 2, kCyan);
    HPEN unclassified = CreatePen(PS_SOLID, 2, kCyan);
    HPEN person = CreatePen(PS_SOLID, 3, kGreen);
    HPEN car = CreatePen(PS_SOLID, 3, kBlue);
    HPEN maxSize = CreatePen(PS_SOLID, 1, kGreen);
    HPEN minSize = CreatePen(PS_SOLID, 1, kGreen);
    HPEN thinBlue = CreatePen(PS_SOLID, 1, kBlue);
    HPEN alarm = CreatePen(PS_SOLID, 3, kRed);
    std::array<HPEN, kObjectColourCount> objects = [] {
        std::array<HPEN, kObjectColourCount> pens{};
        for (int i = 0; i < kObjectColourCount; ++i) {
            pens[i] = CreatePen(PS_SOLID, 3, kObjectColours[i]);
        }
        return pens;
    }();
};

const PainterPens& SharedPainterPens()
{
    static const PainterPens* pens = new PainterPens;
    return *pens;
}

// The message and normal fonts of a paint, by the LOGFONT height the picture's width gives, kept
// for the thread that paints: the feeds paint their analytics each on their own thread, each at
// one or two sizes, so a paint finds its fonts made by the paint before. Deleted when the thread
// ends; past kMaxPaintFontHeights heights a paint makes and deletes its own.
class PaintFonts {
public:
    static constexpr size_t kMaxPaintFontHeights = 16;
    ~PaintFonts()
    {
        for (const Entry& entry : m_entries) {
            DeleteObject(entry.message);
            DeleteObject(entry.normal);
        }
    }
    // False when the fonts are to be made by the caller.
    bool Find(const RECT& rect, HFONT& message, HFONT& normal)
    {
        const int height = GetVAFontHeight(rect, 100);
        for (const Entry& entry : m_entries) {
            if (entry.height == height) {
                message = entry.message;
                normal = entry.normal;
                return true;
            }
        }
        if (m_entries.size() >= kMaxPaintFontHeights) {
            return false;
        }
        message = CreateVAFont(rect, 0, TRUE);
        normal = CreateVAFont(rect, 0, FALSE);
        m_entries.push_back(Entry{height, message, normal});
        return true;
    }

private:
    struct Entry {
        int height;
        HFONT message;
        HFONT normal;
    };
    std::vector<Entry> m_entries;
};

thread_local PaintFonts t_paintFonts;

} // namespace

CVAPainter::CVAPainter(CVAContext* context)
    : CVAComponent(context), m_tracePen(SharedPainterPens().trace),
      m_unclassifiedPen(SharedPainterPens().unclassified), m_personPen(SharedPainterPens().person),
      m_carPen(SharedPainterPens().car), m_maxSizePen(SharedPainterPens().maxSize),
      m_minSizePen(SharedPainterPens().minSize), m_thinBluePen(SharedPainterPens().thinBlue),
      m_alarmPen(SharedPainterPens().alarm), m_objectPens(SharedPainterPens().objects)
{
}

CVAPainter::~CVAPainter()
{
    if (m_dc != nullptr) {
        EndPaint();
    }
}

void CVAPainter::BeginPaint(HDC dc, const RECT& rect)
{
    if (m_dc != nullptr) {
        EndPaint();
    }
    m_dc = dc;
    m_rect = rect;
    m_placed.clear();
    m_pendingLabels.clear();
    m_drawingRules = false;
    m_ownsFonts = !t_paintFonts.Find(rect, m_messageFont, m_normalFont);
    if (m_ownsFonts) {
        m_messageFont = CreateVAFont(rect, 0, TRUE);
        m_normalFont = CreateVAFont(rect, 0, FALSE);
    }
    m_savedBkMode = SetBkMode(dc, TRANSPARENT);
    m_savedTextColour = GetTextColor(dc);
    m_savedBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    m_savedPen = SelectObject(dc, m_tracePen);
    m_savedFont = SelectObject(dc, m_normalFont);
}

void CVAPainter::EndPaint()
{
    if (m_dc == nullptr) {
        return;
    }
    DrawMessages();
    SetBkMode(m_dc, m_savedBkMode);
    SetTextColor(m_dc, m_savedTextColour);
    SelectObject(m_dc, m_savedBrush);
    SelectObject(m_dc, m_savedPen);
    SelectObject(m_dc, m_savedFont);
    if (m_ownsFonts) {
        DeleteObject(m_messageFont);
        DeleteObject(m_normalFont);
    }
    m_ownsFonts = false;
    m_messageFont = nullptr;
    m_normalFont = nullptr;
    m_lastPaint.picture = m_rect;
    m_lastPaint.labels = std::move(m_placed);
    m_placed.clear();
    m_dc = nullptr;
    m_rect = RECT{0, 0, 0, 0};
}

void CVAPainter::NoteLabel(const RECT& box, const CString& text) const
{
    if (m_dc != nullptr) {
        m_placed.push_back(VADrawnLabel{box, text, FALSE});
    }
}

VALabelLayout CVAPainter::PlaceLabel(const POINT& origin, const CString& text)
{
    if (m_dc == nullptr) {
        VALabelLayout layout;
        layout.lines.push_back(text);
        layout.at = origin;
        return layout;
    }
    std::vector<RECT> avoid;
    avoid.reserve(m_placed.size());
    for (const VADrawnLabel& placed : m_placed) {
        avoid.push_back(placed.box);
    }
    VALabelLayout layout = LayOutLabel(m_dc, origin, text, m_rect, avoid);
    m_placed.push_back(VADrawnLabel{layout.box, text, TRUE, layout.fontSize});
    return layout;
}

void CVAPainter::DrawLabel(const POINT& origin, const CString& text, COLORREF colour)
{
    if (m_dc == nullptr) {
        return;
    }
    if (m_drawingRules) {
        m_pendingLabels.push_back(PendingLabel{origin, text, colour, GetCurrentObject(m_dc, OBJ_FONT)});
    } else {
        DrawLabelLayout(m_dc, PlaceLabel(origin, text), colour, -1);
    }
}

void CVAPainter::DrawPendingLabels()
{
    if (m_pendingLabels.empty()) {
        return;
    }
    std::vector<RECT> drawnBefore;
    for (const VADrawnLabel& placed : m_placed) {
        drawnBefore.push_back(placed.box);
    }
    // All laid out in order; when one cannot be placed clear, all again from a smaller font. A label
    // laid out again among the same boxes as before (those of the labels before it unmoved) keeps
    // the places found for its sizes. Each label avoids all that the labels before it in the same
    // round avoid, and more: a size with no clear place for one has none for those after it. The
    // sizes with none among the texts drawn before (what the first label avoids) hold for every
    // round.
    struct Placing {
        std::vector<RECT> avoid;
        std::unique_ptr<CVALabelPlacer> placer;
        LabelText* texts = nullptr;
    };
    LabelTexts& texts = LabelTexts::ForThisThread();
    texts.Tidy();
    // Every label avoids the texts drawn before first: their edges are sorted once, here.
    CVALabelPlacer placerBefore(POINT{0, 0}, m_rect, drawnBefore);
    std::vector<Placing> placings(m_pendingLabels.size());
    std::vector<VALabelLayout> layouts;
    std::vector<SIZE> notClearBefore;
    std::vector<SIZE> notClear;
    // The room the texts drawn before leave, then what the labels placed in the round leave.
    CVAClearRoom roomBefore(m_rect);
    for (const RECT& box : drawnBefore) {
        roomBefore.Add(box);
    }
    // The labels' fonts' sizes. A round ends at the first label with no clear place once a label
    // was drawn as large as any can be in the round: the round after it is known then.
    std::vector<int> fontSizes;
    for (const PendingLabel& label : m_pendingLabels) {
        HGDIOBJ previous = label.font != nullptr ? SelectObject(m_dc, label.font) : nullptr;
        fontSizes.push_back(LabelFontSize(m_dc));
        if (previous != nullptr) {
            SelectObject(m_dc, previous);
        }
    }
    for (int largest = 0;;) {
        layouts.clear();
        notClear = notClearBefore;
        RoundRoom room(roomBefore);
        std::vector<RECT> avoid = drawnBefore;
        bool clear = true;
        int drawnSize = 0;
        int largestSize = 0;
        for (const int fontSize : fontSizes) {
            largestSize = std::max(largestSize, LargestLabelSize(fontSize, largest));
        }
        for (size_t i = 0; i < m_pendingLabels.size(); ++i) {
            const PendingLabel& label = m_pendingLabels[i];
            Placing& placing = placings[i];
            if (placing.placer == nullptr || !SameBoxes(placing.avoid, avoid)) {
                placing.placer.reset();
                placing.avoid = avoid;
                placing.placer =
                    std::make_unique<CVALabelPlacer>(label.origin, m_rect, placing.avoid, placerBefore);
            }
            HGDIOBJ previous = label.font != nullptr ? SelectObject(m_dc, label.font) : nullptr;
            if (placing.texts == nullptr) {
                placing.texts = &texts.Find(m_dc, m_rect, label.text);
            }
            // Once a label is as large as any can be in the round, the first with no clear place ends
            // it, and where that one would go does not matter.
            const bool roundKnown = drawnSize > kSmallestLabelFont && drawnSize >= largestSize;
            layouts.push_back(LayOutLabelWith(m_dc, label.text, m_rect, *placing.placer, largest, notClear,
                                              *placing.texts, &room, roundKnown));
            if (i == 0) {
                notClearBefore = notClear;
            }
            if (previous != nullptr) {
                SelectObject(m_dc, previous);
            }
            avoid.push_back(layouts.back().box);
            room.Add(layouts.back().box);
            clear = clear && layouts.back().clear;
            drawnSize = std::max(drawnSize, layouts.back().fontSize);
            if (!clear && drawnSize > kSmallestLabelFont && drawnSize >= largestSize) {
                break;
            }
        }
        if (clear || drawnSize <= kSmallestLabelFont) {
            break;
        }
        largest = drawnSize - std::max(1, drawnSize / 10);
    }
    for (size_t i = 0; i < m_pendingLabels.size(); ++i) {
        const PendingLabel& label = m_pendingLabels[i];
        m_placed.push_back(VADrawnLabel{layouts[i].box, label.text, TRUE, layouts[i].fontSize});
        HGDIOBJ previous = label.font != nullptr ? SelectObject(m_dc, label.font) : nullptr;
        DrawLabelLayout(m_dc, layouts[i], label.colour, -1);
        if (previous != nullptr) {
            SelectObject(m_dc, previous);
        }
    }
    m_pendingLabels.clear();
}

void CVAPainter::DrawObjects(const CVAObjectSet* current, const CVAObjectSet* missing)
{
    if (m_dc == nullptr) {
        return;
    }
    if (current != nullptr) {
        current->Draw(*this, m_dc, m_rect, FALSE);
    }
    if (missing != nullptr) {
        missing->Draw(*this, m_dc, m_rect, TRUE);
    }
}

void CVAPainter::DrawObjects()
{
    if (const IVAContextView* view = ContextView()) {
        DrawObjects(view->GetCurrentObjects(), view->GetMissingObjects());
    }
}

void CVAPainter::DrawRules(CVARuleSet* ruleSet)
{
    if (m_dc != nullptr && ruleSet != nullptr) {
        m_drawingRules = true;
        ruleSet->DrawRules(m_dc, &m_rect);
        m_drawingRules = false;
        DrawPendingLabels();
    }
}

void CVAPainter::DrawLandscape(CVALandscape* landscape)
{
    if (landscape == nullptr || m_dc == nullptr) {
        return;
    }
    SelectObject(m_dc, m_tracePen);
    landscape->Draw(m_dc, m_rect);
}

void CVAPainter::AddMessage(const CString& text, COLORREF colour, int durationMs)
{
    if (GetMessageCount() >= kMaxMessages) {
        return;
    }
    const IVAContextView* view = ContextView();
    const LONGLONG start = view != nullptr ? view->GetFrameTime() : 0;
    m_messages.push_back(std::make_unique<CVAOverlayMessage>(text, colour, start, durationMs));
}

void CVAPainter::DrawMessageText(int x, int y, const CString& text, COLORREF colour)
{
    DrawOutlinedText(m_dc, x, y, text, colour, -1);
}

void CVAPainter::DrawMessages()
{
    if (m_dc != nullptr && !m_messages.empty()) {
        const int height = std::abs(GetVAFontHeight(m_rect, 100));
        const int step = height + std::max(2, height / 4);
        HGDIOBJ previous = SelectObject(m_dc, m_messageFont);
        LONGLONG y = static_cast<LONGLONG>(m_rect.bottom) - 2LL * height;
        for (const auto& message : m_messages) {
            if (y <= 0) {
                break;
            }
            DrawMessageText(height, static_cast<int>(y), message->m_text, message->m_colour);
            y -= step;
        }
        SelectObject(m_dc, previous);
    }
    const IVAContextView* view = ContextView();
    const LONGLONG now = view != nullptr ? view->GetFrameTime() : 0;
    std::erase_if(m_messages, [now](const auto& message) { return !message->IsActive(now); });
}

void CVAPainter::DrawConfigDescription(BOOL frameRateWarning)
{
    const IVAContextView* view = ContextView();
    if (m_config == nullptr || view == nullptr) {
        return;
    }
    const CVAConfig& config = *m_config;
    CString line;
    line.Format("%s: %s", LoadLangStringDefault(TextId::VaSegmentationMethod).GetString(),
                GetSegmentationMethodName(config.m_segmentationMethod).GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s: %s", LoadLangStringDefault(TextId::VaDetectionMethod).GetString(),
                GetObjectFilterName(config.m_detectionType).GetString());
    AddMessage(line, kGreen, 0);
    const CString ms = LoadLangStringDefault(TextId::VaMilliseconds);
    line.Format("%s %d %s", LoadLangStringDefault(TextId::VaDropObjectsAfterMissing).GetString(),
                config.m_missThresholdMs, ms.GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %s", LoadLangStringDefault(TextId::VaDetectObjectAfterExist).GetString(),
                config.m_matureTimeMs, ms.GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %%", LoadLangStringDefault(TextId::VaObjectSizeThreshold).GetString(),
                config.m_objectSizeThreshold);
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %%", LoadLangStringDefault(TextId::VaLightChangeThreshold).GetString(),
                config.m_lightChangeThreshold);
    AddMessage(line, kGreen, 0);
    line.Format("%s: %dx%d", LoadLangStringDefault(TextId::VaKernelResolution).GetString(),
                view->GetFrameWidth(), view->GetFrameHeight());
    AddMessage(line, kGreen, 0);
    if (config.m_recountObjects != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaTwoPassObjectCount), kGreen, 0);
    }
    if (config.m_strictSizeCheck != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaStrictSizeEstimation), kGreen, 0);
    }
    if (config.m_strictTraceCheck != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaCountByTrace), kGreen, 0);
    }
    const int fps = view->GetFps();
    line.Format("%s: %d", LoadLangStringDefault(TextId::VaProcessedFps).GetString(), fps);
    COLORREF colour = kGreen;
    if (fps < 5 && frameRateWarning) {
        line += LoadLangStringDefault(TextId::VaFrameRateTooLow);
        colour = kRed;
    }
    AddMessage(line, colour, 0);
}

CString GetSegmentationMethodName(int method)
{
    static constexpr TextId kNames[] = {TextId::SegAdvancedFast,
                                        TextId::SegSimpleFast,
                                        TextId::SegAdvancedSlow,
                                        TextId::SegAdvancedColorSlow,
                                        TextId::SegAdvancedColorFloatSlowest,
                                        TextId::SegSimpleNoiseRemoval,
                                        TextId::SegAdvancedIntegerSlow,
                                        TextId::SegAdvancedFastBlock,
                                        TextId::SegAdvancedMultipleBackground,
                                        TextId::SegDepthOverhead,
                                        TextId::SegDepthSkeleton};
    if (method < 0 || method >= static_cast<int>(std::size(kNames))) {
        return LoadLangStringDefault(TextId::UnknownFilter);
    }
    return LoadLangStringDefault(kNames[method]);
}
