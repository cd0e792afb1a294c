// The Qt backend of the window kit: the native side of the shared tree.
#include "kit/qt/qt_kit.h"

#include <fontconfig/fontconfig.h>
#include <qdrawutil.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QThread>
#include <QTimer>
#include <QValidator>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <sstream>

#include "kit/colours.h"

namespace qm4200::kit {
namespace {

// The kit's faces, named so that the window looks and measures the same
// whichever fonts the desktop prefers (both come with fonts-dejavu-core); the
// style hints pick a like face where one is missing.
constexpr int kFontPoints = 9;
QFont windowFont() {
    QFont font(QStringLiteral("DejaVu Sans"), kFontPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
QFont fixedPitchFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"), kFontPoints);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}
QFont faceFont(Face face) {
    QFont font = face.fixedPitch ? fixedPitchFont() : windowFont();
    if (face.bold) font.setBold(true);
    return font;
}

const char* kindName(Kind kind) {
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
        case Kind::ProgressBar:
            return "ProgressBar";
        case Kind::Plot:
            return "Plot";
    }
    return "?";
}

QColor toQColor(Colour colour) {
    const Rgb rgb = toRgb(colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

QRect toQRect(const Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text a multi-line field shows: line feeds only (the document has no
// carriage returns).
QString shownText(std::string_view text) {
    QString shown = toQString(text);
    shown.remove(QLatin1Char('\r'));
    return shown;
}

// The painted push button: face colour, raised, sunken or flat border, caption
// centred, as its component's settings say. The kit's handler sees the mouse
// first.
class PaintedButton final : public QWidget {
  public:
    PaintedButton(QtKit& kit, Handle handle, const ComponentSettings& settings, QWidget* parent)
        : QWidget(parent), kit_(kit), handle_(handle), settings_(settings) {
        // A tab stop, focused by a click too, as a push button is.
        setFocusPolicy(Qt::StrongFocus);
    }

    QColor face;
    const ComponentSettings& settings() const { return settings_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), face);
        const QPalette shades(face);
        QRect textArea = rect();
        switch (settings_.border) {
            case Border::Raised:
                qDrawShadePanel(&painter, rect(), shades, false, kButtonBevel);
                break;
            case Border::Sunken:
                qDrawShadePanel(&painter, rect(), shades, true, kButtonBevel);
                textArea.translate(1, 1);
                break;
            case Border::Flat:
                painter.setPen(face);
                painter.drawRect(rect().adjusted(0, 0, -1, -1));
                break;
        }
        painter.setPen(Qt::black);
        painter.drawText(textArea, Qt::AlignCenter, toQString(settings_.text));
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(kButtonBevel + 1, kButtonBevel + 1, -kButtonBevel - 1,
                                         -kButtonBevel - 1);
            focus.backgroundColor = face;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) kit_.deliver(handle_, kLeftButtonDown);
    }
    // Space presses as it goes down and releases as it comes up; Enter clicks.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) {
            QWidget::keyPressEvent(event);
            return;
        }
        if (event->isAutoRepeat() || spaceDown_) return;
        if (key == Qt::Key_Space) {
            spaceDown_ = true;
            kit_.deliver(handle_, kLeftButtonDown);
            return;
        }
        kit_.deliver(handle_, kLeftButtonDown);
        kit_.deliver(handle_, kLeftButtonUp);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !spaceDown_) {
            QWidget::keyReleaseEvent(event);
            return;
        }
        spaceDown_ = false;
        kit_.deliver(handle_, kLeftButtonUp);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override {
        // The focus went elsewhere with Space held: the press ends unreleased.
        if (spaceDown_) {
            spaceDown_ = false;
            kit_.deliver(handle_, kPressCancelled);
        }
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const bool over = rect().contains(event->position().toPoint());
        kit_.deliver(handle_, over ? kLeftButtonUp : kPressCancelled);
    }

  private:
    QtKit& kit_;
    Handle handle_;
    const ComponentSettings& settings_;
    bool spaceDown_ = false;
};

// The plot: its grid and lines over its ground inside a frame, with its texts
// and legend, as its component's settings say, each part where the shared
// layout puts it; and while the pointer is near a point with a text, that
// text in a label beside the point.
class PlotView final : public QWidget {
  public:
    PlotView(const ComponentSettings& settings, QWidget* parent)
        : QWidget(parent), settings_(settings) {
        setMouseTracking(true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const PlotData& plot = settings_.plot;
        const QFontMetrics metrics(font());
        const PlotLayout laid = layOut();
        painter.fillRect(rect(), toQColor(kPlotGround));
        const QRect area = toQRect(laid.lines);
        painter.setPen(toQColor(kPlotGrid));
        for (const int x : laid.timeGrid) painter.drawLine(x, area.top(), x, area.bottom());
        for (const int y : laid.valueGrid) painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(toQColor(kPlotFrame));
        painter.drawRect(toQRect(laid.frame).adjusted(0, 0, -1, -1));
        for (const PlotSwatch& swatch : laid.swatches) {
            painter.fillRect(toQRect(swatch.at), toQColor(swatch.colour));
        }
        painter.setPen(Qt::black);
        for (const PlotText& text : laid.texts) {
            painter.drawText(text.x, text.y + metrics.ascent(), toQString(text.text));
        }
        painter.setClipRect(area);
        for (const PlotSeries& series : plot.series) {
            painter.setPen(toQColor(series.colour));
            for (const auto& run : plotRuns(plot, {area.width(), area.height()}, series)) {
                QPolygon line;
                for (const Pixel& at : run) line << QPoint(area.left() + at.x, area.top() + at.y);
                painter.drawPolyline(line);
            }
        }
        painter.setClipping(false);
        const std::optional<PlotHover> hover = hovered(laid);
        if (!hover) return;
        const QString text = toQString(plot.series[hover->series].pointTexts[hover->point]);
        const Pixel at{area.left() + hover->at.x, area.top() + hover->at.y};
        painter.setPen(toQColor(plot.series[hover->series].colour));
        painter.drawEllipse(QPoint(at.x, at.y), 2, 2);
        const Rect box = plotLabelBox(
            {width(), height()}, at,
            {metrics.horizontalAdvance(text) + 2 * kLabelPadding, metrics.height() + 2});
        painter.fillRect(toQRect(box), toQColor(kPlotLabelGround));
        painter.setPen(toQColor(kPlotLabelFrame));
        painter.drawRect(toQRect(box).adjusted(0, 0, -1, -1));
        painter.drawText(box.x + kLabelPadding, box.y + 1 + metrics.ascent(), text);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        pointer_ = event->position().toPoint();
        update();
    }
    void leaveEvent(QEvent*) override {
        pointer_.reset();
        update();
    }

  private:
    static constexpr int kLabelPadding = 3;

    PlotLayout layOut() const {
        const QFontMetrics metrics(font());
        return plotLayout(
            settings_.plot, {width(), height()}, metrics.height(),
            [&](std::string_view text) { return metrics.horizontalAdvance(toQString(text)); });
    }
    // The point the pointer is at, with the plot as it is now.
    std::optional<PlotHover> hovered(const PlotLayout& laid) const {
        if (!pointer_) return std::nullopt;
        return plotHover(settings_.plot, {laid.lines.width, laid.lines.height},
                         {pointer_->x() - laid.lines.x, pointer_->y() - laid.lines.y},
                         kPlotPointerReach);
    }

    const ComponentSettings& settings_;
    // Where the pointer is over the plot; none while it is elsewhere.
    std::optional<QPoint> pointer_;
};

// A single-line edit as the kit makes it, framed, read-only and aligned as its
// style says: what is typed in it passes to the tree, the kit's handler sees
// the mouse first.
QLineEdit* newLineEdit(QtKit& kit, Handle handle, const ComponentSettings& c, QWidget* parent);

// Where a frameless QLineEdit draws its line of text: 2 px in from the sides,
// centred up and down.
constexpr int kLineEditMarginX = 2;

// A read-only line of text without a border, drawn by itself where a
// frameless read-only QLineEdit would draw it, until the user reaches it:
// the first press on it puts a real read-only QLineEdit over it, which from
// then on selects, copies and scrolls as any other. The window has about a
// hundred such cells (the modules table, the flags, the status line), and a
// line edit for each would be most of the time the window takes to show.
// Tab passes them by; a screen reader reads each as a static text.
class TextCell final : public QWidget {
  public:
    TextCell(QtKit& kit, Handle handle, const ComponentSettings& settings, QWidget* parent)
        : QWidget(parent), kit_(kit), handle_(handle), settings_(settings) {
        // The text cursor over it, as over a read-only QLineEdit; no tab stop.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::IBeamCursor);
    }

    // Shows the tree's text again.
    void showText() {
        if (edit_ != nullptr) {
            edit_->setText(toQString(settings_.text));
        } else {
            update();
        }
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }
    QString text() const { return toQString(settings_.text); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (edit_ != nullptr) return;
        QPainter painter(this);
        const QString text = toQString(settings_.text);
        const QFontMetrics metrics(font());
        const QRect line(kLineEditMarginX, (height() - metrics.height() + 1) / 2,
                         width() - 2 * kLineEditMarginX, metrics.height());
        // As the line edit shows it: a text that fits is aligned in the line, a
        // longer one shows its start (a status line's refusal begins with what
        // matters), where the edit's cursor is put after a setText.
        const int textWidth = qRound(QFontMetricsF(font()).horizontalAdvance(text));
        const int used = textWidth + 1;
        int scroll = 0;
        if (used <= line.width() && (settings_.style & kTextCentred) != 0) {
            scroll = (used - line.width()) / 2;
        }
        painter.setClipRect(rect());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPoint(line.left() - scroll, line.top() + metrics.ascent()), text);
    }
    void mousePressEvent(QMouseEvent* event) override {
        QLineEdit* edit = makeEdit();
        edit->setFocus(Qt::MouseFocusReason);
        forward(*edit, *event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (edit_ != nullptr) forward(*edit_, *event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (edit_ != nullptr) forward(*edit_, *event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { forward(*makeEdit(), *event); }
    // The edit's own menu (copy, select all), as it would have shown it.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QCoreApplication::sendEvent(makeEdit(), event);
    }
    void resizeEvent(QResizeEvent*) override {
        if (edit_ != nullptr) edit_->setGeometry(rect());
    }

  private:
    // The real line edit, made once, in the cell's place in the focus chain.
    QLineEdit* makeEdit() {
        if (edit_ != nullptr) return edit_;
        edit_ = newLineEdit(kit_, handle_, settings_, this);
        edit_->setGeometry(rect());
        edit_->setCursorPosition(0);
        edit_->show();
        // Painted once now, off screen (a line edit works out how far its text
        // is scrolled only when it paints), so that a text too long for it
        // shows its start, as the cell did, before a click there places the cursor.
        edit_->grab();
        return edit_;
    }
    // A press the cell took, and the moves and release that follow it (the
    // cell holds the mouse until the release), go to the edit as if it had
    // been there: the kit's handler sees them first through its filter.
    static void forward(QLineEdit& edit, const QMouseEvent& event) {
        QMouseEvent moved(event.type(), event.position(), event.scenePosition(),
                          event.globalPosition(), event.button(), event.buttons(),
                          event.modifiers(), event.pointingDevice());
        QCoreApplication::sendEvent(&edit, &moved);
    }

    QtKit& kit_;
    Handle handle_;
    const ComponentSettings& settings_;
    QLineEdit* edit_ = nullptr;
};

// Hands the left button's press and release on other widgets to the kit's
// handler before the widget's own handling; an answer of 1 consumes them.
class MouseForwarder final : public QObject {
  public:
    MouseForwarder(QtKit& kit, Handle handle, QWidget* target, QObject* owner)
        : QObject(owner), kit_(kit), handle_(handle), target_(target) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
            return QObject::eventFilter(watched, event);
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        if (type == QEvent::MouseButtonPress) return kit_.deliver(handle_, kLeftButtonDown) != 0;
        const QPoint at = target_->mapFromGlobal(mouse->globalPosition().toPoint());
        if (!target_->rect().contains(at)) {
            kit_.deliver(handle_, kPressCancelled);
            return false;
        }
        return kit_.deliver(handle_, kLeftButtonUp) != 0;
    }

  private:
    QtKit& kit_;
    Handle handle_;
    QWidget* target_;
};

// Takes the line breaks out of what is typed, pasted or set in a line edit,
// the caret kept where it was among the rest.
class LineBreakDropper final : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override {
        for (qsizetype k = input.size(); k-- > 0;) {
            if (input[k] == QLatin1Char('\n') || input[k] == QLatin1Char('\r')) {
                input.remove(k, 1);
                if (k < position) --position;
            }
        }
        return Acceptable;
    }
};

QLineEdit* newLineEdit(QtKit& kit, Handle handle, const ComponentSettings& c, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    const bool readOnly = (c.style & kReadOnly) != 0;
    edit->setReadOnly(readOnly);
    if (readOnly) {
        // Selected with the mouse, passed by Tab.
        edit->setFocusPolicy(Qt::ClickFocus);
    } else {
        edit->setValidator(new LineBreakDropper(edit));
    }
    edit->setFrame((c.style & kBorder) != 0);
    edit->setAlignment((c.style & kTextCentred) != 0 ? Qt::AlignCenter
                                                     : Qt::AlignLeft | Qt::AlignVCenter);
    edit->setText(toQString(c.text));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&kit, handle](const QString& typed) {
        kit.textTyped(handle, typed.toStdString());
    });
    edit->installEventFilter(new MouseForwarder(kit, handle, edit, edit));
    return edit;
}

// The user's close of a top-level window, put to the kit's close guard
// first; the program's own close (closing set) is let through. A close let
// through is told (closed).
class CloseWatcher final : public QObject {
  public:
    CloseWatcher(QWidget* window, std::function<bool()> mayClose, std::function<void()> closed,
                 const bool& closing)
        : QObject(window),
          mayClose_(std::move(mayClose)),
          closed_(std::move(closed)),
          closing_(closing) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
        if (!closing_ && !mayClose_()) {
            event->ignore();
            return true;
        }
        closed_();
        return false;
    }

  private:
    std::function<bool()> mayClose_;
    std::function<void()> closed_;
    const bool& closing_;
};

// A read-only line of text as a screen reader is offered it: a static text
// named by its text.
class TextCellAccessible final : public QAccessibleWidget {
  public:
    explicit TextCellAccessible(TextCell* cell)
        : QAccessibleWidget(cell, QAccessible::StaticText), cell_(cell) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name || kind == QAccessible::Value) {
            const QString named = cell_->accessibleName();
            return kind == QAccessible::Name && !named.isEmpty() ? named : cell_->text();
        }
        return QAccessibleWidget::text(kind);
    }

  private:
    TextCell* cell_;
};

// A painted button as a screen reader is offered it: a push button named by
// its accessible name, or else by its caption.
class PaintedButtonAccessible final : public QAccessibleWidget {
  public:
    explicit PaintedButtonAccessible(PaintedButton* button)
        : QAccessibleWidget(button, QAccessible::Button), button_(button) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && button_->accessibleName().isEmpty()) {
            return toQString(button_->settings().text);
        }
        return QAccessibleWidget::text(kind);
    }

  private:
    PaintedButton* button_;
};

QAccessibleInterface* kitAccessible(const QString& /*className*/, QObject* object) {
    if (auto* cell = dynamic_cast<TextCell*>(object)) return new TextCellAccessible(cell);
    if (auto* button = dynamic_cast<PaintedButton*>(object)) {
        return new PaintedButtonAccessible(button);
    }
    return nullptr;
}

// Tells of a top-level window's showing and moving, which is when the window
// system may have put its frame and title bar around it, and of its resizing;
// takes no event.
class PlacementWatcher final : public QObject {
  public:
    PlacementWatcher(QWidget* window, std::function<void()> placed, std::function<void()> resized)
        : QObject(window), placed_(std::move(placed)), resized_(std::move(resized)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move) placed_();
        if (event->type() == QEvent::Resize) resized_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> placed_;
    std::function<void()> resized_;
};

// The room the window system's frame and title bar take around a window's
// client area: as they are once the window is on screen, before that (or with
// no frame at all) a title bar as tall as the style draws one.
QSize frameAround(const QWidget& window) {
    const QSize frame = window.frameGeometry().size() - window.size();
    if (window.isVisible() && (frame.width() > 0 || frame.height() > 0)) return frame;
    return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight)};
}

// Starts connecting to the session bus on a thread of its own. Qt takes the
// first thread that asks it which thread it is on for the program's main
// thread, so this one asks first.
std::thread connectToSessionBus() {
    QThread::currentThread();
    return std::thread([] { QDBusConnection::sessionBus(); });
}

}  // namespace

QtKit::QtKit(int& argc, char** argv)
    : ComponentTree([this] {
          const std::uint64_t wake = 1;
          [[maybe_unused]] const auto sent = ::write(wakeDescriptor_, &wake, sizeof wake);
      }),
      fontsLoading_([] { FcInit(); }),
      sessionBusConnecting_(connectToSessionBus()),
      argc_(argc),
      application_(std::make_unique<QApplication>(argc_, argv)),
      wakeDescriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    QApplication::setFont(windowFont());
    // Again for each application object: the factories go with the one before.
    QAccessible::installFactory(kitAccessible);
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeDescriptor_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(), [this] {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const auto got = ::read(wakeDescriptor_, &wakes, sizeof wakes);
        calls_.runQueued();
    });
    fontsLoading_.join();
}

QtKit::~QtKit() {
    if (sessionBusConnecting_.joinable()) sessionBusConnecting_.join();
    shutdown();
    wakeNotifier_.reset();
    ::close(wakeDescriptor_);
    application_.reset();
}

bool QtKit::makeNative(Handle handle, const ComponentSettings& c) {
    QWidget* parent = nullptr;
    if (const Native* owner = natives_.find(c.parent)) {
        parent = owner->content != nullptr ? owner->content.data() : owner->widget.data();
    }
    Native& made = natives_.add(handle);
    const QString caption = toQString(c.name);
    switch (c.kind) {
        case Kind::Panel:
            if (parent == nullptr) {
                auto* window =
                    new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
                window->setWindowTitle(caption);
                window->setAttribute(Qt::WA_DeleteOnClose, false);
                made.widget = window;
                // Unframed, out of the tab order and without scroll bars until
                // placeWindow finds the screen too small, so a window that fits
                // looks as if its content were its own.
                auto* scroller = new QScrollArea(window);
                scroller->setFrameShape(QFrame::NoFrame);
                scroller->setFocusPolicy(Qt::NoFocus);
                scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                scroller->setWidget(new QWidget);
                made.scroller = scroller;
                made.content = scroller->widget();
                window->installEventFilter(new PlacementWatcher(
                    window, [this, handle] { refitToFrame(handle); },
                    [this, handle] { resizedByUser(handle); }));
                // Once the main window closes, nothing more queued is run: the
                // loop is ending.
                window->installEventFilter(new CloseWatcher(
                    window, [this, handle] { return mayClose(handle); },
                    [this, handle] {
                        if (handle == mainWindow_) calls_.quit();
                    },
                    closingByProgram_));
                if (mainWindow_ == kNone) mainWindow_ = handle;
            } else {
                auto* frame = new QFrame(parent);
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
                frame->setLineWidth(1);
                made.widget = frame;
            }
            break;
        case Kind::HiddenFrame:
            made.widget = new QWidget(parent);
            break;
        case Kind::Button:
            made.widget = new PaintedButton(*this, handle, c, parent);
            break;
        case Kind::CheckButton: {
            auto* box = new QCheckBox(caption, parent);
            box->installEventFilter(new MouseForwarder(*this, handle, box, box));
            // Emitted for the user's toggles only (mouse or space bar), not for setValue.
            QObject::connect(box, &QCheckBox::clicked, box,
                             [this, handle](bool ticked) { valueChangedByUser(handle, ticked); });
            made.widget = box;
            break;
        }
        case Kind::Edit:
            if ((c.style & kMultiLine) != 0) {
                auto* edit = new QPlainTextEdit(parent);
                edit->setReadOnly((c.style & kReadOnly) != 0);
                edit->setFrameShape((c.style & kBorder) != 0 ? QFrame::StyledPanel
                                                             : QFrame::NoFrame);
                edit->setVerticalScrollBarPolicy((c.style & kVerticalScroll) != 0
                                                     ? Qt::ScrollBarAlwaysOn
                                                     : Qt::ScrollBarAlwaysOff);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                edit->setTabChangesFocus(true);
                QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, handle, edit] {
                    textTyped(handle, edit->toPlainText().toStdString());
                });
                edit->viewport()->installEventFilter(new MouseForwarder(*this, handle, edit, edit));
                made.widget = edit;
            } else if ((c.style & (kReadOnly | kBorder)) == kReadOnly) {
                made.widget = new TextCell(*this, handle, c, parent);
            } else {
                made.widget = newLineEdit(*this, handle, c, parent);
            }
            break;
        case Kind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(kProgressEmpty, kProgressFull);
            bar->setValue(kProgressEmpty);
            made.widget = bar;
            break;
        }
        case Kind::Plot:
            made.widget = new PlotView(c, parent);
            break;
    }
    return made.widget != nullptr;
}

namespace {

void showText(QWidget& widget, const ComponentSettings& c) {
    switch (c.kind) {
        case Kind::Panel:
            if (c.parent == kNone) widget.setWindowTitle(toQString(c.text));
            break;
        case Kind::HiddenFrame:
        case Kind::ProgressBar:
        case Kind::Plot:
            break;
        case Kind::Button:
            widget.update();
            break;
        case Kind::CheckButton:
            static_cast<QCheckBox&>(widget).setText(toQString(c.text));
            break;
        case Kind::Edit:
            if (isMultiLineEdit(c)) {
                static_cast<QPlainTextEdit&>(widget).setPlainText(shownText(c.text));
            } else if (auto* cell = dynamic_cast<TextCell*>(&widget)) {
                cell->showText();
            } else {
                auto& edit = static_cast<QLineEdit&>(widget);
                edit.setText(toQString(c.text));
                // A text set for a line shows from its start.
                edit.setCursorPosition(0);
            }
            break;
    }
}

void showAppended(QWidget& widget, const ComponentSettings& c) {
    auto* edit = qobject_cast<QPlainTextEdit*>(&widget);
    if (edit == nullptr) return;
    QScrollBar* scroll = edit->verticalScrollBar();
    // The view follows new text unless the user has scrolled up to read.
    const bool following = scroll->value() == scroll->maximum();
    if (c.appendedFrom == 0) {
        edit->setPlainText(shownText(c.text));
    } else {
        // Inserted at the end, leaving the user's selection as it was.
        QTextCursor end(edit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(shownText(std::string_view(c.text).substr(c.appendedFrom)));
    }
    if (following) scroll->setValue(scroll->maximum());
}

void showValue(QWidget& widget, const ComponentSettings& c) {
    if (auto* box = qobject_cast<QCheckBox*>(&widget)) box->setChecked(c.value != 0);
    if (auto* bar = qobject_cast<QProgressBar*>(&widget)) bar->setValue(c.value);
}

void showColour(QWidget& widget, const QColor& colour) {
    if (auto* button = dynamic_cast<PaintedButton*>(&widget)) {
        button->face = colour;
        button->update();
        return;
    }
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Button, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
    widget.update();
}

}  // namespace

void QtKit::refresh(Handle handle, const ComponentSettings& c, Aspect aspect) {
    QWidget* widget = natives_.find(handle)->widget;
    if (widget == nullptr) return;
    switch (aspect) {
        case Aspect::Text:
            showText(*widget, c);
            break;
        case Aspect::Appended:
            showAppended(*widget, c);
            break;
        case Aspect::Value:
            showValue(*widget, c);
            break;
        case Aspect::Colour:
            showColour(*widget, toQColor(effectiveColour(handle)));
            break;
        case Aspect::Face: {
            // Qt hands a parent's font down to every child without one of its
            // own, so only a component whose face differs from its parent's
            // gets a font: setting one on each widget would slow the start.
            const Face face = effectiveFace(handle);
            if (c.parent == kNone || face != effectiveFace(c.parent)) {
                widget->setFont(faceFont(face));
            } else if (widget->testAttribute(Qt::WA_SetFont)) {
                widget->setFont(QFont());  // inherited again
            }
            break;
        }
        case Aspect::Visible:
            widget->setVisible(c.visible);
            // A window system that frames the window at once has done so by now.
            if (c.visible && c.parent == kNone) refitToFrame(handle);
            break;
        case Aspect::Picture:
            widget->update();
            break;
        case Aspect::Help:
            widget->setAccessibleName(toQString(c.helpName));
            widget->setToolTip(toQString(c.helpTip));
            break;
    }
}

LeafMetrics QtKit::measure(Handle handle, const ComponentSettings& c) {
    QWidget* widget = natives_.find(handle)->widget;
    if (widget == nullptr) return {};
    const QFontMetrics metrics(widget->font());
    LeafMetrics measured{metrics.height(), 0, {}};
    if (c.kind == Kind::Button)
        measured.captionWidth = metrics.horizontalAdvance(toQString(c.text));
    if (c.kind == Kind::CheckButton) {
        const QSize hint = widget->sizeHint();
        measured.checkBox = {hint.width(), hint.height()};
    }
    return measured;
}

namespace {

// The room a container's frame takes inside it, where its scroll area goes.
int frameInside(const ComponentSettings& c) {
    return c.kind == Kind::Panel ? kFrameWidth : 0;
}

}  // namespace

void QtKit::placeWindow(Handle root, Size content) {
    forEachIn(root, [&](Handle handle) {
        const ComponentSettings& c = *find(handle);
        const Native& native = *natives_.find(handle);
        QWidget* widget = native.widget;
        if (c.parent == kNone || widget == nullptr) return;
        // In a container that scrolls, from the corner of its scroll area's content.
        const ComponentSettings& parent = *find(c.parent);
        const Native& owner = *natives_.find(c.parent);
        const int shift =
            parent.parent != kNone && owner.scroller != nullptr ? frameInside(parent) : 0;
        widget->setGeometry(c.placed.x - shift, c.placed.y - shift, c.placed.width,
                            c.placed.height);
        if (native.scroller == nullptr) return;
        const int inside = frameInside(c);
        native.scroller->setVerticalScrollBarPolicy(c.scrolls ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
        native.scroller->setGeometry(inside, inside, c.placed.width - 2 * inside,
                                     c.placed.height - 2 * inside);
        native.content->resize(c.content.width - 2 * inside, c.content.height - 2 * inside);
    });
    Native& top = *natives_.find(root);
    QWidget* window = top.widget;
    if (window == nullptr) return;
    QScreen* screen = window->screen();
    Size client = content;
    QSize frame;
    if (top.scroller != nullptr && screen != nullptr) {
        // The content was laid out for the screen's free area (less the
        // window's frame and title bar), or for the size the user gave the
        // window; where it still does not fit, the window scrolls it.
        frame = frameAround(*window);
        const QRect area = screen->availableGeometry();
        const Size room = top.userSized
                              ? Size{window->width(), window->height()}
                              : Size{area.width() - frame.width(), area.height() - frame.height()};
        const Size bars{top.scroller->verticalScrollBar()->sizeHint().width(),
                        top.scroller->horizontalScrollBar()->sizeHint().height()};
        const WindowFit fit = fitWindow(content, room, bars);
        top.content->resize(content.width, content.height);
        top.scroller->setHorizontalScrollBarPolicy(
            fit.scrollsHorizontally ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        top.scroller->setVerticalScrollBarPolicy(fit.scrollsVertically ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
        top.frameFitted = frame;
        client = top.userSized ? room : fit.client;
        top.scroller->setGeometry(0, 0, client.width, client.height);
    }
    // The user may resize the window; the layout follows (resizedByUser).
    top.clientSet = QSize(client.width, client.height);
    if (window->size() != top.clientSet) window->resize(top.clientSet);
    // Centred with its frame when first placed; a window on screen stays where
    // the user has it.
    if (screen != nullptr && !window->isVisible()) {
        const QRect area = screen->availableGeometry();
        const int outerWidth = client.width + frame.width();
        const int outerHeight = client.height + frame.height();
        window->move(area.left() + std::max(0, (area.width() - outerWidth) / 2),
                     area.top() + std::max(0, (area.height() - outerHeight) / 2));
    }
    writeLayoutReport();
}

void QtKit::scrollsContent(Handle handle, const ComponentSettings& /*c*/) {
    Native& native = *natives_.find(handle);
    if (native.widget == nullptr || native.scroller != nullptr) return;
    auto* scroller = new QScrollArea(native.widget);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps the container's colour.
    scroller->setWidget(new QWidget);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->widget()->setAutoFillBackground(false);
    native.scroller = scroller;
    native.content = scroller->widget();
}

int QtKit::scrollBarWidth() const {
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

Size QtKit::contentSizeFor(Handle root, Size natural, Size /*least*/) {
    const Native& top = *natives_.find(root);
    const QWidget* window = top.widget;
    if (window == nullptr || top.scroller == nullptr) return natural;
    if (top.userSized) return {window->width(), window->height()};
    const QScreen* screen = window->screen();
    if (screen == nullptr) return natural;
    // As tall as the screen's free area lets it be, what gives way giving way.
    const QRect area = screen->availableGeometry();
    const int room = area.height() - frameAround(*window).height();
    return {natural.width, std::min(natural.height, room)};
}

void QtKit::resizedByUser(Handle root) {
    Native* top = natives_.find(root);
    if (top == nullptr || top->widget == nullptr || !top->widget->isVisible()) return;
    if (top->widget->size() == top->clientSet) return;
    top->userSized = true;
    const auto held = lock();
    layoutWindow(root);
}

bool QtKit::onScreen(Handle root, const ComponentSettings& /*c*/) const {
    const QWidget* window = natives_.find(root)->widget;
    return window != nullptr && window->isVisible();
}

void QtKit::refitToFrame(Handle root) {
    Native* top = natives_.find(root);
    if (top == nullptr || top->scroller == nullptr || !top->widget->isVisible()) return;
    QWidget* window = top->widget;
    const QSize frame = window->frameGeometry().size() - window->size();
    if (frame == top->frameFitted || (frame.width() <= 0 && frame.height() <= 0)) return;
    // The window system has framed the window otherwise than it was fitted
    // for: fitted again, and brought back onto the free area if its frame
    // sticks out.
    {
        const auto held = lock();
        layoutWindow(root);
    }
    const QScreen* screen = window->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect outer = window->frameGeometry();
    if (area.contains(outer)) return;
    window->move(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())),
                 std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
}

int QtKit::showPopup(Handle under, const std::vector<std::string>& items) {
    QWidget* anchor = natives_.find(under)->widget;
    if (anchor == nullptr) return -1;
    QMenu menu(anchor);
    for (const std::string& item : items) menu.addAction(toQString(item));
    if (popupShown_) {
        QObject::connect(&menu, &QMenu::aboutToShow, &menu, [this, &menu] {
            // A copy: the hook may replace itself.
            QTimer::singleShot(0, &menu, [hook = popupShown_, &menu] { hook(&menu); });
        });
    }
    // Centred under the component, its top at the component's bottom edge.
    const int left = (anchor->width() - menu.sizeHint().width()) / 2;
    const QAction* chosen = menu.exec(anchor->mapToGlobal(QPoint(left, anchor->height())));
    if (chosen == nullptr) return -1;
    return static_cast<int>(menu.actions().indexOf(chosen));
}

void QtKit::reportLayoutTo(LayoutReportWrite write) {
    writeLayoutReport_ = std::move(write);
}

// One line per component: handle, parent, kind, grid column and row, the
// rectangle in its window's coordinates (x y width height), the name it was
// created with.
void QtKit::writeLayoutReport() const {
    if (!writeLayoutReport_) return;
    std::ostringstream out;
    forEach([&](Handle handle, const ComponentSettings& c) {
        const QWidget* widget = natives_.find(handle)->widget.data();
        if (widget == nullptr) return;
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        out << handle << ' ' << c.parent << ' ' << kindName(c.kind) << ' ' << c.column << ' '
            << c.row << ' ' << at.x() << ' ' << at.y() << ' ' << widget->width() << ' '
            << widget->height() << ' ' << c.name << '\n';
    });
    writeLayoutReport_(out.view());
}

int QtKit::run() {
    if (!calls_.windowThreadCall()) return 0;
    const int result = QApplication::exec();
    calls_.endLoop();
    return result;
}

void QtKit::shutdown() {
    if (!calls_.onWindowThread()) return;
    calls_.endLoop();
    // Top-level windows own their children.
    forEach([&](Handle handle, const ComponentSettings& c) {
        if (c.parent == kNone) delete natives_.find(handle)->widget.data();
    });
    natives_.clear();
    clear();
    mainWindow_ = kNone;
}

void QtKit::closeMainWindow() {
    postToLoop([this] {
        if (const Native* main = natives_.find(mainWindow_); main != nullptr && main->widget) {
            closingByProgram_ = true;
            main->widget->close();
            closingByProgram_ = false;
        }
        QCoreApplication::quit();
    });
}

void QtKit::keyBound(Handle root, Key key) {
    QWidget* window = natives_.find(root)->widget;
    if (window == nullptr) return;
    const QKeySequence sequence =
        key == Key::F5 ? QKeySequence(Qt::Key_F5) : QKeySequence(Qt::CTRL | Qt::Key_Q);
    auto* shortcut = new QShortcut(sequence, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [this, root, key] { shortcutPressed(root, key); });
}

void QtKit::closeByUser(Handle window) {
    if (QWidget* widget = natives_.find(window)->widget) widget->close();
}

bool QtKit::askYesNo(Handle window, const std::string& question) {
    QWidget* owner = natives_.find(window)->widget;
    QMessageBox box(QMessageBox::Warning, owner != nullptr ? owner->windowTitle() : QString(),
                    toQString(question), QMessageBox::Yes | QMessageBox::No, owner);
    // Staying open is the answer Enter gives.
    box.setDefaultButton(QMessageBox::No);
    if (questionShown_) {
        QTimer::singleShot(0, &box, [hook = questionShown_, &box] { hook(&box); });
    }
    return box.exec() == QMessageBox::Yes;
}

void QtKit::setQuestionShownHook(std::function<void(QMessageBox*)> hook) {
    questionShown_ = std::move(hook);
}

QWidget* QtKit::widget(Handle component) const {
    const Native* n = natives_.find(component);
    return n != nullptr ? n->widget.data() : nullptr;
}

void QtKit::setPopupShownHook(std::function<void(QMenu*)> hook) {
    popupShown_ = std::move(hook);
}

}  // namespace qm4200::kit
