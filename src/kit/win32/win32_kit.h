// The window kit on plain Win32 (user32, gdi32, comctl32): the real window on
// Windows. Each component is a window placed by the kit's own grid layout
// (kit/grid_layout.h), painted in the colours of the shared mapping
// (kit/colours.h).
//
// Threading follows kit.h: the thread that constructs the kit is the window
// thread. Text, value, colour and redraw calls from another thread are queued
// for the window thread and the caller waits; after run() has returned every
// call returns at once. The queue is the kit's own (kit/window_thread_calls.h);
// the window thread is woken by a private message posted to a hidden message
// window, so a worker's call is carried out by the message loop (and by the
// modal loop of an open popup menu, which dispatches posted messages too).
//
// <windows.h> stays in the .cpp: window and menu handles appear here only as
// the pointer types the window system's headers declare them as.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/kit.h"
#include "kit/window_thread_calls.h"

// As <windows.h> declares them (STRICT handles).
struct HWND__;
struct HMENU__;
struct HDC__;
struct HBRUSH__;
struct HFONT__;

namespace qm4200::kit {

struct Win32Component;

class Win32Kit final : public Kit {
  public:
    // Starts the kit: the calling thread becomes the window thread.
    Win32Kit();
    ~Win32Kit() override;
    Win32Kit(const Win32Kit&) = delete;
    Win32Kit& operator=(const Win32Kit&) = delete;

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
    // Runs the task on the window thread inside the message loop; from any thread.
    void postToLoop(std::function<void()> task);
    // The window of a component, for tests that drive the real windows (window thread).
    HWND__* window(Handle component) const;
    // Called on the window thread once each popup menu is shown and waiting for
    // the user, with the menu and its window; a test answers it through the
    // menu's own keyboard handling.
    void setPopupShownHook(std::function<void(HMENU__* menu, HWND__* menuWindow)> hook);

    // Called by the window procedures (window thread).
    // A mouse event for the component's handler: its answer, 0 without one.
    int deliver(Handle component, int event);
    Handle handleOf(HWND__* window) const;
    // The brush and colours a child control paints its background with.
    HBRUSH__* controlColours(HWND__* control, HDC__* dc);
    void paintButton(Handle component, HDC__* dc);
    void paintContainer(Handle component, HDC__* dc);
    // The font a painted button draws its caption in.
    HFONT__* buttonFont(HWND__* button) const;
    // A top-level window's scroll bar was used (bar SB_HORZ or SB_VERT, the
    // scroll bar's request), or the mouse wheel was turned over it: its content
    // scrolls. wheelContent answers whether the window took the turn.
    void scrollContent(HWND__* window, int bar, int request);
    bool wheelContent(HWND__* window, int delta);
    // The user changed a text field's text.
    void textEdited(HWND__* control);
    // The user toggled a check box.
    void checkBoxClicked(HWND__* control);
    // The menu loop of a popup has gone idle: the menu is on screen.
    void popupIdle(HWND__* menuWindow);
    // The user closed a top-level window.
    void windowClosed(HWND__* window);
    // Runs the calls and tasks queued for the window thread.
    void runQueued();

  private:
    Win32Component* find(Handle component) const;
    // The loop is to end: nothing more queued is run, and no more wakes are sent,
    // so the quit message is reached.
    void requestQuit();
    Colour effectiveColour(const Win32Component& component) const;
    HBRUSH__* brush(Colour colour);
    HFONT__* effectiveFont(const Win32Component& component) const;
    void applyFontTree(Handle component);
    void invalidateTree(Handle component);
    // Lays out a top-level window and fits it to its monitor's work area.
    void layoutTree(Handle root);
    // Scrolls a top-level window's content to a position along one scroll bar.
    void scrollTo(Handle root, int bar, int position);
    // The top-level window a component is in, or kNone.
    Handle windowOf(Handle component) const;
    void destroyWindows();

    std::vector<std::unique_ptr<Win32Component>> components_;  // index 0 stands for kNone
    std::unordered_map<HWND__*, Handle> handles_;
    Handle mainWindow_ = kNone;
    HWND__* messageWindow_ = nullptr;
    std::function<void(HMENU__*, HWND__*)> popupShown_;
    HMENU__* openPopup_ = nullptr;
    bool popupHookDue_ = false;
    // Fonts by option: normal, bold, fixed pitch, fixed pitch bold.
    HFONT__* fonts_[4] = {};
    std::unordered_map<Colour, HBRUSH__*> brushes_;
    // Woken by a private message to the hidden message window.
    WindowThreadCalls calls_;
};

}  // namespace qm4200::kit
