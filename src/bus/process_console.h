// The process console: diagnostics the user of the window does not see (trace
// lines, refusals). The program writes them to standard error, unbuffered.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace qm4200 {

class ProcessConsole {
  public:
    virtual ~ProcessConsole() = default;
    virtual void write(std::string_view text) = 0;
};

class StderrConsole final : public ProcessConsole {
  public:
    void write(std::string_view text) override;
};

// Keeps everything written; used where the lines are read back.
class CapturingConsole final : public ProcessConsole {
  public:
    void write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        text_.append(text);
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace qm4200
