// The process console: diagnostics the user of the window does not see (trace
// lines, refusals). The program writes them to standard error, unbuffered.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qm4200 {

class ProcessConsole {
  public:
    virtual ~ProcessConsole() = default;
    virtual void write(std::string_view text) = 0;
};

// Writes to standard error (or, for a test, to another stream). A terminal reads
// these lines, and some of them carry bytes from outside: every control
// character but CR and LF is written in the escaped form of
// bus/printable_text.h, so no escape sequence reaches the terminal.
class StderrConsole final : public ProcessConsole {
  public:
    StderrConsole() = default;
    explicit StderrConsole(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override;

  private:
    std::FILE* stream_ = nullptr;  // standard error when not given
};

// Drops everything: the window's process console unless its traces are asked
// for, as a windowed program on Windows has no console to show them on.
class SilentConsole final : public ProcessConsole {
  public:
    void write(std::string_view) override {}
};

// Keeps everything written as it was written, control characters included;
// used where the lines are read back.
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

// The program's one sink for diagnostics. Every line goes to the process
// console (traces, refusals, the port's problems); the lines the user must see
// as well (a request refused and why, the port lost and back) also go to the
// user's console: the window's console, or what the command-line tool prints
// on standard output.
class Diagnostics {
  public:
    explicit Diagnostics(ProcessConsole& process) : process_(process) {}

    void setUserConsole(std::function<void(std::string_view)> console) {
        userConsole_ = std::move(console);
    }
    ProcessConsole& process() const { return process_; }

    // A line for the process console only.
    void trace(std::string_view text) { process_.write(text); }
    // A line for the process console and the user's console.
    void tellUser(std::string_view text) {
        process_.write(text);
        if (userConsole_) userConsole_(text);
    }

  private:
    ProcessConsole& process_;
    std::function<void(std::string_view)> userConsole_;
};

}  // namespace qm4200
