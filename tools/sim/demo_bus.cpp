// Starting and ending the demo bus's simulator.
#include "demo_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace qm4200 {
namespace {

// Runs the simulator as a child process for the lifetime of one object. The constructor makes a
// temporary directory, starts the child with a link path inside it, and reads the child's standard
// output through a pipe until a line is complete or time runs out. A failed step leaves the object
// not ready. The destructor ends and reaps the child before it removes the directory.
constexpr const char* kDemoModules = "3,6,17";
// How long the simulator may take to open its pseudo-terminal.
constexpr auto kStartLimit = std::chrono::seconds(5);

}  // namespace

DemoBus::DemoBus(const std::string& simulatorPath,
                 const std::vector<std::string>& simulatorOptions) {
    char pattern[] = "/tmp/qm4200-demo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    link_ = directory_ + "/bus";

    // The simulator ends with the window program, however that ends.
    std::vector<std::string> arguments = {simulatorPath,
                                          "--link",
                                          link_,
                                          "--modules",
                                          kDemoModules,
                                          "--parent",
                                          std::to_string(::getpid())};
    arguments.insert(arguments.end(), simulatorOptions.begin(), simulatorOptions.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    // Spawned rather than forked: the window program has its libraries mapped
    // by now, and a fork would copy their page tables first, on the way to
    // showing the window.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t spawned = -1;
    const int failed = ::posix_spawn(&spawned, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (failed != 0) {
        ::close(output[0]);
        return;
    }
    pid_ = spawned;
    saysReady_ = output[0];
}

bool DemoBus::ready() {
    if (saysReady_ < 0) return ready_;
    // The simulator says "ready PATH" once its link can be opened.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{saysReady_, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t count = ::read(saysReady_, buffer, sizeof buffer);
        if (count <= 0) break;
        said.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(saysReady_);
    saysReady_ = -1;
    ready_ = said.rfind("ready ", 0) == 0;
    return ready_;
}

DemoBus::~DemoBus() {
    if (saysReady_ >= 0) ::close(saysReady_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string demoSimulatorPath(const char* programPath) {
    std::error_code error;
    // For "build/qm4200" this gives "build/qm4200-sim".
    const auto beside = std::filesystem::path(programPath).parent_path() / "qm4200-sim";
    if (std::filesystem::exists(beside, error)) return beside.string();
#ifdef QM4200_BUILT_SIMULATOR
    return QM4200_BUILT_SIMULATOR;
#else
    return "qm4200-sim";
#endif
}

}  // namespace qm4200
