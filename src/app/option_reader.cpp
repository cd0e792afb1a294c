// Reading options with CLI11, word by word.
//
// CLI11 reads the words from the back of one vector (pending_) and leaves the
// words of no option in its "missing" list. Every declared option runs its
// action during the parse (trigger_on_parse), so the words taken so far are
// the words no longer pending: before an option's action the words left in
// the missing list are handed to the program, and the option's own words are
// checked against its declared spellings.
#include "app/option_reader.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

namespace qm4200 {
namespace {

// Ends the parse from inside an option's callback.
struct Stop {
    std::string fault;
    bool ended = false;
};

}  // namespace

struct OptionReader::Declared {
    std::vector<std::string> spellings;
    int values = 0;
    std::string needsValue;
    std::function<void(const std::string&)> action;

    bool spelled(const std::string& word) const {
        return std::find(spellings.begin(), spellings.end(), word) != spellings.end();
    }
    // The value of "--name=value".
    std::optional<std::string> joinedValue(const std::string& word) const {
        for (const std::string& spelling : spellings) {
            if (spelling.starts_with("--") && word.starts_with(spelling + "=")) {
                return word.substr(spelling.size() + 1);
            }
        }
        return std::nullopt;
    }
};

OptionReader::OptionReader(ValueForms forms) : app_(std::make_unique<CLI::App>()), joined_(forms) {
    // The programs print their own help; CLI11's would be a second text.
    app_->set_help_flag();
    app_->allow_extras();
}

OptionReader::~OptionReader() = default;

void OptionReader::flag(const std::string& names, std::function<void()> action) {
    declare(names, 0, [action = std::move(action)](const std::string&) { action(); });
}

void OptionReader::ending(const std::string& names, std::function<void()> action) {
    declare(names, 0, [action = std::move(action)](const std::string&) {
        action();
        throw Stop{{}, true};
    });
}

void OptionReader::value(const std::string& names, std::string needsValue, ValueAction action) {
    declare(names, 1, [action = std::move(action)](const std::string& value) {
        if (std::string fault = action(value); !fault.empty()) throw Stop{std::move(fault)};
    });
    declared_.back()->needsValue = std::move(needsValue);
}

void OptionReader::declare(const std::string& names, int values,
                           std::function<void(const std::string&)> action) {
    auto declared = std::make_unique<Declared>();
    std::istringstream list(names);
    std::string longNames;
    for (std::string name; std::getline(list, name, ',');) {
        declared->spellings.push_back(name);
        if (name.starts_with("--")) longNames += (longNames.empty() ? "" : ",") + name;
    }
    declared->values = values;
    declared->action = std::move(action);
    Declared* option = declared.get();
    declared_.push_back(std::move(declared));

    const auto callback = [this, option](const CLI::results_t&) {
        // The words read since the last option: first the ones CLI11 left
        // over, then this option's own.
        const std::size_t leftOver = app_->remaining().size() - passed_;
        const std::size_t start = read_ + leftOver;
        passOtherWords();
        std::size_t end = consumed();
        const bool claimed = wantsNextWord_ && wantsNextWord_();
        std::optional<std::string> value;  // set when the words are the option's own
        if (!claimed && end - start == static_cast<std::size_t>(option->values) + 1 &&
            option->spelled(words_[start])) {
            value = option->values == 0 ? std::string() : words_[start + 1];
        } else if (!claimed && option->values == 1 && joined_ == ValueForms::SeparateOrJoined) {
            value = option->joinedValue(words_[start]);
        }
        if (end - start == 2 && (!value || words_[start].ends_with('='))) {
            // "--port= search": CLI11 took the next word as the value.
            pending_.push_back(words_[--end]);
        }
        read_ = end;
        if (value) {
            option->action(*value);
        } else if (std::string fault = (*otherWord_)(words_[start]); !fault.empty()) {
            throw Stop{std::move(fault)};
        }
        return true;
    };
    // A one-letter name is matched here, as a whole word: CLI11 would read
    // "-qh" as -q and -h, and "-h=1" as -h and "-=1".
    if (longNames.empty()) return;
    CLI::Option* added = app_->add_option(longNames, callback);
    added->trigger_on_parse();
    if (values == 0) {
        added->expected(0);
        added->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
        added->expected(1);
    }
}

std::size_t OptionReader::consumed() const {
    return words_.size() - pending_.size();
}

void OptionReader::passOtherWords() {
    const std::vector<std::string> leftOver = app_->remaining();
    while (passed_ < leftOver.size()) {
        ++passed_;
        const std::string& word = words_[read_++];
        const auto declared =
            std::find_if(declared_.begin(), declared_.end(), [&word](const auto& option) {
                return option->values == 0 && !word.starts_with("--") && option->spelled(word);
            });
        if (declared != declared_.end() && !stopped_ && !(wantsNextWord_ && wantsNextWord_())) {
            (*declared)->action({});
            continue;
        }
        stopped_ = stopAtOtherWord_;
        if (std::string fault = (*otherWord_)(word); !fault.empty()) {
            throw Stop{std::move(fault)};
        }
    }
}

OptionReader::Outcome OptionReader::read(const std::vector<std::string>& words,
                                         bool stopAtOtherWord, const OtherWord& otherWord,
                                         std::function<bool()> wantsNextWord) {
    words_ = words;
    pending_.assign(words.rbegin(), words.rend());
    // "--" would end CLI11's options; here it is a word like any other, so
    // CLI11 sees a word of no option in its place. The words themselves are
    // always taken from words_.
    std::replace(pending_.begin(), pending_.end(), std::string("--"), std::string());
    read_ = 0;
    passed_ = 0;
    otherWord_ = &otherWord;
    wantsNextWord_ = std::move(wantsNextWord);
    stopAtOtherWord_ = stopAtOtherWord;
    stopped_ = false;
    app_->prefix_command(stopAtOtherWord);
    try {
        try {
            app_->parse(pending_);
        } catch (const CLI::ArgumentMismatch&) {
            // Only an option that is the last word lacks its value.
            passOtherWords();
            const std::string& last = words_.back();
            const auto declared =
                std::find_if(declared_.begin(), declared_.end(),
                             [&last](const auto& option) { return option->spelled(last); });
            if (declared != declared_.end() && !(wantsNextWord_ && wantsNextWord_())) {
                return {(*declared)->needsValue};
            }
            // "--name=" as the last word: the value is empty.
            for (const auto& option : declared_) {
                const std::optional<std::string> value = option->joinedValue(last);
                if (option->values == 1 && joined_ == ValueForms::SeparateOrJoined && value) {
                    option->action(*value);
                    return {};
                }
            }
            if (std::string fault = otherWord(last); !fault.empty()) return {std::move(fault)};
            return {};
        }
        passOtherWords();
    } catch (const Stop& stop) {
        return {stop.fault, stop.ended};
    } catch (const CLI::ParseError& error) {
        return {error.what()};
    }
    return {};
}

}  // namespace qm4200
