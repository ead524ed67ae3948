/*
 * Lets a window accept dropped files by installing a Qt event filter on the window's widget.
 * Register creates a private State object that watches the widget; its filter turns drag enter,
 * move, leave and drop events into calls to the target's virtual handlers, passing a data object
 * built from the local file URLs of the drag. The handlers' answers decide whether Qt accepts the
 * drag or drop. Revoke, also run by the destructor and at the start of Register, removes the
 * filter and deletes the State. SendFileDrop imitates a file manager by sending the same event
 * sequence straight to a widget.
 */
#include "platform/ui/drop_target.h"

#include "platform/ui/window_class_internal.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {

// Without URLs the result offers no file-drop format; with URLs it offers it, even when every URL
// is remote and the path list ends up empty.
COleDataObject DataOf(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) {
        return COleDataObject();
    }
    std::vector<std::string> paths;
    for (const QUrl& url : mime->urls()) {
        // Non-local URLs are left out of the path list.
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile().toStdString());
        }
    }
    return COleDataObject(std::move(paths));
}

POINT PointOf(const QPointF& position)
{
    // Fractions are truncated toward zero: 10.7 becomes 10.
    return POINT{static_cast<LONG>(position.x()), static_cast<LONG>(position.y())};
}

DWORD KeyStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    // The bits follow the MK_ key-state values: left and right buttons, then Shift and Control.
    DWORD state = 0;
    if (buttons & Qt::LeftButton) {
        state |= 0x0001; // MK_LBUTTON
    }
    if (buttons & Qt::RightButton) {
        state |= 0x0002;
    }
    if (modifiers & Qt::ShiftModifier) {
        state |= 0x0004;
    }
    if (modifiers & Qt::ControlModifier) {
        state |= 0x0008;
    }
    return state;
}

} // namespace

// The event filter on the window's widget that turns drop events into the target's calls.
struct COleDropTarget::State : public QObject {
    COleDropTarget* target = nullptr;
    QPointer<QWidget> widget;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events for any other object pass through untouched.
        if (watched != widget) {
            return false;
        }
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // A drag-enter event is a drag-move event in Qt, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            COleDataObject data = DataOf(drag->mimeData());
            const POINT point = PointOf(drag->position());
            const DWORD keys = KeyStateOf(drag->modifiers(), drag->buttons());
            const DROPEFFECT effect = event->type() == QEvent::DragEnter
                                          ? target->OnDragEnter(target->m_window, &data, keys, point)
                                          : target->OnDragOver(target->m_window, &data, keys, point);
            // Only the copy effect is honoured; a target answering move or link alone has the drag
            // refused.
            if (effect & DROPEFFECT_COPY) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Returning true consumes the event, so the widget's own drag handlers never see it.
            return true;
        }
        case QEvent::DragLeave:
            target->OnDragLeave(target->m_window);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            COleDataObject data = DataOf(drop->mimeData());
            // The offered effect is always copy, since that is the only action accepted on enter
            // and move.
            if (target->OnDrop(target->m_window, &data, DROPEFFECT_COPY, PointOf(drop->position()))) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return false;
        }
    }
};

COleDropTarget::COleDropTarget() = default;

COleDropTarget::~COleDropTarget()
{
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* window)
{
    // Any earlier registration is removed first, so one target never filters two widgets.
    Revoke();
    QWidget* widget = window ? platform::ui::WidgetFromHandle(window->GetSafeHwnd()) : nullptr;
    if (!widget) {
        return FALSE;
    }
    m_window = window;
    m_state = new State;
    m_state->target = this;
    m_state->widget = widget;
    // Qt delivers drag events to a widget only when it accepts drops.
    widget->setAcceptDrops(true);
    widget->installEventFilter(m_state);
    return TRUE;
}

void COleDropTarget::Revoke()
{
    if (m_state) {
        // The guarded pointer is null when the widget was destroyed first, and then only the State
        // is deleted.
        if (m_state->widget) {
            m_state->widget->removeEventFilter(m_state);
            m_state->widget->setAcceptDrops(false);
        }
        delete m_state;
        m_state = nullptr;
    }
    m_window = nullptr;
}

// The defaults refuse every drag and drop; a subclass overrides them to take files.
DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, POINT)
{
    return DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, POINT)
{
    return DROPEFFECT_NONE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, POINT)
{
    return FALSE;
}

namespace platform::ui {

bool SendFileDrop(HWND window, const std::vector<std::string>& paths)
{
    QWidget* widget = WidgetFromHandle(window);
    if (!widget) {
        return false;
    }
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& path : paths) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    mime.setUrls(urls);
    const QPoint at(5, 5);
    // The position is in the widget's coordinates; a drag that is not accepted on enter is
    // abandoned before move and drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    if (!move.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    // The widget's acceptance of the drop is the result.
    return drop.isAccepted();
}

} // namespace platform::ui
