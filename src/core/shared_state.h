// The state the window thread and the worker share: the module directory, the
// one-request slot through which handlers ask the worker to act, and the
// running flag. Handlers store a request and return at once; the worker takes
// it at the top of its next pass, or after the action it is running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "bus/run_flag.h"
#include "core/action_codes.h"
#include "core/module_directory.h"

namespace qm4200 {

constexpr std::int32_t kNoRequest = -1;
constexpr std::int32_t kNoAddress = -1;
constexpr std::int32_t kNoPackageIndex = -1;

// One request: the action code and what the user had chosen when the request
// was made, so the worker never reads a component. Each field means one thing;
// a field the action does not use keeps its default.
struct Request {
    Request(std::int32_t code = kNoRequest, std::int32_t address = kNoAddress,
            std::string text = {}, bool singleModule = false)
        : code(code), address(address), text(std::move(text)), singleModule(singleModule) {}

    // The manifest reading of a package: the package menu's entry and its
    // name, or a package anywhere by its path (index kNoPackageIndex).
    static Request readManifest(std::int32_t packageIndex, std::string packageName) {
        Request request{kActionReadManifest};
        request.packageIndex = packageIndex;
        request.packageName = std::move(packageName);
        return request;
    }
    // The upgrade of every module with the package named.
    static Request upgradeAll(std::string packageName) {
        Request request{kActionUpgradeAll};
        request.packageName = std::move(packageName);
        return request;
    }

    std::int32_t code;
    std::int32_t address;                         // the module an action on one module acts on
    std::string text;                             // a setpoint request: the field's text
    bool singleModule;                            // a search: the "Single" tick
    std::int32_t packageIndex = kNoPackageIndex;  // the package menu's entry
    std::string packageName;                      // the package, by name or path
    bool operator==(const Request&) const = default;
};

// What became of a post: stored in the empty slot, stored in place of a
// request not yet taken (other: the one replaced, which never runs), or refused
// because of the action running (other: that action's request), leaving the
// slot as it was.
enum class PostResult { Stored, Replaced, Refused };
struct Posted {
    PostResult result = PostResult::Stored;
    Request other{};
    bool operator==(const Posted&) const = default;
};

// Whether a request posted while the worker runs another is refused rather
// than kept for the next pass: a second search while one runs (its finds would
// only replace those of the search under way), and anything while the upgrade
// of every module runs (it holds the worker for minutes; a command or setpoint
// carried out that long after its click would surprise).
bool refusedWhileRunning(const Request& running, const Request& posted);

// The single request slot: a request is posted whole and taken (and the slot
// emptied) whole, so the worker can never pair one request's code with
// another request's address or text. The request the worker takes to run
// counts as running until it says it has finished; a request posted meanwhile stays in the slot
// for the next pass, unless refusedWhileRunning refuses it.
class PendingAction {
  public:
    // Stores the request in place of any not yet taken, or refuses it.
    Posted post(Request request) {
        std::lock_guard lock(mutex_);
        if (running_.code != kNoRequest && refusedWhileRunning(running_, request)) {
            return {PostResult::Refused, running_};
        }
        Request replaced = std::exchange(request_, std::move(request));
        if (replaced.code == kNoRequest) return {};
        return {PostResult::Replaced, std::move(replaced)};
    }
    // The request, leaving the slot empty.
    Request take() {
        std::lock_guard lock(mutex_);
        return std::exchange(request_, Request{});
    }
    // The worker's take: the request counts as running until finished().
    Request takeToRun() {
        std::lock_guard lock(mutex_);
        running_ = std::exchange(request_, Request{});
        return running_;
    }
    // The request taken to run has been carried out.
    void finished() {
        std::lock_guard lock(mutex_);
        running_ = Request{};
    }
    // The request the worker is carrying out, or none.
    Request running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // The request waiting, left in place.
    Request peek() const {
        std::lock_guard lock(mutex_);
        return request_;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return request_.code == kNoRequest;
    }

  private:
    mutable std::mutex mutex_;
    Request request_;
    Request running_;
};

class SharedState {
  public:
    ModuleDirectory directory;
    PendingAction pending;
    RunFlag running;
    // The manifest entry chosen with the upgrade panel's "target" button; -1 until then.
    std::atomic<std::int32_t> selectedTarget{-1};
    // Set by the worker while it carries out an upgrade step, so the panel
    // can refuse an order made meanwhile instead of storing it.
    std::atomic<bool> upgradeStepRunning{false};
    // The "Log" tick as the user last set it: polls append their readings
    // to the log while it is set.
    std::atomic<bool> logReadings{false};
    // The "fast link" tick: the bus work reads each reply from right after its
    // request and ends it with its last byte instead of the line's silence.
    std::atomic<bool> fastLink{false};

    // Counts the port menu's changes of port, once as the old port closes and
    // once as the change ends: a poll during which it moved tells nothing about
    // the module, whose silence was the port's.
    std::atomic<std::uint32_t> portChanges{0};

    // A request that acts on one module (or names a package).
    Posted post(std::int32_t code, std::int32_t address);
    // A request that needs nothing but its code.
    Posted postCode(std::int32_t code);
    // A request with the choices it carries. A request replaced or refused is
    // told to the post notice on the posting thread.
    Posted post(Request request);
    // Where a post that replaced a request or was refused is told: the posted
    // request and what became of it. Set before any post.
    using PostNotice = std::function<void(const Request& posted, const Posted& outcome)>;
    void setPostNotice(PostNotice notice) { postNotice_ = std::move(notice); }
    // The one owner of the link mode: every change goes through here, so an
    // idle worker notices it.
    LinkMode linkMode() const { return linkMode_.load(); }
    void setLinkMode(LinkMode mode);
    // Clears `running` and wakes the worker from any wait.
    void requestStop();

    // The worker's wait with nothing to do in a link mode: until a request is
    // posted, the link mode changes or the program stops.
    void waitForRequest(LinkMode whileLinkMode);
    // The same, ending after limit at the latest.
    void waitForRequest(LinkMode whileLinkMode, std::chrono::milliseconds limit);

  private:
    void wake();
    bool somethingToDo(LinkMode whileLinkMode) const;

    std::atomic<LinkMode> linkMode_{LinkMode::Idle};
    PostNotice postNotice_;

    std::mutex wakeMutex_;
    std::condition_variable wakeUp_;
};

}  // namespace qm4200
