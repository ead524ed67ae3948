// Fonts and text: CreateFont, TextOut, DrawText, extents and metrics.
#include "platform/gdi/gdi_internal.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextLayout>
#include <QThreadStorage>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::gdi::detail {
namespace {

bool IsFixedFace(const std::string& lower)
{
    static const char* const kFixed[] = {"courier", "console", "consolas", "fixedsys", "terminal", "mono"};
    return std::any_of(std::begin(kFixed), std::end(kFixed),
                       [&](const char* name) { return lower.find(name) != std::string::npos; });
}

// The faces of Windows dialogs and of the interface fonts the program asks for. Dialogs and the
// main window are laid out in absolute pixels for them (8 point, 11 pixels, average letter width
// about 5.5 to 6 pixels), so they map to an installed font of close widths rather than to the wider
// default sans face, whose texts would be cut off by their controls.
constexpr const char* kDialogFaces[] = {"tahoma",         "ms sans serif",        "ms shell dlg",
                                        "ms shell dlg 2", "microsoft sans serif", "arial"};

// Face names the program asks for ("Tahoma", "Courier New", "Lucida Console") are Windows fonts;
// they map to an installed font of the same kind.
QString ResolveFamily(const LOGFONTA& log)
{
    std::string face(log.lfFaceName, strnlen(log.lfFaceName, LF_FACESIZE));
    std::string lower = face;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    bool fixed = IsFixedFace(lower) || (face.empty() && ((log.lfPitchAndFamily & 3) == FIXED_PITCH ||
                                                         (log.lfPitchAndFamily & 0xF0) == FF_MODERN));
    std::string key = lower + (fixed ? "|fixed" : "|var");

    static std::mutex mutex;
    // Never destroyed: any thread draws text, also while the process ends.
    static auto& cache = *new std::map<std::string, QString>;
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    auto installed = [](const QString& family) { return QFontDatabase::hasFamily(family); };
    QString family;
    QString requested = QString::fromLatin1(face.c_str());
    if (!requested.isEmpty() && installed(requested)) {
        family = requested;
    } else if (!fixed &&
               std::find(std::begin(kDialogFaces), std::end(kDialogFaces), lower) != std::end(kDialogFaces)) {
        family = ChooseDialogFamily(installed);
    } else {
        QString fallback = fixed ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans");
        family = installed(fallback) ? fallback : QString();
    }
    if (family.isEmpty()) {
        family =
            QFontDatabase::systemFont(fixed ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont).family();
    }
    cache.emplace(key, family);
    return family;
}

struct TextLine {
    QString text;
    int width = 0;
};

// Removes mnemonic prefixes: "&&" becomes "&", a single "&" disappears.
QString StripPrefixes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out.append(u'&');
                ++i;
            }
            continue;
        }
        out.append(text[i]);
    }
    return out;
}

QString ExpandTabs(const QString& text)
{
    QString out;
    int column = 0;
    for (QChar c : text) {
        if (c == u'\t') {
            int spaces = 8 - column % 8;
            out.append(QString(spaces, u' '));
            column += spaces;
        } else {
            out.append(c);
            column = (c == u'\n' || c == u'\r') ? 0 : column + 1;
        }
    }
    return out;
}

// advance(text) is the width of a text; elide(text, width) shortens a text to width with an ellipsis.
template <typename Advance, typename Elide>
std::vector<TextLine> LayoutLines(QString text, UINT format, int width, Advance advance, Elide elide)
{
    std::vector<QString> paragraphs;
    if (format & DT_SINGLELINE) {
        text.remove(u'\r');
        text.remove(u'\n');
        paragraphs.push_back(text);
    } else {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        for (const QString& part : text.split(u'\n')) {
            paragraphs.push_back(part);
        }
    }
    std::vector<TextLine> lines;
    for (const QString& paragraph : paragraphs) {
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back({paragraph, 0});
            continue;
        }
        // Greedy breaking at spaces; a word wider than the rectangle keeps a line of its own.
        QString current;
        for (const QString& word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            QString candidate = current.isEmpty() ? word : current + u' ' + word;
            if (current.isEmpty() || advance(candidate) <= width) {
                current = candidate;
            } else {
                lines.push_back({current, 0});
                current = word;
            }
        }
        lines.push_back({current, 0});
    }
    for (TextLine& line : lines) {
        if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && advance(line.text) > width) {
            line.text = elide(line.text, std::max(0, width));
        }
        line.width = advance(line.text);
    }
    return lines;
}

bool HaveGuiApplication()
{
    if (qGuiApp == nullptr) {
        SetLastError(ERROR_NOT_READY); // fonts need the application object
        return false;
    }
    return true;
}

} // namespace

QString ToQString(LPCSTR text, int length)
{
    if (text == nullptr) {
        return QString();
    }
    int count = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    if (count == 0) {
        return QString();
    }
    // The ANSI code pages (and UTF-8) keep ASCII as it is: most texts need no table.
    if (std::all_of(text, text + count, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return QString::fromLatin1(text, count);
    }
    int wideCount = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
    if (wideCount <= 0) {
        return QString::fromLatin1(text, count);
    }
    std::u16string wide(static_cast<size_t>(wideCount), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, count, wide.data(), wideCount);
    return QString::fromUtf16(wide.data(), wideCount);
}

QFont MakeFont(const LOGFONTA& log)
{
    QFont font(ResolveFamily(log));
    LONG weight = log.lfWeight <= 0 ? FW_NORMAL : std::clamp<LONG>(log.lfWeight, 1, 1000);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(log.lfItalic != 0);
    font.setUnderline(log.lfUnderline != 0);
    font.setStrikeOut(log.lfStrikeOut != 0);
    font.setKerning(false);
    if (log.lfQuality == NONANTIALIASED_QUALITY) {
        font.setStyleStrategy(QFont::NoAntialias);
    }
    if (log.lfHeight < 0) {
        font.setPixelSize(std::max<LONG>(1, -log.lfHeight));
    } else if (log.lfHeight == 0) {
        font.setPixelSize(12);
    } else {
        // A positive height is the cell height (ascent + descent), internal leading included.
        font.setPixelSize(log.lfHeight);
        QFontMetrics metrics(font);
        int cell = metrics.ascent() + metrics.descent();
        if (cell > 0) {
            font.setPixelSize(std::max(1, (log.lfHeight * log.lfHeight + cell / 2) / cell));
        }
    }
    return font;
}

namespace {

// One line of aliased text as the painter draws its glyph runs, kept as each row's runs of set
// pixels. An aliased glyph only sets pixels to the pen's colour, and the painter places glyphs at
// positions it rounds after its translation, so the pixels of a line drawn once at a whole-pixel
// origin serve every whole-pixel origin: the line is then drawn by filling these runs in the text
// colour, without a painter (which costs more to open and set up than most labels cost to draw).
struct TextMask {
    struct Span {
        int x = 0;
        int length = 0;
    };
    // Where the point the line is drawn at (its left end on the baseline) lies in the mask.
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;
    std::vector<int> rowStart; // height + 1 indexes into spans: row y's are [rowStart[y], rowStart[y + 1])
    std::vector<Span> spans;
};

// Masks larger than this (a line of thousands of pixels) are left to the painter.
constexpr qint64 kMaxMaskPixels = 1 << 22;

// The painter keeps the bitmaps of glyphs smaller than this many pixels (64 unless the environment
// says otherwise) and places them at whole pixels; it fills larger glyphs as outlines, whose pixels
// change with where on the pixel grid the line starts, so no mask stands for those.
int MaxCachedGlyphPixels()
{
    static const int pixels = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE", &ok);
        return ok ? value : 64;
    }();
    return pixels;
}

// Draws the glyph runs once, white on black, with their baseline origin where a painter on a DC's
// surface would put them (see DrawTextLine), and keeps the pixels drawn. Null when the painter
// drew any pixel with partial coverage (the font engine antialiases after all) or near the mask's
// edge (glyphs reaching beyond their bounds): such lines are left to the painter.
std::unique_ptr<TextMask> MakeTextMask(const QList<QGlyphRun>& runs, qreal baseline, int pixelSize,
                                       bool aliasedSurface)
{
    if (pixelSize <= 0 || pixelSize >= MaxCachedGlyphPixels()) {
        return nullptr;
    }
    QRectF bounds;
    for (const QGlyphRun& run : runs) {
        bounds |= run.boundingRect();
    }
    // Hinting may move a glyph's pixels a little beyond its outline's bounds: a margin of a whole
    // line height leaves room for that, and the edge test below catches what still would not fit.
    const int margin = pixelSize + 4;
    const qreal extent = std::max({std::abs(bounds.left()), std::abs(bounds.right()), std::abs(bounds.top()),
                                   std::abs(bounds.bottom()), std::abs(baseline)});
    if (!qIsFinite(extent) || extent > 1 << 16) {
        return nullptr;
    }
    auto mask = std::make_unique<TextMask>();
    mask->originX = margin + qCeil(-bounds.left());
    mask->originY = margin + qCeil(baseline - bounds.top());
    mask->width = mask->originX + std::max(0, qCeil(bounds.right())) + margin;
    mask->height = qCeil(mask->originY - baseline + bounds.bottom()) + margin;
    if (mask->width <= 0 || mask->height <= 0 ||
        static_cast<qint64>(mask->width) * mask->height > kMaxMaskPixels) {
        return nullptr;
    }
    constexpr QRgb kClear = 0xFF000000u;
    constexpr QRgb kSet = 0xFFFFFFFFu;
    QImage image(mask->width, mask->height, QImage::Format_RGB32);
    image.fill(kClear);
    {
        QPainter painter(&image);
        if (aliasedSurface) {
            painter.setRenderHint(QPainter::TextAntialiasing, false);
        }
        painter.setPen(QColor(Qt::white));
        const QPointF at(mask->originX, mask->originY);
        const QPointF origin(at.x(), at.y() - baseline);
        for (const QGlyphRun& run : runs) {
            painter.drawGlyphRun(origin, run);
        }
    }
    mask->rowStart.reserve(static_cast<size_t>(mask->height) + 1);
    for (int y = 0; y < mask->height; ++y) {
        mask->rowStart.push_back(static_cast<int>(mask->spans.size()));
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool edgeRow = y == 0 || y == mask->height - 1;
        for (int x = 0; x < mask->width;) {
            if (row[x] == kClear) {
                ++x;
                continue;
            }
            if (row[x] != kSet || edgeRow) {
                return nullptr;
            }
            const int start = x;
            while (x < mask->width && row[x] == kSet) {
                ++x;
            }
            if (start == 0 || x == mask->width) {
                return nullptr;
            }
            mask->spans.push_back({start, x - start});
        }
    }
    mask->rowStart.push_back(static_cast<int>(mask->spans.size()));
    return mask;
}

// Calls fill(part) for each part of the rectangle (x, y, width, height), in device coordinates, that
// lies inside the image and the clip region (device coordinates) if any.
template <typename Fill>
void ForEachVisiblePart(const QImage& image, qint64 x, qint64 y, qint64 width, qint64 height,
                        const std::optional<QRegion>& clip, Fill fill)
{
    const qint64 x0 = std::max<qint64>(x, 0);
    const qint64 y0 = std::max<qint64>(y, 0);
    const qint64 x1 = std::min<qint64>(x + width, image.width());
    const qint64 y1 = std::min<qint64>(y + height, image.height());
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const QRect area(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0));
    if (!clip) {
        fill(area);
        return;
    }
    for (const QRect& rect : *clip) {
        const QRect part = rect & area;
        if (!part.isEmpty()) {
            fill(part);
        }
    }
}

// Sets the pixels of a rectangle in device coordinates of an RGB32 image to `pixel`, inside the
// image and the clip region if any.
void FillPixels(QImage& image, qint64 x, qint64 y, qint64 width, qint64 height,
                const std::optional<QRegion>& clip, QRgb pixel)
{
    ForEachVisiblePart(image, x, y, width, height, clip, [&](const QRect& part) {
        for (int row = part.top(); row <= part.bottom(); ++row) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            std::fill(line + part.left(), line + part.right() + 1, pixel);
        }
    });
}

// Sets the mask's pixels to `pixel` in an RGB32 image, the mask's top left corner at (left, top)
// in device coordinates, inside the image and the clip region (device coordinates) if any.
void FillTextMask(QImage& image, const TextMask& mask, qint64 left, qint64 top,
                  const std::optional<QRegion>& clip, QRgb pixel)
{
    if (mask.spans.empty()) {
        return;
    }
    ForEachVisiblePart(image, left, top, mask.width, mask.height, clip, [&](const QRect& part) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto row = static_cast<size_t>(y - top);
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int i = mask.rowStart[row]; i < mask.rowStart[row + 1]; ++i) {
                const TextMask::Span& span = mask.spans[static_cast<size_t>(i)];
                const qint64 from = std::max<qint64>(left + span.x, part.left());
                const qint64 to = std::min<qint64>(left + span.x + span.length, part.right() + 1);
                if (from < to) {
                    std::fill(line + from, line + to, pixel);
                }
            }
        }
    });
}

// A font as one thread measures and draws it. Each question put to a Qt font (a width, the ascent)
// takes a lock the whole process shares, and each width or drawing shapes the text again; sixteen
// feeds drawing their labels every frame would queue on that lock and lay out the same texts over
// and over. So each thread keeps what it learnt of a font here: its metrics, the width of each text,
// and each text's glyphs as laid out once. Qt's font engines belong to the thread that made them,
// which is why this is kept per thread.
class ThreadFont {
public:
    explicit ThreadFont(const QFont& font) : m_font(font), m_metrics(font)
    {
        ascent = m_metrics.ascent();
        descent = m_metrics.descent();
        height = m_metrics.height();
        leading = m_metrics.leading();
        averageCharWidth = m_metrics.averageCharWidth();
        maxWidth = m_metrics.maxWidth();
        m_plainGlyphs = !font.underline() && !font.strikeOut() && !font.overline();
    }

    const QFont& Font() const { return m_font; }
    // For what is not kept (elided texts).
    const QFontMetrics& Metrics() const { return m_metrics; }

    int Advance(const QString& text)
    {
        auto it = m_advances.constFind(text);
        if (it != m_advances.constEnd()) {
            return *it;
        }
        if (m_advances.size() >= kMaxTexts) {
            m_advances.clear();
        }
        const int advance = m_metrics.horizontalAdvance(text);
        m_advances.insert(text, advance);
        return advance;
    }

    // The glyphs of a left-to-right line of text, as a painter would lay it out, with their baseline
    // at y (relative to the run positions); null for a text the painter must lay out itself (control
    // characters, decorated fonts, a layout that is not one line).
    struct Glyphs {
        QList<QGlyphRun> runs;
        qreal baseline = 0;
        // The line's pixels (LineMask), made at its first drawing.
        bool maskMade = false;
        std::shared_ptr<const TextMask> mask;
    };
    const Glyphs* LineGlyphs(const QString& text) { return FindGlyphs(text); }

    // The pixels of a line LineGlyphs lays out, as a painter draws them with this font on a
    // surface that asks for aliased text or not; null when the line is not made of plain aliased
    // pixels (or LineGlyphs has no glyphs for it).
    const TextMask* LineMask(const QString& text, bool aliasedSurface)
    {
        Glyphs* glyphs = FindGlyphs(text);
        if (glyphs == nullptr) {
            return nullptr;
        }
        if (!glyphs->maskMade) {
            glyphs->maskMade = true;
            glyphs->mask = MakeTextMask(glyphs->runs, glyphs->baseline, m_font.pixelSize(), aliasedSurface);
        }
        return glyphs->mask.get();
    }

    int ascent = 0;
    int descent = 0;
    int height = 0;
    int leading = 0;
    int averageCharWidth = 0;
    int maxWidth = 0;

private:
    // Texts kept per font before they are all let go: the labels, counts and dwell times of some
    // frames of a feed, while the memory a thread keeps stays within a few megabytes.
    static constexpr qsizetype kMaxTexts = 512;

    Glyphs* FindGlyphs(const QString& text)
    {
        if (!m_plainGlyphs || text.isEmpty()) {
            return nullptr;
        }
        auto it = m_glyphs.find(text);
        if (it == m_glyphs.end()) {
            if (m_glyphs.size() >= kMaxTexts) {
                m_glyphs.clear();
            }
            it = m_glyphs.insert(text, LayOut(text));
        }
        return it->runs.isEmpty() ? nullptr : &*it;
    }

    Glyphs LayOut(const QString& text) const
    {
        Glyphs glyphs;
        for (QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line ||
                c.category() == QChar::Separator_Paragraph) {
                return glyphs;
            }
        }
        QTextLayout layout(text, m_font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            layout.endLayout();
            return glyphs;
        }
        line.setLineWidth(1e9);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        if (layout.lineCount() != 1 || line.textLength() != text.size()) {
            return glyphs;
        }
        glyphs.runs = layout.glyphRuns();
        glyphs.baseline = line.ascent();
        return glyphs;
    }

    QFont m_font;
    QFontMetrics m_metrics;
    bool m_plainGlyphs = true;
    QHash<QString, int> m_advances;
    QHash<QString, Glyphs> m_glyphs;
};

// The fonts one thread has used, by what was asked for: the LOGFONT and whether text is drawn
// without antialiasing whatever it asks.
class ThreadFonts {
public:
    ThreadFont& For(const LOGFONTA& log, bool aliased)
    {
        for (size_t i = 0; i < m_fonts.size(); ++i) {
            Entry& entry = m_fonts[i];
            if (entry.aliased == aliased && std::memcmp(&entry.log, &log, sizeof log) == 0) {
                if (i != 0) {
                    std::swap(m_fonts[i], m_fonts[0]); // the next question is most often the same
                }
                return *m_fonts[0].font;
            }
        }
        if (m_fonts.size() >= kMaxFonts) {
            m_fonts.pop_back();
        }
        QFont font = MakeFont(log);
        if (aliased) {
            font.setStyleStrategy(QFont::NoAntialias);
        }
        m_fonts.insert(m_fonts.begin(), Entry{log, aliased, std::make_unique<ThreadFont>(font)});
        return *m_fonts[0].font;
    }

private:
    static constexpr size_t kMaxFonts = 32;
    struct Entry {
        LOGFONTA log;
        bool aliased;
        std::unique_ptr<ThreadFont> font;
    };
    std::vector<Entry> m_fonts;
};

// This thread's fonts. Qt lets the data of a thread go when the thread ends (the main thread's
// with the application object), newest storage first: this storage is made after Qt's own font
// cache, so the engines it refers to are still there when it goes.
ThreadFont& FontOfThread(const LOGFONTA& log, bool aliased = false)
{
    static QThreadStorage<ThreadFonts*>* storage = [] {
        (void)QFontMetrics(QFont()).height(); // Qt's font cache of this thread first
        return new QThreadStorage<ThreadFonts*>;
    }();
    if (!storage->hasLocalData()) {
        storage->setLocalData(new ThreadFonts);
    }
    return storage->localData()->For(log, aliased);
}

} // namespace

QString ChooseDialogFamily(const std::function<bool(const QString&)>& installed)
{
    for (const char* candidate : kDialogFontSubstitutes) {
        QString family = QString::fromLatin1(candidate);
        if (installed(family)) {
            return family;
        }
    }
    return QString();
}

QFont DialogFont()
{
    LOGFONTA log{};
    log.lfHeight = -kDialogFontPixels;
    log.lfWeight = FW_NORMAL;
    log.lfCharSet = DEFAULT_CHARSET;
    log.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    std::strncpy(log.lfFaceName, "MS Shell Dlg", LF_FACESIZE - 1);
    return MakeFont(log);
}

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

HFONT CreateFontIndirectA(const LOGFONTA* logFont)
{
    if (logFont == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = std::make_shared<FontObject>();
    font->log = *logFont;
    font->log.lfFaceName[LF_FACESIZE - 1] = '\0';
    return reinterpret_cast<HFONT>(AddObject(font));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName)
{
    LOGFONTA log{};
    log.lfHeight = height;
    log.lfWidth = width;
    log.lfEscapement = escapement;
    log.lfOrientation = orientation;
    log.lfWeight = weight;
    log.lfItalic = static_cast<BYTE>(italic);
    log.lfUnderline = static_cast<BYTE>(underline);
    log.lfStrikeOut = static_cast<BYTE>(strikeOut);
    log.lfCharSet = static_cast<BYTE>(charSet);
    log.lfOutPrecision = static_cast<BYTE>(outPrecision);
    log.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    log.lfQuality = static_cast<BYTE>(quality);
    log.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName != nullptr) {
        std::strncpy(log.lfFaceName, faceName, LF_FACESIZE - 1);
    }
    return CreateFontIndirectA(&log);
}

namespace {

// Draws one line of text in a LOGFONT with its baseline at `at`, on a painter on the DC's surface
// (inside Paint, the surface lock held), in the painter's pen. Text on a surface that asks for
// aliased text loses its antialiasing. Glyphs this thread laid out before are drawn as they are;
// right-to-left text is laid out by the painter.
void DrawTextLine(QPainter& painter, const DeviceContext& dc, const LOGFONTA& log, const QPointF& at,
                  const QString& text, bool rightToLeft)
{
    const bool aliased = dc.surface && dc.surface->aliasedText;
    ThreadFont& font = FontOfThread(log, aliased);
    if (aliased) {
        painter.setRenderHint(QPainter::TextAntialiasing, false);
    }
    const ThreadFont::Glyphs* glyphs = rightToLeft ? nullptr : font.LineGlyphs(text);
    if (glyphs == nullptr) {
        painter.setFont(font.Font());
        painter.drawText(at, text);
        return;
    }
    const QPointF origin(at.x(), at.y() - glyphs->baseline);
    for (const QGlyphRun& run : glyphs->runs) {
        painter.drawGlyphRun(origin, run);
    }
}

// Device positions beyond this are left to the painter, whose glyph positions are fixed-point.
constexpr qint64 kMaxMaskPosition = 1 << 20;

// Whether a line of text in a LOGFONT may be drawn at (x, y) in device coordinates from its mask
// (LineMask): aliased, unturned text not too far out.
bool MayDrawFromMask(const LOGFONTA& log, qint64 x, qint64 y)
{
    return log.lfQuality == NONANTIALIASED_QUALITY && log.lfEscapement == 0 && log.lfOrientation == 0 &&
           x >= -kMaxMaskPosition && x <= kMaxMaskPosition && y >= -kMaxMaskPosition && y <= kMaxMaskPosition;
}

} // namespace

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length)
{
    LockedDC dc(hdc);
    if (!dc || (text == nullptr && length != 0) || length < 0 || !HaveGuiApplication()) {
        return FALSE;
    }
    QString string = ToQString(text, length);
    DcState& state = dc->state;
    ThreadFont& font = FontOfThread(state.font->log);
    if (state.textAlign & TA_UPDATECP) {
        x = state.position.x;
        y = state.position.y;
    }
    int advance = font.Advance(string);
    int left = x;
    if ((state.textAlign & TA_CENTER) == TA_CENTER) {
        left = x - advance / 2;
    } else if (state.textAlign & TA_RIGHT) {
        left = x - advance;
    }
    int baseline = y + font.ascent;
    if ((state.textAlign & TA_BASELINE) == TA_BASELINE) {
        baseline = y;
    } else if (state.textAlign & TA_BOTTOM) {
        baseline = y - font.descent;
    }
    if (state.textAlign & TA_UPDATECP) {
        state.position.x = (state.textAlign & TA_RIGHT) ? left : left + advance;
    }
    if (dc->inPath) {
        dc->path.addText(QPointF(left, baseline), font.Font(), string);
        return TRUE;
    }
    Record(*dc, "TextOutA", [&](GdiRecord& record) {
        record.points = {POINT{x, y}};
        record.text.assign(text, static_cast<size_t>(length));
        record.colour = state.textColor;
        record.format = state.textAlign;
    });
    // Labels over video: aliased text, drawn straight into RGB32 images from the pixels the painter
    // drew for it once.
    const bool rightToLeft = (state.textAlign & TA_RTLREADING) != 0;
    const bool opaque = state.bkMode == OPAQUE;
    const qint64 deviceLeft = static_cast<qint64>(left) + state.viewportOrigin.x;
    const qint64 deviceBaseline = static_cast<qint64>(baseline) + state.viewportOrigin.y;
    const int boxTop = baseline - font.ascent;
    const int boxHeight = font.height;
    if (!rightToLeft && (state.bkMode == TRANSPARENT || (opaque && advance >= 0 && boxHeight >= 0)) &&
        MayDrawFromMask(state.font->log, deviceLeft, deviceBaseline)) {
        bool drawn = false;
        const bool alive = PaintPixels(*dc, [&](QImage& image) {
            if (image.format() != QImage::Format_RGB32) {
                return;
            }
            const bool aliasedSurface = dc->surface->aliasedText;
            const TextMask* mask =
                FontOfThread(state.font->log, aliasedSurface).LineMask(string, aliasedSurface);
            if (mask == nullptr) {
                return;
            }
            if (opaque) {
                FillPixels(image, deviceLeft, static_cast<qint64>(boxTop) + state.viewportOrigin.y, advance,
                           boxHeight, state.clip, ToQColor(state.bkColor).rgba());
            }
            FillTextMask(image, *mask, deviceLeft - mask->originX, deviceBaseline - mask->originY, state.clip,
                         ToQColor(state.textColor).rgba());
            drawn = true;
        });
        if (!alive || drawn) {
            return alive;
        }
    }
    return Paint(
        *dc,
        [&](QPainter& painter) {
            if (state.bkMode == OPAQUE) {
                painter.fillRect(QRect(left, baseline - font.ascent, advance, font.height),
                                 ToQColor(state.bkColor));
            }
            if (rightToLeft) {
                painter.setLayoutDirection(Qt::RightToLeft);
            }
            painter.setPen(ToQColor(state.textColor));
            DrawTextLine(painter, *dc, state.font->log, QPointF(left, baseline), string, rightToLeft);
        },
        false);
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format)
{
    LockedDC dc(hdc);
    if (!dc || rect == nullptr || (text == nullptr && length != 0) || !HaveGuiApplication()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QString string = ToQString(text, length);
    if (!(format & DT_NOPREFIX)) {
        string = StripPrefixes(string);
    }
    if (format & DT_EXPANDTABS) {
        string = ExpandTabs(string);
    }
    DcState& state = dc->state;
    ThreadFont& font = FontOfThread(state.font->log);
    int width = rect->right - rect->left;
    std::vector<TextLine> lines =
        string.isEmpty() ? std::vector<TextLine>{}
                         : LayoutLines(
                               string, format, width, [&](const QString& line) { return font.Advance(line); },
                               [&](const QString& line, int room) {
                                   return font.Metrics().elidedText(line, Qt::ElideRight, room);
                               });
    int lineHeight = font.height;
    int total = lineHeight * static_cast<int>(lines.size());

    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const TextLine& line : lines) {
            widest = std::max(widest, line.width);
        }
        // A single line keeps the left edge; wrapped text keeps the width unless a word is wider.
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    if (!dc->inPath) {
        Record(*dc, "DrawTextA", [&](GdiRecord& record) {
            record.rect = *rect;
            if (text != nullptr) {
                record.text = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
            }
            record.colour = state.textColor;
            record.format = format;
        });
    }
    int top = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) {
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        } else if (format & DT_BOTTOM) {
            top = rect->bottom - lineHeight;
        }
    }
    int result =
        (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top + total - rect->top : total;
    if (lines.empty()) {
        return result;
    }
    auto lineLeft = [&](const TextLine& line) {
        if (format & DT_CENTER) {
            return rect->left + (width - line.width) / 2;
        }
        if (format & DT_RIGHT) {
            return rect->right - line.width;
        }
        return rect->left;
    };
    if (dc->inPath) {
        for (size_t i = 0; i < lines.size(); ++i) {
            dc->path.addText(
                QPointF(lineLeft(lines[i]), top + static_cast<int>(i) * lineHeight + font.ascent),
                font.Font(), lines[i].text);
        }
        return result;
    }
    QRect clip(rect->left, rect->top, width, rect->bottom - rect->top);
    bool ok = Paint(
        *dc,
        [&](QPainter& painter) {
            if (!(format & DT_NOCLIP)) {
                painter.setClipRect(clip, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
            }
            const bool rightToLeft = (format & DT_RTLREADING) != 0;
            if (rightToLeft) {
                painter.setLayoutDirection(Qt::RightToLeft);
            }
            painter.setPen(ToQColor(state.textColor));
            for (size_t i = 0; i < lines.size(); ++i) {
                int x = lineLeft(lines[i]);
                int y = top + static_cast<int>(i) * lineHeight;
                if (state.bkMode == OPAQUE) {
                    painter.fillRect(QRect(x, y, lines[i].width, lineHeight), ToQColor(state.bkColor));
                }
                DrawTextLine(painter, *dc, state.font->log, QPointF(x, y + font.ascent), lines[i].text,
                             rightToLeft);
            }
        },
        false);
    return ok ? result : 0;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size)
{
    LockedDC dc(hdc);
    if (!dc || size == nullptr || length < 0 || (text == nullptr && length != 0) || !HaveGuiApplication()) {
        return FALSE;
    }
    ThreadFont& font = FontOfThread(dc->state.font->log);
    size->cx = font.Advance(ToQString(text, length));
    size->cy = font.height;
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm)
{
    LockedDC dc(hdc);
    if (!dc || tm == nullptr || !HaveGuiApplication()) {
        return FALSE;
    }
    const LOGFONTA& log = dc->state.font->log;
    ThreadFont& font = FontOfThread(log);
    *tm = TEXTMETRICA{};
    tm->tmAscent = font.ascent;
    tm->tmDescent = font.descent;
    tm->tmHeight = font.ascent + font.descent;
    tm->tmInternalLeading = std::max(0, tm->tmHeight - font.Font().pixelSize());
    tm->tmExternalLeading = std::max(0, font.leading);
    tm->tmAveCharWidth = font.averageCharWidth;
    tm->tmMaxCharWidth = font.maxWidth;
    tm->tmWeight = log.lfWeight <= 0 ? FW_NORMAL : log.lfWeight;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmItalic = log.lfItalic;
    tm->tmUnderlined = log.lfUnderline;
    tm->tmStruckOut = log.lfStrikeOut;
    tm->tmPitchAndFamily = log.lfPitchAndFamily;
    tm->tmCharSet = log.lfCharSet;
    return TRUE;
}

int GetTextFaceA(HDC hdc, int count, LPSTR faceName)
{
    LockedDC dc(hdc);
    if (!dc) {
        return 0;
    }
    const char* face = dc->state.font->log.lfFaceName;
    int length = static_cast<int>(strnlen(face, LF_FACESIZE));
    if (faceName == nullptr) {
        return length + 1;
    }
    if (count <= 0) {
        return 0;
    }
    int n = std::min(length, count - 1);
    std::memcpy(faceName, face, static_cast<size_t>(n));
    faceName[n] = '\0';
    return n;
}
