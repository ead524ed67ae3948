/*
 * Checks whether each child control's text fits its client area, measuring with the Qt widget
 * behind each native handle and that widget's font and style. MeasureControlTexts walks the
 * window's children and records, for each static, button or combo box it can judge, the pixels the
 * text needs against the pixels available. DescribeCutOffTexts turns the rooms that don't fit into
 * a report. WindowFontFamily and SaveWindowScreenshot help explain a failure by giving the font
 * family in use and a PNG of the window in a screenshots folder beside the test program.
 */
#include "tests/support/window_text_fit.h"

#include "platform/ui/controls.h"
#include "platform/ui/window_class_internal.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include <climits>
#include <filesystem>
#include <unistd.h>

namespace reelo::test {
namespace {

std::string ClassOf(HWND hwnd)
{
    // The zeroed buffer makes a failed call give an empty name.
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

std::string TextOf(HWND hwnd)
{
    char text[1024] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
}

// The text as shown: without mnemonic marks ("&&" shows one '&').
QString ShownText(const std::string& text, bool prefixes)
{
    // Each byte becomes one character, with no UTF-8 decoding.
    QString shown = QString::fromLatin1(text.c_str());
    if (!prefixes) {
        return shown;
    }
    // A placeholder keeps escaped ampersands from being removed: "Save && &Quit" becomes "Save
    // \x01 &Quit", then "Save \x01 Quit", then "Save & Quit".
    shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return shown;
}

std::string FolderOfProgram()
{
    char self[4096] = {};
    // readlink adds no terminator, so the string is built from the returned length; on failure the
    // current folder stands in.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return ".";
    }
    return std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path().string();
}

} // namespace

std::vector<ControlTextRoom> MeasureControlTexts(HWND window)
{
    std::vector<ControlTextRoom> rooms;
    // Only direct children are visited, in the window's child order.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        QWidget* widget = platform::ui::WidgetFromHandle(child);
        const std::string text = TextOf(child);
        // Handles without a widget are skipped, as are empty texts, except on combo boxes, whose
        // text lies in their items.
        if (widget == nullptr || (text.empty() && qobject_cast<QComboBox*>(widget) == nullptr)) {
            continue;
        }
        const std::string className = ClassOf(child);
        const DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        RECT rect{};
        GetClientRect(child, &rect);
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        const QFontMetrics metrics(widget->font());
        ControlTextRoom room;
        room.id = GetDlgCtrlID(child);
        room.text = text;
        if (className == WC_STATICA) {
            const UINT type = style & SS_TYPEMASK;
            // Mnemonic marks are stripped unless the static has SS_NOPREFIX.
            const QString shown = ShownText(text, (style & SS_NOPREFIX) == 0);
            if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) {
                // Single-line statics need their whole text within the client width.
                room.needed = metrics.horizontalAdvance(shown);
                room.available = width;
            } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
                // Every word must fit on a line of its own, and the lines into the height.
                int widest = 0;
                for (const QString& word :
                     shown.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                    widest = std::max(widest, metrics.horizontalAdvance(word));
                }
                // A word wider than the control is reported as a width shortfall; otherwise the
                // wrapped height is set against the client height. For example, width 100 with
                // words of 40 and 30 pixels goes on to the height check.
                if (widest > width) {
                    room.needed = widest;
                    room.available = width;
                } else {
                    room.needed =
                        metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, shown).height();
                    room.available = height;
                }
            } else {
                // Other static types are left out of the result.
                continue;
            }
        } else if (className == WC_BUTTONA) {
            const UINT type = style & BS_TYPEMASK;
            const QString shown = ShownText(text, true);
            const int textWidth = metrics.horizontalAdvance(shown);
            QStyle* look = widget->style();
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                type == BS_AUTO3STATE) {
                // A check box needs its indicator, the gap after it and the text on one line.
                room.needed = look->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) +
                              look->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget) + textWidth;
            } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                room.needed = look->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, widget) +
                              look->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, widget) +
                              textWidth;
            } else if (type == BS_GROUPBOX) {
                // Group and push buttons add fixed margins to the text width.
                room.needed = textWidth + 16;
            } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
                room.needed = textWidth + 6;
            } else {
                continue;
            }
            // Every button kind kept here is measured against the client width.
            room.available = width;
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // A combo box shows its chosen item beside the drop-down arrow: the widest item must fit
            // the field left of the arrow.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            // The rect is at least the combo's preferred height, so the style lays out its edit
            // field at a usable size.
            option.rect = QRect(0, 0, width, std::max(height, combo->sizeHint().height()));
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            int widest = 0;
            for (int i = 0; i < combo->count(); ++i) {
                const int itemWidth = metrics.horizontalAdvance(combo->itemText(i));
                // Only a strictly wider item replaces the choice, so on a tie the first item is
                // reported as the room's text.
                if (itemWidth > widest) {
                    widest = itemWidth;
                    room.text = combo->itemText(i).toStdString();
                }
            }
            // A combo with no items, or with only empty ones, is not measured.
            if (widest == 0) {
                continue;
            }
            room.needed = widest;
            room.available = field.width();
        } else {
            continue;
        }
        rooms.push_back(room);
    }
    return rooms;
}

std::string DescribeCutOffTexts(const std::vector<ControlTextRoom>& rooms)
{
    std::string out;
    for (const ControlTextRoom& room : rooms) {
        // Each room that doesn't fit gives one line, such as: id 1002 'Apply' needs 48 of 40.
        if (!room.Fits()) {
            out += "id " + std::to_string(room.id) + " '" + room.text + "' needs " +
                   std::to_string(room.needed) + " of " + std::to_string(room.available) + "\n";
        }
    }
    return out;
}

std::string WindowFontFamily(HWND window)
{
    QWidget* widget = platform::ui::WidgetFromHandle(window);
    // Without a widget behind the handle the family is empty.
    return widget ? widget->fontInfo().family().toStdString() : std::string();
}

std::string SaveWindowScreenshot(HWND window, const std::string& name)
{
    QWidget* widget = platform::ui::WidgetFromHandle(window);
    if (widget == nullptr) {
        return {};
    }
    // Pending messages are handled first, so the grab shows the window as they leave it.
    platform::ui::PumpPendingMessages();
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::filesystem::path folder = std::filesystem::path(FolderOfProgram()) / "screenshots";
    std::error_code error;
    // The error_code form keeps a failed create from throwing; the save then fails and an empty
    // string is returned.
    std::filesystem::create_directories(folder, error);
    const std::string file = (folder / (name + ".png")).string();
    return shot.save(QString::fromStdString(file), "PNG") ? file : std::string();
}

} // namespace reelo::test
