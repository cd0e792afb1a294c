// The window kit on plain Win32 (user32, gdi32, comctl32): the real window on
// Windows. The components, their settings, sizes and layout are the shared
// tree's (kit/component_tree.h); this backend makes a window for each, moves
// it where the tree's layout puts it and paints in the colours of the shared
// mapping (kit/colours.h).
//
// Threading follows kit.h: the thread that constructs the kit is the window
// thread. Text, value, colour and redraw calls from another thread are queued
// for the window thread and the caller waits; after run() has returned every
// call returns at once. The queue is the kit's own (kit/window_thread_calls.h);
// the window thread is woken by a private message posted to a hidden message
// window, so a worker's call is carried out by the message loop (and by the
// modal loop of an open popup menu, which dispatches posted messages too).
//
// <windows.h> stays out of this header (the backend's .cpp files and
// win32_internal.h include it): window and menu handles appear here only as
// the pointer types the window system's headers declare them as.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/component_tree.h"

// As <windows.h> declares them (STRICT handles).
struct HWND__;
struct HMENU__;
struct HDC__;
struct HBRUSH__;
struct HFONT__;
struct tagMSG;

namespace qm4200::kit {

class Win32Kit final : public ComponentTree {
  public:
    // Starts the kit: the calling thread becomes the window thread.
    Win32Kit();
    ~Win32Kit() override;

    int run() override;
    void shutdown() override;

    // The screen's DPI as the kit read it at its start: fonts, the sizes and
    // margins the program gives and the kit's own spacing are scaled by it
    // over 96 (at 96 they are as given).
    int dpi() const { return dpi_; }
    // Sizes, margins and least heights are in pixels at 96 DPI; the tree
    // keeps them scaled to the screen's.
    Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                  unsigned style = 0) override;
    void setSize(Handle component, int width, int height) override;
    void setMargins(Handle component, int left, int top, int right, int bottom) override;
    void setGivesWay(Handle component, int leastHeight) override;

    // Closes the main window (ends run()); from any thread.
    void closeMainWindow();
    // The window of a component, for tests that drive the real windows (window thread).
    HWND__* window(Handle component) const;
    // Called on the window thread once each popup menu is shown and waiting for
    // the user, with the menu and its window; a test answers it through the
    // menu's own keyboard handling.
    void setPopupShownHook(std::function<void(HMENU__* menu, HWND__* menuWindow)> hook);
    // Called on the window thread once each yes-or-no question is shown and
    // waiting for the user, with its box; a test answers it through its buttons.
    void setQuestionShownHook(std::function<void(HWND__* box)> hook);
    // The tip a component's tooltip shows, as the tooltip control holds it.
    std::string tipOf(Handle component) const;
    // Carries out a key the kit handles itself before the message is
    // dispatched (Tab, a shortcut): true when it did. The message loop's; a
    // test pumping messages calls it as the loop does.
    bool preTranslate(tagMSG& message);

    // Called by the window procedures (window thread).
    Handle handleOf(HWND__* window) const;
    // The brush and colours a child control paints its background with.
    HBRUSH__* controlColours(HWND__* control, HDC__* dc);
    void paintButton(Handle component, HDC__* dc);
    void paintContainer(Handle component, HDC__* dc);
    void paintPlot(Handle component, HDC__* dc);
    // A progress bar with its percentage written across it, as Qt's shows it.
    void paintProgress(Handle component, HDC__* dc);
    // The pointer moved over a plot (inside) or left it; the plot is painted again.
    void plotPointer(HWND__* plot, bool inside, int x, int y);
    // The font a painted button draws its caption in.
    HFONT__* buttonFont(HWND__* button);
    // A top-level window's scroll bar was used (bar SB_HORZ or SB_VERT, the
    // scroll bar's request), or the mouse wheel was turned over it: its content
    // scrolls. wheelContent answers whether the window took the turn.
    void scrollContent(HWND__* window, int bar, int request);
    bool wheelContent(HWND__* window, int delta);
    // A top-level window's size changed (the user's sizing, or the kit's own),
    // and the least size it may be dragged to.
    void windowSized(HWND__* window);
    void leastTrackSize(HWND__* window, long* width, long* height);
    // The user changed a text field's text.
    void textEdited(HWND__* control);
    // The user toggled a check box.
    void checkBoxClicked(HWND__* control);
    // The menu loop of a popup has gone idle: the menu is on screen.
    void popupIdle(HWND__* menuWindow);
    // A question's box has been shown.
    void questionIdle(HWND__* box);
    // A key went down or up on a painted button (repeat: held and repeating).
    void buttonKey(HWND__* button, unsigned key, bool down, bool repeat);
    void buttonFocusLost(HWND__* button);
    // The user closed a top-level window.
    void windowClosed(HWND__* window);
    // Runs the calls and tasks queued for the window thread.
    void runQueued();

  private:
    // What the kit keeps of a component's window.
    struct Native {
        HWND__* window = nullptr;
        // A top-level window, or a container that gives way: how far its
        // content is scrolled, in pixels.
        int scrollX = 0;
        int scrollY = 0;
        // A top-level window: the outer size the kit last gave it, its least
        // client size, and whether the user has sized it since.
        int outerWidth = 0;
        int outerHeight = 0;
        int leastWidth = 0;
        int leastHeight = 0;
        bool userSized = false;
        // A top-level window: the tooltip control its controls' tips are in.
        HWND__* tooltip = nullptr;
        // A painted button: Space is held down on it.
        bool spaceDown = false;
        // A plot: where the pointer is over it, while it is.
        bool pointerIn = false;
        int pointerX = 0;
        int pointerY = 0;
    };

    bool makeNative(Handle handle, const ComponentSettings& component) override;
    void refresh(Handle handle, const ComponentSettings& component, Aspect aspect) override;
    void pressEnded(Handle handle, const ComponentSettings& component) override;
    LeafMetrics measure(Handle handle, const ComponentSettings& component) override;
    void placeWindow(Handle root, Size content) override;
    int scrollBarWidth() const override;
    Size contentSizeFor(Handle root, Size natural, Size least) override;
    bool onScreen(Handle root, const ComponentSettings& component) const override;
    int showPopup(Handle under, const std::vector<std::string>& items) override;
    bool askYesNo(Handle window, const std::string& question) override;
    void closeByUser(Handle window) override;

    // The loop is to end: nothing more queued is run, and no more wakes are sent,
    // so the quit message is reached.
    void requestQuit();
    // Carries out a key that moves the focus between controls; false for any
    // other message.
    bool movesFocus(tagMSG& message);
    // Carries out a shortcut's key; false for any other message.
    bool takesShortcut(const tagMSG& message);
    void showTip(Handle handle, const ComponentSettings& component);
    HBRUSH__* brush(Colour colour);
    HFONT__* fontOf(Face face) const;
    // A length in pixels at 96 DPI, at the screen's DPI.
    int scaled(int pixels) const;
    // A component's margins, given or its kind's, at the screen's DPI.
    void scaleMargins(Handle component);
    // Scrolls a top-level window's or a container's content to a position
    // along one scroll bar.
    void scrollTo(Handle root, int bar, int position);
    void destroyWindows();

    PartsByHandle<Native> natives_;
    // Set while the kit places a window: the sizes it goes through are its own.
    bool placing_ = false;
    std::unordered_map<HWND__*, Handle> handles_;
    Handle mainWindow_ = kNone;
    HWND__* messageWindow_ = nullptr;
    std::function<void(HMENU__*, HWND__*)> popupShown_;
    HMENU__* openPopup_ = nullptr;
    bool popupHookDue_ = false;
    std::function<void(HWND__*)> questionShown_;
    bool questionHookDue_ = false;
    int dpi_ = 96;
    // Fonts by face: normal, bold, fixed pitch, fixed pitch bold.
    HFONT__* fonts_[4] = {};
    std::unordered_map<Colour, HBRUSH__*> brushes_;
};

}  // namespace qm4200::kit
