// The headless backend of the window kit: every component is a record holding
// its settings, text, value and colour; popup menus are answered from a script.
// Tests and the command-line tool read back exactly what a component shows.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kit/kit.h"

namespace qm4200::kit {

struct ComponentRecord {
    Handle parent = kNone;
    Kind kind = Kind::Panel;
    std::string name;
    int column = 0;
    int row = 0;
    unsigned style = 0;
    int width = -1;
    int height = -1;
    Align align = Align::Centre;
    VAlign valign = VAlign::Centre;
    std::array<int, 4> margins{-1, -1, -1, -1};
    Colour colour = kInheritColour;
    Border border = Border::Raised;
    FontOption font = FontOption::Inherit;
    std::string text;
    int value = 0;
    bool visible = true;
    Handler handler;
    void* userData = nullptr;
    std::vector<Handle> children;
    int redraws = 0;
};

class MemoryKit final : public Kit {
  public:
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
    void setHandler(Handle component, Handler handler, void* userData) override;
    void* userData(Handle component) override;
    int popupMenu(Handle under, const std::vector<std::string>& items) override;
    void redraw(Handle component) override;
    void layout(Handle component) override;
    void show(Handle component) override;
    void hide(Handle component) override;
    int run() override;
    void shutdown() override;

    // Headless controls: the answers of the next popups (an index, or -1 for a
    // dismissed menu; an empty script dismisses), a click, closing the window.
    void scriptPopupAnswers(std::initializer_list<int> answers);
    // Sends a press and a release to the component's handler; gives the
    // release's answer (0 without a handler). A check box without a handler
    // toggles its value, as a click on its box does.
    int click(Handle component);
    int sendEvent(Handle component, int event);
    void closeMainWindow();
    // Called after every append, outside the kit's lock, with the component and the text.
    void setAppendObserver(std::function<void(Handle, std::string_view)> observer);

    // A copy of the component's record (a default record for kNone or unknown).
    ComponentRecord record(Handle component) const;
    // The item lists shown by popups so far, oldest first.
    std::vector<std::vector<std::string>> shownPopups() const;
    std::size_t componentCount() const;

  private:
    ComponentRecord* find(Handle component);
    const ComponentRecord* find(Handle component) const;

    mutable std::mutex mutex_;
    std::condition_variable closed_;
    bool windowClosed_ = false;
    std::vector<ComponentRecord> components_{1};  // index 0 stands for kNone
    std::deque<int> popupAnswers_;
    std::function<void(Handle, std::string_view)> appendObserver_;
    std::vector<std::vector<std::string>> shownPopups_;
};

}  // namespace qm4200::kit
