// The simulator's --parent option, on the program itself: the process that
// started it is waited for, and any other PID is refused before the line is
// made, with a word on standard error and exit code 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_support.h"

namespace qm4200::sim {
namespace {

using test_support::ScratchFolder;

std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = test_support::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// qm4200-sim on a link in its own folder, its output in files there.
struct SimulatorRun {
    std::optional<int> exitCode;  // empty: still running when looked at, then ended here
    std::string out;
    std::string err;
    bool linkMade = false;
};

// Runs the simulator with `parent` as its --parent until it ends by itself,
// or until it says it is ready, whereupon it is ended here.
SimulatorRun runWithParent(long parent) {
    ScratchFolder folder;
    const std::string link = (folder.path() / "bus").string();
    const std::string parentText = std::to_string(parent);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open((folder.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((folder.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(QM4200_SIM_PROGRAM, QM4200_SIM_PROGRAM, "--link", link.c_str(), "--parent",
              parentText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    SimulatorRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (readText(folder.path() / "out").find('\n') != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.linkMade = std::filesystem::is_symlink(link);
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else {
        run.exitCode = -1;
    }
    run.out = readText(folder.path() / "out");
    run.err = readText(folder.path() / "err");
    return run;
}

TEST(SimParentTest, RunsForItsParentAndRefusesAnyOtherProcess) {
    struct Case {
        const char* name;
        long parent;
    };
    const long self = static_cast<long>(getpid());
    const Case cases[] = {
        {"the process that started it", self},
        {"the parent of the process that started it", static_cast<long>(getppid())},
        {"init", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimulatorRun run = runWithParent(c.parent);
        if (c.parent == self) {
            EXPECT_FALSE(run.exitCode) << "ended by itself with " << run.exitCode.value_or(0);
            EXPECT_EQ(run.out.rfind("ready ", 0), 0u) << run.out;
            EXPECT_TRUE(run.linkMade);
            EXPECT_EQ(run.err.find("--parent"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "qm4200-sim: --parent " + std::to_string(c.parent) +
                               " is not the process that started the simulator (its parent is " +
                               std::to_string(self) + ")\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(run.linkMade);
    }
}

}  // namespace
}  // namespace qm4200::sim
