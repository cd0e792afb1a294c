// The Qt backend of the window kit.
#include "kit/qt/qt_kit.h"

#include <qdrawutil.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "kit/colours.h"
#include "kit/component_settings.h"
#include "kit/grid_layout.h"
#include "kit/text_capacity.h"

namespace qm4200::kit {

// What the kit keeps of a component besides its widget.
struct QtComponent : ComponentSettings {
    // Qt deletes child widgets with their parent; a QPointer then turns null by itself, which is
    // why users of this field test it first.
    QPointer<QWidget> widget;
    // A multi-line text field's text exactly as set and appended (the widget
    // shows it with plain line feeds), or what the user typed into it.
    std::string text;
    // True while the kit itself changes the field, so that the textChanged connection does not
    // replace text with the widget's copy, which has lost its carriage returns.
    bool settingText = false;
    // A top-level window's content sits in a scroll area, which shows scroll
    // bars only when the screen is too small for the window.
    QPointer<QScrollArea> scroller;
    // Children of a top-level window are parented to this widget, not to the window, so that they
    // scroll with it.
    QPointer<QWidget> content;
    // The frame and title bar the window was last fitted to the screen with.
    QSize frameFitted;
};

namespace {

// The spacing of a child PANEL: its etched frame, the room inside it and
// around it.
constexpr int kFrameWidth = 2;
// A child panel's inset is frame plus padding, 2 + 4 = 6 pixels on each side; kPanelMargin is the
// room outside the frame.
constexpr int kPanelPadding = 4;
constexpr int kPanelMargin = 3;
// A top-level window draws no etched frame of its own, so this alone is its inset.
constexpr int kWindowPadding = 6;
// Around leaf components, so neighbours do not touch unless told to.
constexpr int kLeafMargin = 2;
// Used for text fields whose width is negative, that is, not set; other leaves fall back on their
// size hint or caption.
constexpr int kDefaultEditWidth = 100;
constexpr int kMultiLineDefaultLines = 4;

// The kit's faces, named so that the window looks and measures the same
// whichever fonts the desktop prefers (both come with fonts-dejavu-core); the
// style hints pick a like face where one is missing.
constexpr int kFontPoints = 9;
QFont windowFont() {
    QFont font(QStringLiteral("DejaVu Sans"), kFontPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
// For fields whose columns must line up. The hint and the fixed-pitch flag guide Qt's choice when
// the named face is absent.
QFont fixedPitchFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"), kFontPoints);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

const char* kindName(Kind kind) {
    // No default label, so a compiler can warn when a Kind is added without a name here; the names
    // go into the layout report.
    switch (kind) {
        case Kind::Panel:
            return "Panel";
        case Kind::HiddenFrame:
            return "HiddenFrame";
        case Kind::Button:
            return "Button";
        case Kind::CheckButton:
            return "CheckButton";
        case Kind::Edit:
            return "Edit";
    }
    return "?";
}

QColor toQColor(Colour colour) {
    const Rgb rgb = toRgb(colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

QString toQString(std::string_view text) {
    // The length is passed along because a string_view need not end in a null byte. The bytes are
    // read as UTF-8.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text a multi-line field shows: line feeds only (the document has no
// carriage returns).
QString shownText(std::string_view text) {
    QString shown = toQString(text);
    // "a\r\nb" is shown as "a\nb", while the component's own text keeps both characters.
    shown.remove(QLatin1Char('\r'));
    return shown;
}

bool isMultiLineEdit(const QtComponent& c) {
    return c.kind == Kind::Edit && (c.style & kMultiLine) != 0;
}

// The painted push button: face colour, raised, sunken or flat border, caption
// centred. The kit's handler sees the mouse first.
class PaintedButton final : public QWidget {
  public:
    PaintedButton(QtKit& kit, Handle handle, QWidget* parent)
        : QWidget(parent), kit_(kit), handle_(handle) {}

    QString caption;
    Border border = Border::Raised;
    QColor face;

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Passing kKindDefault as the given width asks buttonWidth for the width that follows from
        // the caption; the height is the font's line height plus 10 pixels.
        return {buttonWidth(kKindDefault, captionWidth()), metrics.height() + 10};
    }
    // Measured with the widget's current font, so a change of font or caption counts at the next
    // layout.
    int captionWidth() const { return QFontMetrics(font()).horizontalAdvance(caption); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), face);
        // A palette made from one colour derives the lighter and darker shades that
        // qDrawShadePanel needs for the bevel, so it suits any face colour.
        const QPalette shades(face);
        QRect textArea = rect();
        switch (border) {
            case Border::Raised:
                qDrawShadePanel(&painter, rect(), shades, false, kButtonBevel);
                break;
            case Border::Sunken:
                qDrawShadePanel(&painter, rect(), shades, true, kButtonBevel);
                // The caption moves one pixel down and right with the sunken face, which makes the
                // button look pressed in.
                textArea.translate(1, 1);
                break;
            case Border::Flat:
                painter.setPen(face);
                // The outline has the face colour and so cannot be seen. drawRect with a one-pixel
                // pen reaches one pixel past the given size, hence the -1 on the right and bottom.
                painter.drawRect(rect().adjusted(0, 0, -1, -1));
                break;
        }
        painter.setPen(Qt::black);
        painter.drawText(textArea, Qt::AlignCenter, caption);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The answer is not needed, as this widget has no handling of its own to hold back. The
        // base class is not called because it would pass the event on to the parent.
        if (event->button() == Qt::LeftButton) kit_.deliver(handle_, kLeftButtonDown);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // Qt sends the release to the widget that got the press, even when the pointer has left
        // it, so the position tells a click from a cancelled press.
        const bool over = rect().contains(event->position().toPoint());
        kit_.deliver(handle_, over ? kLeftButtonUp : kPressCancelled);
    }

  private:
    QtKit& kit_;
    Handle handle_;
};

// Hands the left button's press and release on other widgets to the kit's
// handler before the widget's own handling; an answer of 1 consumes them.
class MouseForwarder final : public QObject {
  public:
    // The owner becomes the QObject parent, so the filter is deleted with the widget it serves and
    // target_ does not outlive its use.
    MouseForwarder(QtKit& kit, Handle handle, QWidget* target, QObject* owner)
        : QObject(owner), kit_(kit), handle_(handle), target_(target) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
            return QObject::eventFilter(watched, event);
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons are left to the widget, so a text field keeps its context menu, for
        // example.
        if (mouse->button() != Qt::LeftButton) return false;
        if (type == QEvent::MouseButtonPress) return kit_.deliver(handle_, kLeftButtonDown) != 0;
        // The watched object may be a text field's viewport rather than the target, so the point
        // goes through global coordinates before it is compared with the target's rectangle.
        const QPoint at = target_->mapFromGlobal(mouse->globalPosition().toPoint());
        if (!target_->rect().contains(at)) {
            kit_.deliver(handle_, kPressCancelled);
            // Not consumed, so the widget sees the release and can end its own pressed state.
            return false;
        }
        // Returning true stops the event: a check box whose handler answers non-zero here neither
        // toggles nor emits clicked.
        return kit_.deliver(handle_, kLeftButtonUp) != 0;
    }

  private:
    QtKit& kit_;
    Handle handle_;
    QWidget* target_;
};

// Tells of a top-level window's showing and moving, which is when the window
// system may have put its frame and title bar around it; takes no event.
class PlacementWatcher final : public QObject {
  public:
    PlacementWatcher(QWidget* window, std::function<void()> placed)
        : QObject(window), placed_(std::move(placed)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Called before the window handles the event itself. Moving the window in the callback
        // brings another Move event, so the callback must be able to stop; refitToFrame does so by
        // comparing frames.
        if (event->type() == QEvent::Show || event->type() == QEvent::Move) placed_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> placed_;
};

// The room the window system's frame and title bar take around a window's
// client area: as they are once the window is on screen, before that (or with
// no frame at all) a title bar as tall as the style draws one.
QSize frameAround(const QWidget& window) {
    // A client area of 800 by 600 within an outer size of 802 by 630 gives a frame of 2 by 30.
    const QSize frame = window.frameGeometry().size() - window.size();
    if (window.isVisible() && (frame.width() > 0 || frame.height() > 0)) return frame;
    return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight)};
}

}  // namespace

// Other threads reach Qt's loop through an eventfd: the callback given to calls_ writes to it, the
// notifier then fires in the loop, and the queue is drained on the window thread. The application
// has to exist before the font, the notifier or any widget is set up.
QtKit::QtKit(int& argc, char** argv)
    : argc_(argc),
      application_(std::make_unique<QApplication>(argc_, argv)),
      wakeDescriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      calls_([this] {
          // An eventfd takes exactly eight bytes and adds them to its counter, so three wakes
          // before the loop gets round to them make one readable event with the value 3.
          const std::uint64_t wake = 1;
          // The result can be ignored: a non-blocking write is refused when the counter is full,
          // and then the descriptor is readable already.
          [[maybe_unused]] const auto sent = ::write(wakeDescriptor_, &wake, sizeof wake);
      }) {
    // A null entry keeps index 0 taken, so the first component gets handle 1. Loops over
    // components_ have to skip it or test for null.
    components_.emplace_back();  // kNone
    QApplication::setFont(windowFont());
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeDescriptor_, QSocketNotifier::Read);
    // The notifier is also the context object, so the connection goes away with it.
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(), [this] {
        std::uint64_t wakes = 0;
        // Reading resets the counter, and it comes before runQueued() so that a wake sent during
        // the drain makes the descriptor readable again. Without the read the notifier would fire
        // without end.
        [[maybe_unused]] const auto got = ::read(wakeDescriptor_, &wakes, sizeof wakes);
        calls_.runQueued();
    });
}

QtKit::~QtKit() {
    // The order matters: widgets are deleted while the application still exists, the notifier goes
    // before the descriptor it watches is closed, and the application goes last.
    shutdown();
    wakeNotifier_.reset();
    ::close(wakeDescriptor_);
    application_.reset();
}

QtComponent* QtKit::find(Handle component) const {
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    // The records are held by unique_ptr, so this pointer stays good when components_ grows; it
    // ends with shutdown().
    return components_[static_cast<std::size_t>(component)].get();
}

Handle QtKit::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                     unsigned style) {
    if (!calls_.windowThreadCall()) return kNone;
    QtComponent* owner = find(parent);
    if (parent != kNone && owner == nullptr) return kNone;
    // Fixed before the widget is built, because the callbacks below capture it; it becomes
    // findable only with the push_back at the end.
    const auto handle = static_cast<Handle>(components_.size());
    auto component = std::make_unique<QtComponent>();
    QtComponent& c = *component;
    c.parent = parent;
    c.kind = kind;
    c.name = std::string(name);
    c.column = column;
    c.row = row;
    c.style = style;
    QWidget* parentWidget = nullptr;
    if (owner != nullptr) {
        // Only a top-level panel has a content widget; children of any other component go straight
        // onto its widget.
        parentWidget = owner->content != nullptr ? owner->content.data() : owner->widget.data();
    }
    const QString caption = toQString(name);

    switch (kind) {
        case Kind::Panel:
            if (parentWidget == nullptr) {
                auto* window =
                    new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
                window->setWindowTitle(caption);
                // Closing only hides the window. Its widget and its handle stay usable until
                // shutdown().
                window->setAttribute(Qt::WA_DeleteOnClose, false);
                c.widget = window;
                // Unframed, out of the tab order and without scroll bars until
                // layoutTree finds the screen too small, so a window that fits
                // looks as if its content were its own.
                auto* scroller = new QScrollArea(window);
                scroller->setFrameShape(QFrame::NoFrame);
                scroller->setFocusPolicy(Qt::NoFocus);
                scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                // The scroll area takes ownership of the content widget, and the window owns the
                // scroll area, so deleting the window frees all of them.
                scroller->setWidget(new QWidget);
                c.scroller = scroller;
                c.content = scroller->widget();
                window->installEventFilter(
                    new PlacementWatcher(window, [this, handle] { refitToFrame(handle); }));
                // The first top-level panel created becomes the main window, the one
                // closeMainWindow() closes.
                if (mainWindow_ == kNone) mainWindow_ = handle;
            } else {
                auto* frame = new QFrame(parentWidget);
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
                frame->setLineWidth(1);
                c.widget = frame;
            }
            c.text = c.name;
            break;
        case Kind::HiddenFrame:
            c.widget = new QWidget(parentWidget);
            c.text = c.name;
            break;
        case Kind::Button: {
            // A button's caption lives in the widget alone; getText() reads it there and c.text
            // stays empty.
            auto* button = new PaintedButton(*this, handle, parentWidget);
            button->caption = caption;
            c.widget = button;
            break;
        }
        case Kind::CheckButton: {
            auto* box = new QCheckBox(caption, parentWidget);
            // The filter sees the mouse before the box does, so a handler can consume the release
            // and prevent the toggle. The clicked signal below comes after the toggle, so the
            // handler reads the new value.
            box->installEventFilter(new MouseForwarder(*this, handle, box, box));
            // Emitted for the user's toggles only (mouse or space bar), not for setValue.
            QObject::connect(box, &QCheckBox::clicked, box,
                             [this, handle] { deliver(handle, kValueChanged); });
            c.widget = box;
            break;
        }
        case Kind::Edit:
            if ((style & kMultiLine) != 0) {
                auto* edit = new QPlainTextEdit(parentWidget);
                edit->setReadOnly((style & kReadOnly) != 0);
                edit->setFrameShape((style & kBorder) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
                edit->setVerticalScrollBarPolicy((style & kVerticalScroll) != 0
                                                     ? Qt::ScrollBarAlwaysOn
                                                     : Qt::ScrollBarAlwaysOff);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                // Tab moves on to the next field instead of being typed into the text.
                edit->setTabChangesFocus(true);
                // What the user types becomes the field's text.
                QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, handle, edit] {
                    // Looked up by handle at each change, so the connection does not depend on a
                    // record pointer and finds null when the record is gone.
                    QtComponent* self = find(handle);
                    if (self != nullptr && !self->settingText) {
                        self->text = edit->toPlainText().toStdString();
                    }
                });
                // In a scrolling text field the viewport gets the mouse events, so the filter sits
                // there, while the edit is passed as the rectangle that decides whether a release
                // is over it.
                edit->viewport()->installEventFilter(new MouseForwarder(*this, handle, edit, edit));
                c.widget = edit;
            } else {
                auto* edit = new QLineEdit(parentWidget);
                edit->setReadOnly((style & kReadOnly) != 0);
                edit->setFrame((style & kBorder) != 0);
                edit->setAlignment((style & kTextCentred) != 0 ? Qt::AlignCenter
                                                               : Qt::AlignLeft | Qt::AlignVCenter);
                edit->installEventFilter(new MouseForwarder(*this, handle, edit, edit));
                c.widget = edit;
            }
            break;
    }
    // This moves only the owning pointer, so the references c and owner stay valid.
    components_.push_back(std::move(component));
    if (owner != nullptr) owner->children.push_back(handle);
    // The widget takes its colour at creation from the nearest ancestor that has one, so it needs
    // no setColour of its own.
    applyColour(c);
    return handle;
}

void QtKit::setSize(Handle component, int width, int height) {
    if (!calls_.windowThreadCall()) return;
    if (QtComponent* c = find(component)) {
        // Only stored: size, alignment and margins show at the next layout, so several can be set
        // before one layout() call.
        c->width = width;
        c->height = height;
    }
}

void QtKit::setAlignment(Handle component, Align horizontal, VAlign vertical) {
    if (!calls_.windowThreadCall()) return;
    if (QtComponent* c = find(component)) {
        c->align = horizontal;
        c->valign = vertical;
    }
}

void QtKit::setMargins(Handle component, int left, int top, int right, int bottom) {
    if (!calls_.windowThreadCall()) return;
    // The order matters: layoutTree reads these as indexes 0 to 3, and a negative entry stands for
    // the default margin of the kind.
    if (QtComponent* c = find(component)) c->margins = {left, top, right, bottom};
}

void QtKit::setBorder(Handle component, Border border) {
    if (!calls_.windowThreadCall()) return;
    QtComponent* c = find(component);
    if (c == nullptr) return;
    c->border = border;
    // Only painted buttons draw this border; for other kinds the cast gives null and the setting
    // is just recorded.
    if (auto* button = dynamic_cast<PaintedButton*>(c->widget.data())) button->border = border;
}

void QtKit::setFont(Handle component, FontOption font) {
    if (!calls_.windowThreadCall()) return;
    QtComponent* c = find(component);
    if (c == nullptr || c->widget == nullptr) return;
    switch (font) {
        case FontOption::Inherit:
            // A default-constructed QFont has no attribute set, so the widget goes back to
            // following its parent's font.
            c->widget->setFont(QFont());
            break;
        case FontOption::FixedPitch:
            c->widget->setFont(fixedPitchFont());
            break;
        case FontOption::Bold: {
            // Only the weight is set, so the rest follows the parent's font.
            QFont bold;
            bold.setBold(true);
            c->widget->setFont(bold);
            break;
        }
    }
}

void QtKit::setHandler(Handle component, Handler handler) {
    if (!calls_.windowThreadCall()) return;
    if (QtComponent* c = find(component)) c->handler = std::move(handler);
}

int QtKit::deliver(Handle component, int event) {
    // No lock is taken: components and handlers are touched on the window thread only, where Qt
    // delivers its events. An answer of 0 also stands for an unknown component or one without a
    // handler.
    const QtComponent* c = find(component);
    if (c == nullptr || !c->handler) return 0;
    // A copy: the handler may replace itself.
    const Handler handler = c->handler;
    return handler(component, event);
}

Colour QtKit::effectiveColour(const QtComponent& component) const {
    // The walk begins at the component itself, so its own colour wins over a parent's; it ends
    // when find() gives null for the kNone above a top-level window.
    for (const QtComponent* c = &component; c != nullptr; c = find(c->parent)) {
        if (c->colour != kInheritColour) return c->colour;
    }
    return kButtonFace;
}

void QtKit::applyColour(QtComponent& c) {
    QWidget* widget = c.widget;
    if (widget == nullptr) return;
    const QColor colour = toQColor(effectiveColour(c));
    if (auto* button = dynamic_cast<PaintedButton*>(widget)) {
        button->face = colour;
        // A painted button fills itself with face and ignores the palette, so it needs only the
        // colour and a repaint.
        button->update();
        return;
    }
    // Starting from the widget's present palette keeps the roles not named here, such as the text
    // colour.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    // Text fields paint their background with Base and plain widgets with Window, so one colour is
    // put into each role that may be used.
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Button, colour);
    widget->setPalette(palette);
    // By default a child widget leaves its background to its parent; this makes it fill its area
    // with its own colour.
    widget->setAutoFillBackground(true);
    widget->update();
}

void QtKit::applyColourTree(Handle component) {
    QtComponent* c = find(component);
    if (c == nullptr) return;
    applyColour(*c);
    // Descendants are visited because those that inherit must follow the change. One with a colour
    // of its own gets that colour again.
    for (const Handle child : c->children) applyColourTree(child);
}

void QtKit::setColour(Handle component, Colour background) {
    // Unlike the setters above, this may come from another thread. The captured references are
    // used while the caller waits in carryOut for the body to finish.
    calls_.carryOut([&] {
        QtComponent* c = find(component);
        if (c == nullptr) return;
        c->colour = background;
        applyColourTree(component);
    });
}

void QtKit::setText(Handle component, std::string_view text) {
    calls_.carryOut([&] {
        QtComponent* c = find(component);
        if (c == nullptr || c->widget == nullptr) return;
        const QString shown = toQString(text);
        switch (c->kind) {
            case Kind::Panel:
                c->text = std::string(text);
                // Only a top-level panel shows its text, as the window title; a child panel merely
                // keeps it for getText().
                if (c->parent == kNone) c->widget->setWindowTitle(shown);
                break;
            case Kind::HiddenFrame:
                c->text = std::string(text);
                break;
            case Kind::Button: {
                auto* button = static_cast<PaintedButton*>(c->widget.data());
                // Taken before the caption is replaced, since buttonWidth depends on both the
                // given width and the caption.
                const int widthBefore = buttonWidth(c->width, button->captionWidth());
                button->caption = shown;
                button->update();
                // A caption that changes the width the button needs (its own
                // width, or more than the width it was given) moves the window's
                // content around it.
                const Handle root = windowOf(component);
                // An equal width skips the layout, so a caption that changes often within its room
                // costs only a repaint. A window not yet shown is left to its own layout() call.
                if (buttonWidth(c->width, button->captionWidth()) != widthBefore && root != kNone &&
                    find(root)->widget->isVisible()) {
                    layoutTree(root);
                }
                break;
            }
            case Kind::CheckButton:
                static_cast<QCheckBox*>(c->widget.data())->setText(shown);
                break;
            case Kind::Edit:
                if (isMultiLineEdit(*c)) {
                    // The exact text is kept apart from what the widget shows, so getText() gives
                    // carriage returns back unchanged.
                    c->text = std::string(text);
                    c->settingText = true;
                    static_cast<QPlainTextEdit*>(c->widget.data())->setPlainText(shownText(text));
                    c->settingText = false;
                } else {
                    static_cast<QLineEdit*>(c->widget.data())->setText(shown);
                }
                break;
        }
    });
}

void QtKit::appendText(Handle component, std::string_view text) {
    calls_.carryOut([&] {
        QtComponent* c = find(component);
        if (c == nullptr || c->widget == nullptr) return;
        // Other kinds have no running text to append to, so the call leaves them as they are.
        if (c->kind != Kind::Edit) return;
        if (!isMultiLineEdit(*c)) {
            auto* edit = static_cast<QLineEdit*>(c->widget.data());
            edit->setText(edit->text() + toQString(text));
            return;
        }
        auto* edit = static_cast<QPlainTextEdit*>(c->widget.data());
        QScrollBar* scroll = edit->verticalScrollBar();
        // The view follows new text unless the user has scrolled up to read.
        const bool following = scroll->value() == scroll->maximum();
        // Worked out before either copy changes: how much to drop from the front of the present
        // text, and which part of the new text to keep.
        const TextToKeep keep = capAppend(c->text, text);
        c->settingText = true;
        // The usual case, with nothing dropped or shortened: only the new text is inserted, which
        // spares rebuilding the whole document for each line.
        if (keep.dropFromCurrent == 0 && keep.appended.size() == text.size()) {
            c->text.append(text);
            // Inserted at the end, leaving the user's selection as it was.
            QTextCursor end(edit->document());
            // A cursor of its own, separate from the edit's visible one, does the inserting.
            end.movePosition(QTextCursor::End);
            end.insertText(shownText(text));
        } else {
            // Whole lines leave the top so the text stays within its capacity.
            c->text.erase(0, keep.dropFromCurrent);
            c->text.append(keep.appended);
            // The widget is rebuilt from c->text rather than trimmed, because the count to erase
            // refers to the stored text, which can have carriage returns that the widget lacks.
            edit->setPlainText(shownText(c->text));
        }
        c->settingText = false;
        // The maximum is read again here, as the added text may have raised it.
        if (following) scroll->setValue(scroll->maximum());
    });
}

std::string QtKit::getText(Handle component) {
    std::string text;
    calls_.carryOut([&] {
        const QtComponent* c = find(component);
        if (c == nullptr || c->widget == nullptr) return;
        // Each kind is read where its current text lives: captions and single-line fields in the
        // widget, so that typing is included, the others in the record.
        switch (c->kind) {
            case Kind::Panel:
            case Kind::HiddenFrame:
                text = c->text;
                break;
            case Kind::Button:
                text = static_cast<PaintedButton*>(c->widget.data())->caption.toStdString();
                break;
            case Kind::CheckButton:
                text = static_cast<QCheckBox*>(c->widget.data())->text().toStdString();
                break;
            case Kind::Edit:
                text = isMultiLineEdit(*c)
                           ? c->text
                           : static_cast<QLineEdit*>(c->widget.data())->text().toStdString();
                break;
        }
    });
    return text;
}

void QtKit::setValue(Handle component, int value) {
    calls_.carryOut([&] {
        QtComponent* c = find(component);
        if (c == nullptr) return;
        c->value = value;
        // On null or another widget type the cast gives null, and then the stored number is all
        // that changes.
        if (auto* box = qobject_cast<QCheckBox*>(c->widget.data())) box->setChecked(value != 0);
    });
}

int QtKit::getValue(Handle component) {
    int value = 0;
    calls_.carryOut([&] {
        const QtComponent* c = find(component);
        if (c == nullptr) return;
        // The box itself is asked, because a user's toggle changes the widget and not c->value.
        // After setValue(5) a check box gives 1, while any other kind gives 5.
        if (auto* box = qobject_cast<QCheckBox*>(c->widget.data())) {
            value = box->isChecked() ? 1 : 0;
        } else {
            value = c->value;
        }
    });
    return value;
}

void QtKit::redraw(Handle component) {
    calls_.carryOut([&] {
        const QtComponent* c = find(component);
        // update() only asks for a repaint; Qt paints later from the loop and merges several
        // requests into one.
        if (c != nullptr && c->widget != nullptr) c->widget->update();
    });
}

int QtKit::popupMenu(Handle under, const std::vector<std::string>& items) {
    if (!calls_.windowThreadCall()) return -1;
    const QtComponent* c = find(under);
    if (c == nullptr || c->widget == nullptr) return -1;
    QWidget* anchor = c->widget;
    QMenu menu(anchor);
    for (const std::string& item : items) menu.addAction(toQString(item));
    if (popupShown_) {
        // Connected before exec(), which does not return until the menu closes. The zero timer
        // puts the hook off until the menu's own event loop runs, and is dropped if the menu is
        // gone by then.
        QObject::connect(&menu, &QMenu::aboutToShow, &menu, [this, &menu] {
            // A copy: the hook may replace itself.
            QTimer::singleShot(0, &menu, [hook = popupShown_, &menu] { hook(&menu); });
        });
    }
    // Centred under the component, its top at the component's bottom edge.
    const int left = (anchor->width() - menu.sizeHint().width()) / 2;
    // Runs a nested event loop, so queued calls and other events are still carried out while the
    // menu is open. For an anchor 100 wide and a menu 160 wide, left is -30 and the menu sticks
    // out 30 pixels on both sides.
    const QAction* chosen = menu.exec(anchor->mapToGlobal(QPoint(left, anchor->height())));
    // exec() gives null when the menu is dismissed without a choice.
    if (chosen == nullptr) return -1;
    const auto index = menu.actions().indexOf(chosen);
    return index >= 0 && static_cast<std::size_t>(index) < items.size() ? static_cast<int>(index)
                                                                        : -1;
}

// Works in four steps: describe the tree, let placeTree work out the rectangles, move the widgets,
// then fit the window to the screen. The root must be an existing component, since find() is
// dereferenced without a test.
void QtKit::layoutTree(Handle root) {
    // Builds the layout's view of a component and its descendants.
    std::function<LayoutNode(Handle)> nodeOf = [&](Handle handle) {
        const QtComponent& c = *find(handle);
        LayoutNode node;
        node.column = c.column;
        node.row = c.row;
        node.align = c.align;
        node.valign = c.valign;
        const bool topLevel = c.parent == kNone;
        node.container = c.kind == Kind::Panel || c.kind == Kind::HiddenFrame;
        int defaultMargin = kLeafMargin;
        if (node.container) {
            // Child panels keep 3 pixels around them, leaves keep 2, and windows and hidden frames
            // keep none unless told otherwise.
            defaultMargin = c.kind == Kind::Panel && !topLevel ? kPanelMargin : 0;
            if (topLevel) {
                node.insets = {kWindowPadding, kWindowPadding, kWindowPadding, kWindowPadding};
            } else if (c.kind == Kind::Panel) {
                const int inset = kFrameWidth + kPanelPadding;
                node.insets = {inset, inset, inset, inset};
            }
            // Children are added in the order of c.children, which apply relies on when it pairs
            // handles with placements by index.
            for (const Handle child : c.children) node.children.push_back(nodeOf(child));
        } else {
            QWidget* widget = c.widget;
            const QFontMetrics metrics(widget->font());
            // Font height plus a frame on both sides plus 2: a font 15 pixels high gives a line of
            // 21.
            const int textLine = metrics.height() + 2 * kFrameWidth + 2;
            const QSize hint = widget->sizeHint();
            int width = c.width;
            if (c.kind == Kind::Button) {
                // A button's given width passes through buttonWidth too, so that its caption is
                // taken into account.
                width = buttonWidth(c.width, static_cast<PaintedButton*>(widget)->captionWidth());
            } else if (width < 0) {
                width = c.kind == Kind::Edit ? kDefaultEditWidth : hint.width();
            }
            int height = c.height;
            // kOneTextLine is a request and not a number of pixels, so it is sorted out before the
            // test for an unset height.
            if (height == kOneTextLine) {
                height = c.kind == Kind::Button ? hint.height() : textLine;
            } else if (height < 0) {
                // For a font 15 pixels high a multi-line field gets 15 * 4 + 4 + 4 = 68 pixels,
                // and a single-line one gets textLine.
                height = c.kind == Kind::Edit && isMultiLineEdit(c)
                             ? metrics.height() * kMultiLineDefaultLines + 2 * kFrameWidth + 4
                         : c.kind == Kind::Edit ? textLine
                                                : hint.height();
            }
            node.natural = {width, height};
        }
        const auto margin = [&](int k) {
            const int own = c.margins[static_cast<std::size_t>(k)];
            // Zero is a margin of its own and only a negative one takes the default: {-1, 0, 5,
            // -1} on a leaf gives 2, 0, 5 and 2.
            return own >= 0 ? own : defaultMargin;
        };
        node.margins = {margin(0), margin(1), margin(2), margin(3)};
        return node;
    };
    // Moves each widget to its rectangle.
    std::function<void(Handle, const Placement&)> apply = [&](Handle handle,
                                                              const Placement& placed) {
        const QtComponent& c = *find(handle);
        // The root is left out: it is a window whose size is set further down and whose position
        // belongs to the screen, not to a parent.
        if (c.parent != kNone && c.widget != nullptr) {
            c.widget->setGeometry(placed.rect.x, placed.rect.y, placed.rect.width,
                                  placed.rect.height);
        }
        for (std::size_t k = 0; k < c.children.size() && k < placed.children.size(); ++k) {
            apply(c.children[k], placed.children[k]);
        }
    };

    const LayoutNode tree = nodeOf(root);
    const Placement placed = placeTree(tree);
    apply(root, placed);
    QtComponent& top = *find(root);
    QWidget* window = top.widget;
    const Size content{placed.rect.width, placed.rect.height};
    QScreen* screen = window->screen();
    Size client = content;
    QSize frame;
    if (top.scroller != nullptr && screen != nullptr) {
        // On a screen too small for it, the window keeps to the screen's free
        // area (less its frame and title bar) and scrolls its content.
        frame = frameAround(*window);
        const QRect area = screen->availableGeometry();
        // What is left for the client area: 1920 by 1040 free pixels less a frame of 2 by 30 leave
        // 1918 by 1010.
        const Size room{area.width() - frame.width(), area.height() - frame.height()};
        // The thickness of each bar is needed because a bar along one side takes room from the
        // other direction.
        const Size bars{top.scroller->verticalScrollBar()->sizeHint().width(),
                        top.scroller->horizontalScrollBar()->sizeHint().height()};
        const WindowFit fit = fitWindow(content, room, bars);
        // The content keeps its full size even when the client area is smaller; the difference is
        // what can be scrolled.
        top.content->resize(content.width, content.height);
        top.scroller->setHorizontalScrollBarPolicy(
            fit.scrollsHorizontally ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        top.scroller->setVerticalScrollBarPolicy(fit.scrollsVertically ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
        top.scroller->setGeometry(0, 0, fit.client.width, fit.client.height);
        // Remembered so that refitToFrame can tell whether the real frame differs from the one
        // reckoned with here.
        top.frameFitted = frame;
        client = fit.client;
    }
    // Minimum and maximum become the same, so the user cannot resize the window; only another
    // layout changes its size.
    window->setFixedSize(client.width, client.height);
    // Centred with its frame when first placed; a window on screen stays where
    // the user has it.
    if (screen != nullptr && !window->isVisible()) {
        const QRect area = screen->availableGeometry();
        const int outerWidth = client.width + frame.width();
        const int outerHeight = client.height + frame.height();
        // A 600-pixel window on a free area 1000 wide is moved 200 from its left edge. The max
        // with 0 keeps the top left corner on the area when the window is larger.
        window->move(area.left() + std::max(0, (area.width() - outerWidth) / 2),
                     area.top() + std::max(0, (area.height() - outerHeight) / 2));
    }
    // Written after each layout, so the report follows the geometry just set.
    writeLayoutReport();
}

void QtKit::refitToFrame(Handle root) {
    QtComponent* top = find(root);
    // A window not on screen has no frame to measure yet; components without a scroller are not
    // fitted to the screen at all.
    if (top == nullptr || top->scroller == nullptr || !top->widget->isVisible()) return;
    QWidget* window = top->widget;
    const QSize frame = window->frameGeometry().size() - window->size();
    // An unchanged frame ends the call, which also stops the Move event caused by the move below
    // from starting another round. A frame without any size means that none has been put around
    // the window so far.
    if (frame == top->frameFitted || (frame.width() <= 0 && frame.height() <= 0)) return;
    // The window system has framed the window otherwise than it was fitted
    // for: fitted again, and brought back onto the free area if its frame
    // sticks out.
    layoutTree(root);
    const QScreen* screen = window->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect outer = window->frameGeometry();
    if (area.contains(outer)) return;
    // right() and bottom() name the last pixel inside, hence the + 1. On an area from 0 to 999, a
    // window 600 wide at 500 moves to 400; one 1200 wide would get -200, and the max puts it at 0.
    window->move(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())),
                 std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
}

void QtKit::reportLayoutTo(std::string path) {
    // Only stored; the next layout writes the report. An empty path turns reporting off.
    layoutReportPath_ = std::move(path);
}

// One line per component: handle, parent, kind, grid column and row, the
// rectangle in its window's coordinates (x y width height), the name it was
// created with. Written whole under a temporary name and renamed, so a reader
// never sees half a report.
void QtKit::writeLayoutReport() const {
    if (layoutReportPath_.empty()) return;
    // Next to the final path, so that both names lie in one directory and the rename only has to
    // replace an entry.
    const std::string partial = layoutReportPath_ + ".partial";
    {
        // The enclosing block closes the stream, and so flushes it, before the file is renamed.
        std::ofstream out(partial, std::ios::trunc);
        for (std::size_t k = 1; k < components_.size(); ++k) {
            const QtComponent& c = *components_[k];
            const QWidget* widget = c.widget.data();
            // A component whose widget Qt has deleted is left out, so handles in the report can
            // have gaps.
            if (widget == nullptr) continue;
            // A widget's own position counts from its direct parent; mapTo turns it into window
            // coordinates across nested panels and scrolled content.
            const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
            out << k << ' ' << c.parent << ' ' << kindName(c.kind) << ' ' << c.column << ' '
                << c.row << ' ' << at.x() << ' ' << at.y() << ' ' << widget->width() << ' '
                << widget->height() << ' ' << c.name << '\n';
        }
        // After a failed write the previous report stays in place.
        if (!out) return;
    }
    std::error_code ignored;
    // The form with an error code does not throw; if renaming fails, the earlier report is still
    // there.
    std::filesystem::rename(partial, layoutReportPath_, ignored);
}

Handle QtKit::windowOf(Handle component) const {
    Handle root = component;
    // Climbs one parent at a time until a component has none. For a button in a panel in a window
    // this passes the panel and ends at the window.
    for (const QtComponent* c = find(root); c != nullptr && c->parent != kNone; c = find(root)) {
        root = c->parent;
    }
    // An unknown handle comes out of the loop unchanged and is turned into kNone here, so callers
    // can dereference what they get.
    return find(root) != nullptr ? root : kNone;
}

void QtKit::layout(Handle component) {
    if (!calls_.windowThreadCall()) return;
    // Any component may be passed: the whole window is laid out, since a change in one part can
    // move the others.
    if (const Handle root = windowOf(component); root != kNone) layoutTree(root);
}

void QtKit::show(Handle component) {
    if (!calls_.windowThreadCall()) return;
    const QtComponent* c = find(component);
    if (c == nullptr || c->widget == nullptr) return;
    c->widget->show();
    // A window system that frames the window at once has done so by now.
    if (c->parent == kNone) refitToFrame(component);
}

void QtKit::hide(Handle component) {
    if (!calls_.windowThreadCall()) return;
    const QtComponent* c = find(component);
    if (c != nullptr && c->widget != nullptr) c->widget->hide();
}

int QtKit::run() {
    if (!calls_.windowThreadCall()) return 0;
    const int result = QApplication::exec();
    // Comes after exec() has returned, when nothing would drain the queue any more; callers still
    // waiting for a result are let go.
    calls_.endLoop();
    return result;
}

void QtKit::shutdown() {
    // Asks only about the thread, unlike the other methods, because the widgets still have to be
    // deleted after run() has ended the loop.
    if (!calls_.onWindowThread()) return;
    // Ended before the widgets go, so that no queued call is carried out on components being
    // deleted.
    calls_.endLoop();
    // Top-level windows own their children.
    for (auto& c : components_) {
        // Deleting a window deletes its descendants and clears their QPointers. Components with a
        // parent are passed over so that nothing is deleted twice.
        if (c && c->parent == kNone && c->widget != nullptr) delete c->widget.data();
    }
    // Back to the null entry alone: old handles are unknown from here on, and a second call, such
    // as the destructor's, finds nothing to delete.
    components_.resize(1);
    mainWindow_ = kNone;
}

void QtKit::closeMainWindow() {
    // Going through the queue lets any thread ask for the close and keeps it behind work queued
    // earlier.
    postToLoop([this] {
        if (const QtComponent* main = find(mainWindow_); main && main->widget) {
            main->widget->close();
        }
        // Called explicitly, so the loop ends even when there is no main window or another window
        // is still open.
        QCoreApplication::quit();
    });
}

void QtKit::postToLoop(std::function<void()> task) {
    // An empty task is dropped, since calling it later would throw inside the loop.
    if (task) calls_.enqueue(std::move(task));
}

QWidget* QtKit::widget(Handle component) const {
    const QtComponent* c = find(component);
    // The widget stays the kit's own. Null stands both for an unknown handle and for a widget
    // already deleted.
    return c != nullptr ? c->widget.data() : nullptr;
}

void QtKit::setPopupShownHook(std::function<void(QMenu*)> hook) {
    // Takes effect at the next popup; an empty function turns the hook off.
    popupShown_ = std::move(hook);
}

}  // namespace qm4200::kit
