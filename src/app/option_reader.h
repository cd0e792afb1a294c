// The options of qm4200-cli and of the window program, read with CLI11 in the
// order they are given: each option's action runs as its words are read, so
// the first fault ends the reading, and so does --help or --version where it
// comes. Only the spellings declared are taken ("--port PATH", "-q", and
// "--port=PATH" where the program allows it): the forms CLI11 knows besides
// ("-qh", "--single=1") are words of no option, as these programs have always
// taken them. A word of no option goes to the
// program (a step, a port, an option of Qt's) or is its fault.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qm4200 {

class OptionReader {
  public:
    // What a program makes of a word that is no option of its own, in the
    // order given: the fault's text, or empty when it takes the word.
    using OtherWord = std::function<std::string(const std::string& word)>;
    // What an option's value gives: the fault's text, or empty.
    using ValueAction = std::function<std::string(const std::string& value)>;

    // How a value may follow its option: as the next word only, or also
    // joined to it ("--delay-ms=30").
    enum class ValueForms { Separate, SeparateOrJoined };

    explicit OptionReader(ValueForms forms = ValueForms::Separate);
    ~OptionReader();
    OptionReader(const OptionReader&) = delete;
    OptionReader& operator=(const OptionReader&) = delete;

    // names as CLI11 takes them: "-q,--quiet".
    void flag(const std::string& names, std::function<void()> action);
    // A flag after which nothing more is read (--help, --version).
    void ending(const std::string& names, std::function<void()> action);
    // An option with one value, the next word whatever it is; needsValue is
    // the fault when no word follows.
    void value(const std::string& names, std::string needsValue, ValueAction action);

    struct Outcome {
        std::string fault;   // empty: every word was taken
        bool ended = false;  // an ending flag was read
    };
    // Reads words. With stopAtOtherWord the first word that is no option
    // and every word after it go to otherWord unread (a list of steps);
    // otherwise only such words do, and the reading goes on after them.
    // While wantsNextWord says so, the next word goes to otherWord even when
    // it is an option's: the value of an option of the program's own.
    Outcome read(const std::vector<std::string>& words, bool stopAtOtherWord,
                 const OtherWord& otherWord, std::function<bool()> wantsNextWord = {});

  private:
    struct Declared;
    void declare(const std::string& names, int values, std::function<void(const std::string&)>);
    void passOtherWords();
    std::size_t consumed() const;

    std::unique_ptr<CLI::App> app_;
    std::vector<std::unique_ptr<Declared>> declared_;
    std::vector<std::string> words_;
    std::vector<std::string> pending_;  // the words not read yet, last first (CLI11's order)
    std::size_t read_ = 0;              // words before this were read or passed on
    std::size_t passed_ = 0;            // how many of CLI11's leftover words were passed on
    const OtherWord* otherWord_ = nullptr;
    std::function<bool()> wantsNextWord_;
    ValueForms joined_;
    bool stopAtOtherWord_ = false;
    bool stopped_ = false;  // with stopAtOtherWord_: the other words have begun
};

}  // namespace qm4200
