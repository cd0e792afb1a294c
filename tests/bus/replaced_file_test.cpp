// The replaced file: hostile targets and names planted beside them, two
// writers of one target, writes that fail, and on Windows the tries while a
// reader holds the target open. Every case checks the whole folder after it,
// so a file touched, removed or left behind shows.
#include "bus/replaced_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include "present/file_texts.h"

namespace qm4200 {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What a folder holds, one entry per name: "file:BYTES", "link:TARGET",
// "folder", "fifo", "device" or "other".
using Entries = std::map<std::string, std::string>;

Entries entriesOf(const fs::path& folder) {
    Entries entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        switch (entry.symlink_status().type()) {
            case fs::file_type::regular:
                entries[name] = "file:" + readFile(entry.path()).value_or("?");
                break;
            case fs::file_type::symlink:
                entries[name] = "link:" + fs::read_symlink(entry.path()).string();
                break;
            case fs::file_type::directory:
                entries[name] = "folder";
                break;
            case fs::file_type::fifo:
                entries[name] = "fifo";
                break;
            case fs::file_type::character:
            case fs::file_type::block:
                entries[name] = "device";
                break;
            default:
                entries[name] = "other";
        }
    }
    return entries;
}

class ReplacedFileTest : public ::testing::Test {
  protected:
    // A folder of this test's own (this also builds for Windows, without mkdtemp).
    ReplacedFileTest() {
        std::random_device random;
        folder = fs::temp_directory_path() /
                 ("qm4200-replaced-" + std::to_string(random()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directory(folder);
        target = folder / "node.prom";
    }
    ~ReplacedFileTest() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path target;
};

// Targets, and names planted where a writer with a fixed temporary name
// ("node.prom.tmp") would have written: what must become of them.
struct HostileCase {
    const char* what;
    std::function<bool(const fs::path& folder)> plant;  // false: cannot be set up here
    FileStatus status;
    std::string reason;  // for a refusal
    Entries after;
};

#ifndef _WIN32
bool makeFifo(const fs::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}
#endif

TEST_F(ReplacedFileTest, HostileTargetsAreRefusedAndPlantedNamesLeftAlone) {
    const std::string page = "qm4200_module_up 1\n";
    const std::string file = "file:" + page;
#ifndef _WIN32
    const auto victim = [](const fs::path& f) { writeFile(f / "victim.txt", "victim\n"); };
#endif
    const std::vector<HostileCase> cases = {
        {"an empty folder at the old temporary name",
         [](const fs::path& f) { return fs::create_directory(f / "node.prom.tmp"); },
         FileStatus::Okay,
         "",
         {{"node.prom", file}, {"node.prom.tmp", "folder"}}},
        {"somebody's file at the old temporary name",
         [](const fs::path& f) {
             writeFile(f / "node.prom.tmp", "theirs\n");
             return true;
         },
         FileStatus::Okay,
         "",
         {{"node.prom", file}, {"node.prom.tmp", "file:theirs\n"}}},
        {"the target is a folder",
         [](const fs::path& f) {
             fs::create_directory(f / "node.prom");
             writeFile(f / "node.prom" / "inside", "kept\n");
             return true;
         },
         FileStatus::NotRegular,
         "it is a folder, not a regular file",
         {{"node.prom", "folder"}}},
        {"the target is an empty folder",
         [](const fs::path& f) { return fs::create_directory(f / "node.prom"); },
         FileStatus::NotRegular,
         "it is a folder, not a regular file",
         {{"node.prom", "folder"}}},
#ifndef _WIN32
        {"a link to a victim planted at the old temporary name",
         [&](const fs::path& f) {
             victim(f);
             fs::create_symlink("victim.txt", f / "node.prom.tmp");
             return true;
         },
         FileStatus::Okay,
         "",
         {{"node.prom", file},
          {"node.prom.tmp", "link:victim.txt"},
          {"victim.txt", "file:victim\n"}}},
        {"the target is a link to a regular file: the link is replaced, its file kept",
         [&](const fs::path& f) {
             victim(f);
             fs::create_symlink("victim.txt", f / "node.prom");
             return true;
         },
         FileStatus::Okay,
         "",
         {{"node.prom", file}, {"victim.txt", "file:victim\n"}}},
        {"the target is a link to nothing: nothing is made where it points",
         [](const fs::path& f) {
             fs::create_symlink("missing.txt", f / "node.prom");
             return true;
         },
         FileStatus::Okay,
         "",
         {{"node.prom", file}}},
        {"the target is a FIFO",
         [](const fs::path& f) { return makeFifo(f / "node.prom"); },
         FileStatus::NotRegular,
         "it is a FIFO, not a regular file",
         {{"node.prom", "fifo"}}},
        {"the target is a link to a FIFO",
         [](const fs::path& f) {
             fs::create_symlink("pipe", f / "node.prom");
             return makeFifo(f / "pipe");
         },
         FileStatus::NotRegular,
         "it links to a FIFO, not a regular file",
         {{"node.prom", "link:pipe"}, {"pipe", "fifo"}}},
        {"the target is a link to a folder",
         [](const fs::path& f) {
             fs::create_symlink("sub", f / "node.prom");
             return fs::create_directory(f / "sub");
         },
         FileStatus::NotRegular,
         "it links to a folder, not a regular file",
         {{"node.prom", "link:sub"}, {"sub", "folder"}}},
        // The numbers of /dev/null, made in the test's folder: only where the
        // test may make device nodes (as root with the capability).
        {"the target is a device node",
         [](const fs::path& f) {
             return ::mknod((f / "node.prom").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         FileStatus::NotRegular,
         "it is a device, not a regular file",
         {{"node.prom", "device"}}},
#endif
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        if (!c.plant(folder)) {
            std::cout << "not set up here: " << c.what << "\n";
            continue;
        }
        const FileResult result = replaceFileWith(target, page);
        EXPECT_EQ(result.status, c.status) << result;
        EXPECT_EQ(fileResultReason(result), c.reason);
        EXPECT_EQ(entriesOf(folder), c.after);
    }
}

// Two writers of one target open at the same time, their bytes interleaved:
// each has a temporary file of its own, and each commit puts exactly its own
// bytes in place.
TEST_F(ReplacedFileTest, TwoWritersOfOneTargetNeverMixTheirBytes) {
    const std::string chunkA(40, 'a');
    const std::string chunkB(60, 'b');
    for (const bool secondCommits : {true, false}) {
        SCOPED_TRACE(secondCommits ? "both commit" : "the second is dropped");
        fs::remove_all(folder);
        fs::create_directory(folder);
        writeFile(target, "old\n");
        {
            ReplacedFile first;
            std::optional<ReplacedFile> second(std::in_place);
            ASSERT_EQ(first.open(target), FileResult{});
            ASSERT_EQ(second->open(target), FileResult{});
            for (const ReplacedFile* writer : {&first, &*second}) {
                const fs::path temporary = writer->temporaryPath();
                const std::string name = temporary.filename().string();
                EXPECT_EQ(temporary.parent_path(), folder);
                // Hidden, and never "*.prom" for node_exporter's collector.
                EXPECT_EQ(name.rfind(".node.prom.", 0), 0u) << name;
                EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
            }
            EXPECT_NE(first.temporaryPath(), second->temporaryPath());

            for (int k = 0; k < 20; ++k) {
                ASSERT_EQ(first.write(chunkA), FileResult{});
                ASSERT_EQ(second->write(chunkB), FileResult{});
            }
            // Nothing reaches the target before a commit.
            EXPECT_EQ(readFile(target), "old\n");
            ASSERT_EQ(first.commit(), FileResult{});
            EXPECT_EQ(readFile(target), [&] {
                std::string whole;
                for (int k = 0; k < 20; ++k) whole += chunkA;
                return whole;
            }());
            // A writer is spent by its commit.
            EXPECT_EQ(first.write(chunkA).status, FileStatus::NotOpen);
            EXPECT_EQ(first.commit().status, FileStatus::NotOpen);
            if (secondCommits) {
                ASSERT_EQ(second->write(chunkB), FileResult{});
                ASSERT_EQ(second->commit(), FileResult{});
            }
            second.reset();
        }
        std::string expected;
        for (int k = 0; k < (secondCommits ? 21 : 20); ++k)
            expected += secondCommits ? chunkB : chunkA;
        EXPECT_EQ(entriesOf(folder), (Entries{{"node.prom", "file:" + expected}}));
    }
}

// Two threads replacing one target with their own pages while a third reads
// it in a loop: the reader finds one whole page or the other, never an empty
// or a partial one.
TEST_F(ReplacedFileTest, TwoWriterThreadsAndAReaderSeeOnlyWholePages) {
    const std::string pageA = std::string(200 * 1024, 'a') + "\n";
    const std::string pageB = std::string(230 * 1024, 'b') + "\n";
    ASSERT_EQ(replaceFileWith(target, pageA), FileResult{});

#ifdef _WIN32
    // Each replace there may wait for the reader and the other writer.
    constexpr int kWrites = 40;
#else
    constexpr int kWrites = 150;
#endif
    std::atomic<int> writing{2};
    std::vector<FileResult> failures[2];
    const auto writer = [&](int which) {
        for (int k = 0; k < kWrites; ++k) {
            const FileResult result = replaceFileWith(target, which == 0 ? pageA : pageB);
            if (!result.okay()) failures[which].push_back(result);
        }
        --writing;
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    int reads = 0;
    int unopened = 0;
    int torn = 0;
    while (writing > 0) {
        const std::optional<std::string> seen = readFile(target);
        ++reads;
        if (!seen) {
            ++unopened;
        } else if (*seen != pageA && *seen != pageB) {
            ++torn;
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    for (const auto& list : failures) {
        for (const FileResult& failure : list) {
#ifdef _WIN32
            // A replace that the reader's or the other writer's handle refused through every try.
            EXPECT_EQ(failure.status, FileStatus::NotReplaced) << failure;
#else
            ADD_FAILURE() << failure;
#endif
        }
    }
#ifndef _WIN32
    EXPECT_EQ(unopened, 0);
#endif
    // No temporary file of either writer is left.
    const Entries entries = entriesOf(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.count("node.prom") == 1);
}

// A write that fails says what failed, leaves the target as it was and leaves
// no temporary file behind. Each case works as root too, whom permissions do
// not stop.
struct FailureCase {
    const char* what;
    std::function<fs::path(const fs::path& folder)> targetIn;
    FileStatus status;
    std::string reasonOpens;
    Entries after;
};

TEST_F(ReplacedFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    const std::vector<FailureCase> cases = {
        {"the folder is missing",
         [](const fs::path& f) { return f / "missing" / "node.prom"; },
         FileStatus::NotCreated,
         "no file can be made in its folder (",
         {{"node.prom", "file:old\n"}}},
        {"the folder is a regular file",
         [](const fs::path& f) {
             writeFile(f / "plain", "plain\n");
             return f / "plain" / "node.prom";
         },
         FileStatus::NotCreated,
         "no file can be made in its folder (",
         {{"node.prom", "file:old\n"}, {"plain", "file:plain\n"}}},
        {"the path names no file",
         [](const fs::path& f) { return f / ""; },
         FileStatus::NotCreated,
         "it names no file",
         {{"node.prom", "file:old\n"}}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        writeFile(target, "old\n");
        const FileResult result = replaceFileWith(c.targetIn(folder), "new\n");
        EXPECT_EQ(result.status, c.status) << result;
        EXPECT_EQ(fileResultReason(result).rfind(c.reasonOpens, 0), 0u) << result;
        EXPECT_EQ(entriesOf(folder), c.after);
    }
}

#ifndef _WIN32
// The bytes themselves refused: a file size limit stands in for a full disk
// (it holds for root as well), with the signal it raises ignored.
TEST_F(ReplacedFileTest, BytesTheFileSystemRefusesLeaveTheTargetAndNoTemporaryFile) {
    writeFile(target, "old\n");
    const std::string page(64 * 1024, 'p');
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // In pieces, as a member is extracted: the failure sticks to the writer.
    std::vector<FileResult> results;
    {
        ReplacedFile file;
        results.push_back(file.open(target));
        for (int k = 0; k < 4; ++k) results.push_back(file.write(page));
        results.push_back(file.commit());
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, ignored);

    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0], FileResult{});
    for (std::size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(results[k], results[1]) << "the failure sticks: " << k;
    }
    EXPECT_EQ(results[1].status, FileStatus::NotWritten);
    EXPECT_EQ(fileResultReason(results[1]), "writing it failed (File too large)");
    EXPECT_EQ(entriesOf(folder), (Entries{{"node.prom", "file:old\n"}}));
}
#endif

#ifdef _WIN32
// A reader that holds the target open without delete sharing, as most Windows
// programs open a file, until the writer's try number letGoAfter has been
// refused; 0: through every try.
struct HeldCase {
    const char* what;
    int letGoAfter;
};

TEST_F(ReplacedFileTest, AReaderHoldingTheTargetDelaysTheReplaceForABoundedTime) {
    const HeldCase cases[] = {
        {"lets go after the first refusal", 1},
        {"lets go after the seventh refusal", 7},
        {"lets go just before the last try", kReplaceAttempts - 1},
        {"holds on through every try", 0},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        writeFile(target, "old\n");
        HANDLE reader =
            CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        std::vector<int> refused;
        FileResult result;
        {
            ReplacedFile file;
            file.onRefusedTry([&](int attempt) {
                refused.push_back(attempt);
                if (attempt == c.letGoAfter) {
                    CloseHandle(reader);
                    reader = INVALID_HANDLE_VALUE;
                }
            });
            ASSERT_EQ(file.open(target), FileResult{});
            ASSERT_EQ(file.write("new\n"), FileResult{});
            result = file.commit();
        }
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

        const int refusals = c.letGoAfter > 0 ? c.letGoAfter : kReplaceAttempts - 1;
        std::vector<int> expected;
        for (int k = 1; k <= refusals; ++k) expected.push_back(k);
        EXPECT_EQ(refused, expected);
        if (c.letGoAfter > 0) {
            EXPECT_EQ(result, FileResult{});
            EXPECT_EQ(entriesOf(folder), (Entries{{"node.prom", "file:new\n"}}));
        } else {
            EXPECT_EQ(result.status, FileStatus::NotReplaced) << result;
            EXPECT_NE(
                fileResultReason(result).find(", still refused after " +
                                              std::to_string(kReplaceAttempts) + " tries in "),
                std::string::npos)
                << result;
            EXPECT_EQ(entriesOf(folder), (Entries{{"node.prom", "file:old\n"}}));
        }
    }
}
#endif

}  // namespace
}  // namespace qm4200
