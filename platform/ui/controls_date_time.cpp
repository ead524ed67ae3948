// SysDateTimePick32: date and time pickers over QDateTimeEdit.
#include "platform/ui/controls_internal.h"

#include <QDateTimeEdit>
#include <QLocale>

namespace platform::ui::controls {
namespace {

// m_hwnd is the window the picker reports to. m_programmatic is set while DTM_SETSYSTEMTIME
// changes the value, so that change does not send DTN_DATETIMECHANGE.
class DateTimeWidget : public QDateTimeEdit {
public:
    DateTimeWidget(HWND hwnd, QWidget* parent) : QDateTimeEdit(parent), m_hwnd(hwnd) {}
    HWND m_hwnd;
    bool m_programmatic = false;
};

// The format follows the current QLocale: long time, long date or short date, chosen from the
// style bits.
QString DefaultFormat(DWORD style)
{
    const QLocale locale;
    // Compared against the whole mask, so only a style carrying every bit of DTS_TIMEFORMAT
    // selects the time format.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) {
        return locale.timeFormat(QLocale::LongFormat);
    }
    if ((style & DTS_LONGDATEFORMAT) != 0) {
        return locale.dateFormat(QLocale::LongFormat);
    }
    return locale.dateFormat(QLocale::ShortFormat);
}

} // namespace

// Windows picture strings to Qt's: "tt"/"t" (AM/PM) become "AP"/"A"; "hh"/"h" stay 12-hour
// because AP is then present; "HH"/"H" are 24-hour in both; quoted text is kept.
QString ConvertDateTimeFormat(const QString& format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar ch = format[i];
        // An apostrophe flips quoting and is copied. For "'at' h", the letters inside the quotes
        // are copied unchanged.
        if (ch == QLatin1Char('\'')) {
            quoted = !quoted;
            result += ch;
            continue;
        }
        if (quoted) {
            result += ch;
            continue;
        }
        // A run of t letters is consumed as one unit: "t" becomes "A", and "tt" or any longer run
        // becomes "AP". For example, "hh:mm tt" turns into "hh:mm AP".
        if (ch == QLatin1Char('t')) {
            qsizetype run = 1;
            while (i + run < format.size() && format[i + run] == QLatin1Char('t')) {
                ++run;
            }
            result += run >= 2 ? QStringLiteral("AP") : QStringLiteral("A");
            // Moves past the rest of the run; the loop's ++i supplies the last step.
            i += run - 1;
            continue;
        }
        result += ch;
    }
    return result;
}

QWidget* MakeDateTimeWidget(HWND hwnd, QWidget* parent)
{
    auto* picker = new DateTimeWidget(hwnd, parent);
    const DWORD style = StyleOf(hwnd);
    picker->setDisplayFormat(DefaultFormat(style));
    // The calendar pop-up appears only for date pickers without DTS_UPDOWN; time pickers and
    // up-down pickers get spin buttons.
    picker->setCalendarPopup((style & DTS_TIMEFORMAT) != DTS_TIMEFORMAT && (style & DTS_UPDOWN) == 0);
    // Set before the signal is connected, so the initial value sends no notification.
    picker->setDateTime(QDateTime::currentDateTime());
    QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, picker, [picker](const QDateTime& value) {
        if (picker->m_programmatic) {
            return;
        }
        NMDATETIMECHANGE change{};
        change.dwFlags = GDT_VALID;
        const QDate date = value.date();
        const QTime time = value.time();
        change.st.wYear = static_cast<WORD>(date.year());
        change.st.wMonth = static_cast<WORD>(date.month());
        change.st.wDay = static_cast<WORD>(date.day());
        // Qt numbers weekdays from Monday 1 to Sunday 7, while SYSTEMTIME counts from Sunday 0; %
        // 7 maps Sunday 7 to 0 and leaves Monday to Saturday at 1 to 6.
        change.st.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
        change.st.wHour = static_cast<WORD>(time.hour());
        change.st.wMinute = static_cast<WORD>(time.minute());
        change.st.wSecond = static_cast<WORD>(time.second());
        change.st.wMilliseconds = static_cast<WORD>(time.msec());
        NotifyParent(picker->m_hwnd, change.nmhdr, DTN_DATETIMECHANGE);
    });
    return picker;
}

LRESULT CALLBACK DateTimeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that arrive before the widget exists, or for another widget kind, go to default
    // handling.
    auto* picker = WidgetAs<DateTimeWidget>(hwnd);
    if (picker == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case DTM_GETSYSTEMTIME: {
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        if (out == nullptr) {
            return GDT_ERROR;
        }
        const QDateTime value = picker->dateTime();
        const QDate date = value.date();
        const QTime time = value.time();
        *out = SYSTEMTIME{};
        out->wYear = static_cast<WORD>(date.year());
        out->wMonth = static_cast<WORD>(date.month());
        out->wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
        out->wDay = static_cast<WORD>(date.day());
        out->wHour = static_cast<WORD>(time.hour());
        out->wMinute = static_cast<WORD>(time.minute());
        out->wSecond = static_cast<WORD>(time.second());
        out->wMilliseconds = static_cast<WORD>(time.msec());
        return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // Only GDT_VALID with a non-null structure is accepted. Clearing the value (GDT_NONE) gets
        // FALSE and leaves the picker unchanged.
        if (static_cast<int>(wParam) != GDT_VALID || in == nullptr) {
            return FALSE;
        }
        const QDate date(in->wYear, in->wMonth, in->wDay);
        const QTime time(in->wHour, in->wMinute, in->wSecond, in->wMilliseconds);
        // Impossible dates such as 30 February, or times such as 25:00, are rejected with FALSE
        // and no change.
        if (!date.isValid() || !time.isValid()) {
            return FALSE;
        }
        // Raised around setDateTime so the dateTimeChanged handler returns early and the parent is
        // not told of its own change.
        picker->m_programmatic = true;
        picker->setDateTime(QDateTime(date, time));
        picker->m_programmatic = false;
        return TRUE;
    }
    case DTM_SETFORMATA: {
        const auto* format = reinterpret_cast<LPCSTR>(lParam);
        // A null format restores the style's default; anything else is converted from Windows
        // picture syntax first.
        picker->setDisplayFormat(format != nullptr ? ConvertDateTimeFormat(FromAnsi(format))
                                                   : DefaultFormat(StyleOf(hwnd)));
        return TRUE;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

BOOL CDateTimeCtrl::SetFormat(LPCSTR format)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>(format)));
}

DWORD CDateTimeCtrl::GetTime(LPSYSTEMTIME time) const
{
    return static_cast<DWORD>(::SendMessageA(m_hWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
}

// Always sends GDT_VALID, so this wrapper cannot clear the picker, and a null time makes the
// procedure return FALSE.
BOOL CDateTimeCtrl::SetTime(const SYSTEMTIME* time)
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(time)));
}
