// The window kit on Qt6 Widgets: the real window. Each component is a widget
// placed by the kit's own grid layout (kit/grid_layout.h), painted in the
// colours of the shared mapping (kit/colours.h).
//
// Threading follows kit.h: the thread that constructs the kit (and with it the
// QApplication) is the window thread. Text, value, colour and redraw calls from
// another thread are queued for the window thread's event loop and the caller
// waits; after run() has returned every call returns at once. The queue is the
// kit's own (kit/window_thread_calls.h), and the window thread is woken through
// an event descriptor, so nothing of a worker's call passes through Qt's event
// queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/window_thread_calls.h"

class QApplication;
class QMenu;
class QObject;
class QSocketNotifier;
class QWidget;

namespace qm4200::kit {

struct QtComponent;

class QtKit final : public Kit {
  public:
    // Starts the kit: creates the application object on the calling thread,
    // which becomes the window thread.
    QtKit(int& argc, char** argv);
    ~QtKit() override;
    QtKit(const QtKit&) = delete;
    QtKit& operator=(const QtKit&) = delete;

    Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                  unsigned style = 0) override;
    void setSize(Handle component, int width, int height) override;
    void setAlignment(Handle component, Align horizontal, VAlign vertical) override;
    void setMargins(Handle component, int left, int top, int right, int bottom) override;
    void setColour(Handle component, Colour background) override;
    void setBorder(Handle component, Border border) override;
    void setFont(Handle component, FontOption font) override;
    void setText(Handle component, std::string_view text) override;
    void appendText(Handle component, std::string_view text) override;
    std::string getText(Handle component) override;
    void setValue(Handle component, int value) override;
    int getValue(Handle component) override;
    void setHandler(Handle component, Handler handler) override;
    int popupMenu(Handle under, const std::vector<std::string>& items) override;
    void redraw(Handle component) override;
    void layout(Handle component) override;
    void show(Handle component) override;
    void hide(Handle component) override;
    int run() override;
    void shutdown() override;

    // Closes the main window (ends run()); from any thread.
    void closeMainWindow();
    // Runs the task on the window thread inside the event loop; from any thread.
    void postToLoop(std::function<void()> task);
    // The widget of a component, for tests that drive the real widgets (window thread).
    QWidget* widget(Handle component) const;
    // Called on the window thread each time a popup menu has been shown, with
    // the menu; a test answers it through the real menu.
    void setPopupShownHook(std::function<void(QMenu*)> hook);

    // After every layout pass, writes where each component was placed to the
    // file at path (see writeLayoutReport); an end-to-end test takes the places
    // it clicks and reads from there. Empty: no report (the default).
    void reportLayoutTo(std::string path);

    // Called by the widgets: a mouse event for the component's handler.
    int deliver(Handle component, int event);

  private:
    QtComponent* find(Handle component) const;
    void applyColour(QtComponent& component);
    void applyColourTree(Handle component);
    Colour effectiveColour(const QtComponent& component) const;
    // Lays out a top-level window and fits it to its screen.
    void layoutTree(Handle root);
    // Lays the window out again when the window system has framed it otherwise
    // than it was fitted for.
    void refitToFrame(Handle root);
    void writeLayoutReport() const;
    // The top-level window a component is in, or kNone.
    Handle windowOf(Handle component) const;

    int argc_;
    std::unique_ptr<QApplication> application_;
    std::vector<std::unique_ptr<QtComponent>> components_;  // index 0 stands for kNone
    Handle mainWindow_ = kNone;
    std::function<void(QMenu*)> popupShown_;
    std::string layoutReportPath_;
    int wakeDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    // Woken by a write to the event descriptor.
    WindowThreadCalls calls_;
};

}  // namespace qm4200::kit
