// Running the programs from tests and benchmarks: a command with its output
// captured in files, and the bus simulator in the background on a link of its
// own. Children end with the process that started them. The simulator's path
// comes from QM4200_SIM, defined by the build.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm4200::testing {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory under the system's temporary folder, removed at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qm4200-e2e-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::filesystem::path& workingDirectory,
                   const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // A test or benchmark that dies must not leave a simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(workingDirectory.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
}

inline CommandResult runCommand(const std::vector<std::string>& argv,
                                const std::filesystem::path& workingDirectory) {
    ScratchDirectory outputs;
    const auto outFile = outputs.path() / "out";
    const auto errFile = outputs.path() / "err";
    const pid_t pid = spawn(argv, workingDirectory, outFile, errFile);
    int status = 0;
    waitpid(pid, &status, 0);
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWholeFile(outFile);
    result.err = readWholeFile(errFile);
    return result;
}

// qm4200-sim in the background, serving its link until the object goes.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> options)
        : Simulator(std::filesystem::path(), std::move(options)) {}
    // The same on a link path of the caller's (empty: one of its own), so a
    // bus can come back where one has gone.
    Simulator(std::filesystem::path link, std::vector<std::string> options) {
        link_ = link.empty() ? scratch_.path() / "bus" : std::move(link);
        std::vector<std::string> argv = {QM4200_SIM, "--link", link_.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto outFile = scratch_.path() / "sim.out";
        pid_ = spawn(argv, scratch_.path(), outFile, scratch_.path() / "sim.err");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readWholeFile(outFile).find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Simulator() { stop(); }
    // Ends the simulator: its side of the line closes, as when an adapter is
    // unplugged, and its link goes.
    void stop() {
        if (pid_ < 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::string link() const { return link_.string(); }
    pid_t pid() const { return pid_; }
    // A folder of the simulator's own, removed with it.
    const std::filesystem::path& scratch() const { return scratch_.path(); }
    bool ready() const {
        return readWholeFile(scratch_.path() / "sim.out") == "ready " + link() + "\n";
    }

  private:
    ScratchDirectory scratch_;
    std::filesystem::path link_;
    pid_t pid_ = -1;
};

}  // namespace qm4200::testing
