// The window kit on Qt6 Widgets: the real window. The components, their
// settings, sizes and layout are the shared tree's (kit/component_tree.h);
// this backend makes a widget for each, moves it where the tree's layout puts
// it and paints in the colours of the shared mapping (kit/colours.h).
//
// Threading follows kit.h: the thread that constructs the kit (and with it the
// QApplication) is the window thread. Text, value, colour and redraw calls from
// another thread are queued for the window thread's event loop and the caller
// waits; after run() has returned every call returns at once. The queue is the
// kit's own (kit/window_thread_calls.h), and the window thread is woken through
// an event descriptor, so nothing of a worker's call passes through Qt's event
// queue.
#pragma once

#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/component_tree.h"

class QApplication;
class QMenu;
class QMessageBox;
class QScrollArea;
class QSocketNotifier;
class QWidget;

namespace qm4200::kit {

class QtKit final : public ComponentTree {
  public:
    // Starts the kit: creates the application object on the calling thread,
    // which becomes the window thread.
    QtKit(int& argc, char** argv);
    ~QtKit() override;

    int run() override;
    void shutdown() override;

    // Closes the main window (ends run()); from any thread.
    void closeMainWindow();
    // The widget of a component, for tests that drive the real widgets (window thread).
    QWidget* widget(Handle component) const;
    // Called on the window thread each time a popup menu has been shown, with
    // the menu; a test answers it through the real menu.
    void setPopupShownHook(std::function<void(QMenu*)> hook);
    // Called on the window thread once each yes-or-no question is shown, with
    // its box; a test answers it through the box's buttons.
    void setQuestionShownHook(std::function<void(QMessageBox*)> hook);

    // After every layout pass, hands the report of where each component was
    // placed (see writeLayoutReport) to write, which the program makes put it
    // in a file; an end-to-end test takes the places it clicks and reads from
    // there. None: no report (the default).
    using LayoutReportWrite = std::function<void(std::string_view report)>;
    void reportLayoutTo(LayoutReportWrite write);

  private:
    // What the kit keeps of a component's widgets.
    struct Native {
        QPointer<QWidget> widget;
        // A top-level window's content sits in a scroll area, which shows
        // scroll bars only when the screen is too small for the window.
        QPointer<QScrollArea> scroller;
        QPointer<QWidget> content;
        // The frame and title bar the window was last fitted to the screen with.
        QSize frameFitted;
        // A top-level window: the client size the kit last gave it, and
        // whether the user has sized it since (its size then is the user's).
        QSize clientSet;
        bool userSized = false;
    };

    bool makeNative(Handle handle, const ComponentSettings& component) override;
    void refresh(Handle handle, const ComponentSettings& component, Aspect aspect) override;
    LeafMetrics measure(Handle handle, const ComponentSettings& component) override;
    void placeWindow(Handle root, Size content) override;
    void scrollsContent(Handle handle, const ComponentSettings& component) override;
    int scrollBarWidth() const override;
    Size contentSizeFor(Handle root, Size natural, Size least) override;
    bool onScreen(Handle root, const ComponentSettings& component) const override;
    int showPopup(Handle under, const std::vector<std::string>& items) override;
    bool askYesNo(Handle window, const std::string& question) override;
    void closeByUser(Handle window) override;
    void keyBound(Handle window, Key key) override;

    // Lays the window out again when the window system has framed it otherwise
    // than it was fitted for.
    void refitToFrame(Handle root);
    // Lays the window out again at the size the user (or the window system)
    // gave it, when that is not the size the kit gave it.
    void resizedByUser(Handle root);
    void writeLayoutReport() const;

    // Loads the system's font configuration while the application object
    // reaches the window system: a window with text needs it before it can
    // show, and it takes about as long as that connection. First, so it
    // starts first; joined before the constructor returns, so Qt never uses
    // the configuration while it is being loaded.
    std::thread fontsLoading_;
    // Connects to the desktop's session bus meanwhile too: Qt's accessibility
    // does at the window's first text, and waits for it there (where no bus
    // is configured, for the bus's launcher to be looked for and fail, some
    // milliseconds). Qt keeps the connection, made or failed, for the
    // program; joined by the destructor.
    std::thread sessionBusConnecting_;
    int argc_;
    std::unique_ptr<QApplication> application_;
    PartsByHandle<Native> natives_;
    Handle mainWindow_ = kNone;
    std::function<void(QMenu*)> popupShown_;
    std::function<void(QMessageBox*)> questionShown_;
    // Set while the program itself closes the main window: no question then.
    bool closingByProgram_ = false;
    LayoutReportWrite writeLayoutReport_;
    // Woken by a write to the event descriptor.
    int wakeDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
};

}  // namespace qm4200::kit
