// tooltips_class32: tool tips, shown as the Qt tool tips of the tool windows.
#include "platform/ui/controls_internal.h"

#include <map>
#include <utility>

namespace platform::ui::controls {
namespace {

// The tool-tip window itself is never shown: it keeps the tools and puts their texts on them.
class ToolTipWidget : public WindowWidget {
public:
    ToolTipWidget(HWND hwnd, QWidget* parent) : WindowWidget(hwnd, parent) {}

    struct Tool {
        HWND window = nullptr; // the window whose widget shows the tip
        std::string text;
    };
    // Tools are keyed by window and id, so adding the same pair again replaces the earlier entry.
    std::map<std::pair<HWND, UINT_PTR>, Tool> m_tools;
    // When this is false, each widget's tip is set empty, but the stored texts are kept so that
    // reactivation restores them.
    bool m_active = true;

    void Apply(const Tool& tool) const
    {
        // A tool window with no widget is skipped, but its text stays in the map.
        if (QWidget* widget = WidgetFromHandle(tool.window)) {
            widget->setToolTip(m_active ? FromAnsi(tool.text.c_str()) : QString());
        }
    }
};

std::pair<HWND, UINT_PTR> KeyOf(const TOOLINFOA& info)
{
    return {info.hwnd, info.uId};
}

HWND ToolWindow(const TOOLINFOA& info)
{
    // With TTF_IDISHWND, uId is itself the window shown with the tip. Otherwise the tip goes on
    // hwnd, so several ids on one hwnd share a single Qt tool tip and the last one applied wins.
    return (info.uFlags & TTF_IDISHWND) != 0 ? reinterpret_cast<HWND>(info.uId) : info.hwnd;
}

std::string ToolText(const TOOLINFOA& info)
{
    // LPSTR_TEXTCALLBACK and string-table ids have no text here.
    if (info.lpszText == nullptr || IS_INTRESOURCE(info.lpszText) ||
        info.lpszText == reinterpret_cast<LPSTR>(static_cast<INT_PTR>(-1))) {
        return std::string();
    }
    return info.lpszText;
}

} // namespace

QWidget* MakeToolTipWidget(HWND hwnd, QWidget* parent)
{
    return new ToolTipWidget(hwnd, parent);
}

LRESULT CALLBACK ToolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* tips = WidgetAs<ToolTipWidget>(hwnd);
    // The pointer is read here but dereferenced only in the cases that take a TOOLINFOA, after
    // each one's null check.
    const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
    if (tips == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case TTM_ADDTOOLA: {
        if (info == nullptr) {
            return FALSE;
        }
        ToolTipWidget::Tool tool{ToolWindow(*info), ToolText(*info)};
        tips->m_tools[KeyOf(*info)] = tool;
        // Applied at once, so the tip is live as soon as the tool is added.
        tips->Apply(tool);
        return TRUE;
    }
    case TTM_DELTOOLA: {
        if (info == nullptr) {
            return 0;
        }
        auto found = tips->m_tools.find(KeyOf(*info));
        if (found != tips->m_tools.end()) {
            // The widget's tip is cleared before the entry goes, so a deleted tool stops showing.
            if (QWidget* widget = WidgetFromHandle(found->second.window)) {
                widget->setToolTip(QString());
            }
            tips->m_tools.erase(found);
        }
        return 0;
    }
    case TTM_UPDATETIPTEXTA: {
        if (info == nullptr) {
            return 0;
        }
        auto found = tips->m_tools.find(KeyOf(*info));
        if (found != tips->m_tools.end()) {
            found->second.text = ToolText(*info);
            tips->Apply(found->second);
        }
        return 0;
    }
    case TTM_GETTEXTA: {
        if (info == nullptr || info->lpszText == nullptr) {
            return 0;
        }
        auto found = tips->m_tools.find(KeyOf(*info));
        // An unknown tool copies an empty string into the buffer.
        const std::string text = found != tips->m_tools.end() ? found->second.text : std::string();
        // wParam is the buffer's size; without it the classic 80 characters.
        const int size = wParam != 0 ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)) : 80;
        return CopyText(text, info->lpszText, size);
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(tips->m_tools.size());
    case TTM_ACTIVATE:
        tips->m_active = wParam != 0;
        // Reapplies every tool, either setting each tip from its text or clearing it.
        for (const auto& entry : tips->m_tools) {
            tips->Apply(entry.second);
        }
        return 0;
    case TTM_RELAYEVENT:
    case TTM_SETDELAYTIME:
        return 0;
    case TTM_SETMAXTIPWIDTH:
        return -1;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

namespace {

// With toolId 0 and a window, the window itself is the tool and the key's hwnd is its parent, or
// the tool-tip control's owner object when it has no parent. AddTool, DelTool, UpdateTipText and
// GetText build the same key from the same arguments.
TOOLINFOA ToolInfo(CWnd* owner, CWnd* wnd, UINT_PTR toolId, LPCSTR text)
{
    TOOLINFOA info{};
    info.cbSize = sizeof(info);
    if (toolId == 0 && wnd != nullptr) {
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = ::GetParent(wnd->m_hWnd) != nullptr ? ::GetParent(wnd->m_hWnd) : owner->m_hWnd;
        info.uId = reinterpret_cast<UINT_PTR>(wnd->m_hWnd);
    } else {
        info.uFlags = TTF_SUBCLASS;
        info.hwnd = wnd != nullptr ? wnd->m_hWnd : nullptr;
        info.uId = toolId;
    }
    info.lpszText = const_cast<LPSTR>(text);
    return info;
}

} // namespace

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style)
{
    platform::ui::RegisterControlClasses();
    return CWnd::CreateEx(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | style, 0, 0, 0, 0,
                          parent != nullptr ? parent->m_hWnd : nullptr, nullptr);
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCSTR text, LPCRECT toolRect, UINT_PTR toolId)
{
    TOOLINFOA info = ToolInfo(this, wnd, toolId, text);
    if (toolRect != nullptr) {
        // The rect is copied, but ToolTipProc keys tools only by window and id.
        info.rect = *toolRect;
    }
    return static_cast<BOOL>(::SendMessageA(m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
}

void CToolTipCtrl::DelTool(CWnd* wnd, UINT_PTR toolId)
{
    TOOLINFOA info = ToolInfo(this, wnd, toolId, nullptr);
    ::SendMessageA(m_hWnd, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd* wnd, UINT_PTR toolId)
{
    TOOLINFOA info = ToolInfo(this, wnd, toolId, text);
    ::SendMessageA(m_hWnd, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
}

void CToolTipCtrl::GetText(CString& text, CWnd* wnd, UINT_PTR toolId) const
{
    char buffer[1024] = {};
    // The buffer's address travels as lpszText, and its size goes in wParam so the copy stays
    // within the 1024 bytes.
    TOOLINFOA info = ToolInfo(const_cast<CToolTipCtrl*>(this), wnd, toolId, buffer);
    ::SendMessageA(m_hWnd, TTM_GETTEXTA, sizeof(buffer), reinterpret_cast<LPARAM>(&info));
    text = buffer;
}

int CToolTipCtrl::GetToolCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TTM_GETTOOLCOUNT, 0, 0));
}

void CToolTipCtrl::RelayEvent(LPMSG msg)
{
    ::SendMessageA(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
}

void CToolTipCtrl::Activate(BOOL activate)
{
    ::SendMessageA(m_hWnd, TTM_ACTIVATE, static_cast<WPARAM>(activate), 0);
}

int CToolTipCtrl::SetMaxTipWidth(int width)
{
    return static_cast<int>(::SendMessageA(m_hWnd, TTM_SETMAXTIPWIDTH, 0, width));
}

void CToolTipCtrl::SetDelayTime(UINT delay)
{
    ::SendMessageA(m_hWnd, TTM_SETDELAYTIME, 0, static_cast<LPARAM>(delay));
}
