// The Qt backend of the window kit: the native side of the shared tree. Its
// widgets, their screen-reader view, the session-bus start and the layout
// report are in files of their own beside this one.
#include "kit/qt/qt_kit.h"

#include <fontconfig/fontconfig.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "kit/colours.h"
#include "kit/qt/qt_accessible.h"
#include "kit/qt/qt_convert.h"
#include "kit/qt/qt_event_filters.h"
#include "kit/qt/qt_line_edit.h"
#include "kit/qt/qt_painted_button.h"
#include "kit/qt/qt_plot_view.h"
#include "kit/qt/qt_session_bus.h"
#include "kit/qt/qt_text_cell.h"

namespace qm4200::kit {
namespace {

using qt::CloseWatcher;
using qt::connectToSessionBus;
using qt::kitAccessible;
using qt::MouseForwarder;
using qt::newLineEdit;
using qt::PaintedButton;
using qt::PlacementWatcher;
using qt::PlotView;
using qt::TextCell;
using qt::toQColor;
using qt::toQString;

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

// The text a multi-line field shows: line feeds only (the document has no
// carriage returns).
QString shownText(std::string_view text) {
    QString shown = toQString(text);
    // "a\r\nb" is shown as "a\nb", while the component's own text keeps both characters.
    shown.remove(QLatin1Char('\r'));
    return shown;
}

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

int QtKit::run() {
    if (!calls_.windowThreadCall()) return 0;
    const int result = QApplication::exec();
    // Comes after exec() has returned, when nothing would drain the queue any more; callers still
    // waiting for a result are let go.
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
    // Takes effect at the next popup; an empty function turns the hook off.
    popupShown_ = std::move(hook);
}

}  // namespace qm4200::kit
