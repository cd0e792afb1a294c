// The Qt kit's event filters on its widgets and windows.
#include "kit/qt/qt_event_filters.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <utility>

namespace qm4200::kit::qt {

// These event filters see a widget's events before the widget does and turn them into calls on the
// kit or on callbacks given at construction. Each is a child of a widget, so it goes when that
// widget does. A true result ends the event there, and false lets the widget handle it.
MouseForwarder::MouseForwarder(QtKit& kit, Handle handle, QWidget* target, QObject* owner)
    : QObject(owner), kit_(kit), handle_(handle), target_(target) {}

bool MouseForwarder::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
        return QObject::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonPress) return kit_.deliver(handle_, kLeftButtonDown) != 0;
    // Mapped through the screen because the watched widget may be the target's viewport, whose own
    // coordinates differ.
    const QPoint at = target_->mapFromGlobal(mouse->globalPosition().toPoint());
    if (!target_->rect().contains(at)) {
        kit_.deliver(handle_, kPressCancelled);
        return false;
    }
    return kit_.deliver(handle_, kLeftButtonUp) != 0;
}

CloseWatcher::CloseWatcher(QWidget* window, std::function<bool()> mayClose,
                           std::function<void()> closed, const bool& closing)
    : QObject(window),
      mayClose_(std::move(mayClose)),
      closed_(std::move(closed)),
      closing_(closing) {}

bool CloseWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    // The reference shows the kit's flag as it is now; when set, the question is skipped.
    if (!closing_ && !mayClose_()) {
        // Close events start out accepted, so consuming one without this would still let the
        // window close.
        event->ignore();
        return true;
    }
    closed_();
    return false;
}

PlacementWatcher::PlacementWatcher(QWidget* window, std::function<void()> placed,
                                   std::function<void()> resized)
    : QObject(window), placed_(std::move(placed)), resized_(std::move(resized)) {}

bool PlacementWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Move) placed_();
    // Runs for the kit's own resizes too; resizedByUser drops those by comparing with clientSet.
    if (event->type() == QEvent::Resize) resized_();
    return QObject::eventFilter(watched, event);
}

}  // namespace qm4200::kit::qt
