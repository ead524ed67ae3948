// Fonts and text: CreateFont, TextOut, DrawText, extents and metrics.
#include "platform/gdi/gdi_internal.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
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

std::vector<TextLine> LayoutLines(QString text, UINT format, int width, const QFontMetrics& metrics)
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
            if (current.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
                current = candidate;
            } else {
                lines.push_back({current, 0});
                current = word;
            }
        }
        lines.push_back({current, 0});
    }
    for (TextLine& line : lines) {
        if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && metrics.horizontalAdvance(line.text) > width) {
            line.text = metrics.elidedText(line.text, Qt::ElideRight, std::max(0, width));
        }
        line.width = metrics.horizontalAdvance(line.text);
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

// Selects the font into a painter on the DC's surface (inside Paint, the surface lock held); text on
// a surface that asks for aliased text loses its antialiasing.
void SelectTextFont(QPainter& painter, const DeviceContext& dc, QFont font)
{
    if (dc.surface && dc.surface->aliasedText) {
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
    }
    painter.setFont(font);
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
    QFont font = MakeFont(state.font->log);
    QFontMetrics metrics(font);
    if (state.textAlign & TA_UPDATECP) {
        x = state.position.x;
        y = state.position.y;
    }
    int advance = metrics.horizontalAdvance(string);
    int left = x;
    if ((state.textAlign & TA_CENTER) == TA_CENTER) {
        left = x - advance / 2;
    } else if (state.textAlign & TA_RIGHT) {
        left = x - advance;
    }
    int baseline = y + metrics.ascent();
    if ((state.textAlign & TA_BASELINE) == TA_BASELINE) {
        baseline = y;
    } else if (state.textAlign & TA_BOTTOM) {
        baseline = y - metrics.descent();
    }
    if (state.textAlign & TA_UPDATECP) {
        state.position.x = (state.textAlign & TA_RIGHT) ? left : left + advance;
    }
    if (dc->inPath) {
        dc->path.addText(QPointF(left, baseline), font, string);
        return TRUE;
    }
    Record(*dc, "TextOutA", [&](GdiRecord& record) {
        record.points = {POINT{x, y}};
        record.text.assign(text, static_cast<size_t>(length));
        record.colour = state.textColor;
        record.format = state.textAlign;
    });
    return Paint(
        *dc,
        [&](QPainter& painter) {
            if (state.bkMode == OPAQUE) {
                painter.fillRect(QRect(left, baseline - metrics.ascent(), advance, metrics.height()),
                                 ToQColor(state.bkColor));
            }
            if (state.textAlign & TA_RTLREADING) {
                painter.setLayoutDirection(Qt::RightToLeft);
            }
            SelectTextFont(painter, *dc, font);
            painter.setPen(ToQColor(state.textColor));
            painter.drawText(QPointF(left, baseline), string);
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
    QFont font = MakeFont(state.font->log);
    QFontMetrics metrics(font);
    int width = rect->right - rect->left;
    std::vector<TextLine> lines =
        string.isEmpty() ? std::vector<TextLine>{} : LayoutLines(string, format, width, metrics);
    int lineHeight = metrics.height();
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
                QPointF(lineLeft(lines[i]), top + static_cast<int>(i) * lineHeight + metrics.ascent()), font,
                lines[i].text);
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
            if (format & DT_RTLREADING) {
                painter.setLayoutDirection(Qt::RightToLeft);
            }
            SelectTextFont(painter, *dc, font);
            painter.setPen(ToQColor(state.textColor));
            for (size_t i = 0; i < lines.size(); ++i) {
                int x = lineLeft(lines[i]);
                int y = top + static_cast<int>(i) * lineHeight;
                if (state.bkMode == OPAQUE) {
                    painter.fillRect(QRect(x, y, lines[i].width, lineHeight), ToQColor(state.bkColor));
                }
                painter.drawText(QPointF(x, y + metrics.ascent()), lines[i].text);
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
    QFontMetrics metrics(MakeFont(dc->state.font->log));
    size->cx = metrics.horizontalAdvance(ToQString(text, length));
    size->cy = metrics.height();
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm)
{
    LockedDC dc(hdc);
    if (!dc || tm == nullptr || !HaveGuiApplication()) {
        return FALSE;
    }
    const LOGFONTA& log = dc->state.font->log;
    QFont font = MakeFont(log);
    QFontMetrics metrics(font);
    *tm = TEXTMETRICA{};
    tm->tmAscent = metrics.ascent();
    tm->tmDescent = metrics.descent();
    tm->tmHeight = metrics.ascent() + metrics.descent();
    tm->tmInternalLeading = std::max(0, tm->tmHeight - font.pixelSize());
    tm->tmExternalLeading = std::max(0, metrics.leading());
    tm->tmAveCharWidth = metrics.averageCharWidth();
    tm->tmMaxCharWidth = metrics.maxWidth();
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
