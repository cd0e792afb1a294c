// The upload's line on standard error.
#include "app/cli_progress.h"

namespace qm4200 {

using State = UploadProgress::State;

// Acts only on differences from the state and block count seen at the previous call, so a repeated
// call writes nothing. Both are stored before the switch because its cases return.
void CliProgress::update(const UploadProgress& upload) {
    const State state = upload.state();
    const bool newState = state != seenState_;
    const bool newBlock = upload.blocks() != seenBlocks_;
    seenState_ = state;
    seenBlocks_ = upload.blocks();
    switch (state) {
        case State::Sending:
            // Without this the first line of a second upload would be spaced against a time from
            // the first one.
            if (newState) writtenAt_.reset();
            if (newBlock && upload.blocks() > 0) {
                showLine(upload.progressLine(), upload.lastAt(), false);
            }
            return;
        case State::Done:
            if (newBlock && upload.blocks() > 0) {
                showLine(upload.progressLine(), upload.lastAt(), true);
            }
            // On a terminal the end line takes the place of the progress line.
            if (newState) endWith(upload.endLine(), false);
            return;
        case State::Stopped:
            // The progress line stays, showing where the upload stopped.
            if (newState) endWith(upload.endLine(), true);
            return;
        case State::Idle:
            if (newState) finish();
            return;
    }
}

void CliProgress::hide() {
    // With no line in place hidden_ stays false, so a later showAgain() adds nothing.
    if (!inPlace_ || !shown_) return;
    write_("\r" + std::string(shownWidth_, ' ') + "\r");
    shown_ = false;
    hidden_ = true;
}

void CliProgress::showAgain() {
    if (!hidden_) return;
    write_(line_);
    // hide() has blanked the old padding, so the width is the bare text's again.
    shownWidth_ = line_.size();
    shown_ = true;
    hidden_ = false;
}

void CliProgress::finish() {
    if (inPlace_) {
        // A hidden line is already wiped, so it is dropped without a line end.
        if (shown_) write_("\n");
        shown_ = hidden_ = false;
        shownWidth_ = 0;
    } else if (pending_) {
        write_(line_ + "\n");
        pending_ = false;
    }
    line_.clear();
}

void CliProgress::showLine(const std::string& line, std::chrono::milliseconds at, bool last) {
    line_ = line;
    if (inPlace_) {
        // line_ is already the new text, so showAgain() puts back the latest update.
        if (hidden_) return;  // shown again once the other output has ended its line
        // Spaces wipe what a longer line before it left.
        const std::size_t wipe = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
        write_("\r" + line + std::string(wipe, ' '));
        // Still covers the padding: 37 characters over 40 give wipe 3 and width 40.
        shownWidth_ = line.size() + wipe;
        shown_ = true;
        return;
    }
    // After a line written at 0 ms, one at 400 ms stays pending and one at 1000 ms is written.
    if (last || !writtenAt_ || at - *writtenAt_ >= kFileLineSpacing) {
        write_(line + "\n");
        writtenAt_ = at;
        pending_ = false;
    } else {
        pending_ = true;
    }
}

void CliProgress::endWith(const std::string& endLine, bool keepLine) {
    if (inPlace_ && !keepLine && (shown_ || hidden_)) {
        hide();
        // hide() sets hidden_; clearing it keeps showAgain() from bringing the finished line back.
        hidden_ = false;
        line_.clear();
    }
    finish();
    if (!endLine.empty()) write_(endLine + "\n");
}

void ProgressConsole::write(std::string_view text) {
    progress_.hide();
    console_.write(text);
    // Text without a line end leaves the progress line hidden, or it would be written into the
    // middle of that text.
    if (!text.empty() && text.back() == '\n') progress_.showAgain();
}

}  // namespace qm4200
