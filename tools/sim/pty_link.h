// The simulator's end of the serial line: a pseudo-terminal in raw mode whose
// slave side clients open through a symlink. The simulator keeps the slave side
// open itself, so clients may open, close and reopen the link at will.
//
// Holding the slave side has one side effect: a client's TIOCEXCL outlives the
// client, because the terminal is never closed for good, and every later
// non-root open would fail with EBUSY. So the link watches for clients closing
// the device and then lifts the exclusive mode, unless some client still holds
// its flock on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qm4200::sim {

enum class ReadStatus {
    kData,     // bytes were read
    kNothing,  // nothing waiting
    kDown,     // the line reports an error; try again later
};

class PtyLink {
  public:
    // Opens the pseudo-terminal; throws std::system_error when it cannot.
    PtyLink();
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // The descriptor to poll for received bytes.
    int fd() const { return master_; }
    // The slave device, e.g. /dev/pts/4.
    const std::string& slavePath() const { return slavePath_; }

    // Reads what has arrived into `buffer`; `count` is how many bytes.
    ReadStatus read(std::span<std::uint8_t> buffer, std::size_t& count);
    // Sends the bytes; when nobody takes them for a while they are dropped.
    void write(std::span<const std::uint8_t> bytes);
    // Drops whatever was sent to the line and never read by a client.
    void discardUnread();

    // Readable when a client has closed the device; -1 when closes cannot be
    // watched on this system (then a client's exclusive mode stays).
    int closeWatchFd() const { return closeWatch_; }
    // Takes the close notices and lifts the exclusive mode when no client
    // holds the line. False when a lock was still seen: the closing client may
    // not have dropped it yet, so the caller asks again shortly after.
    bool releaseExclusiveAfterClose();

  private:
    bool lineLocked() const;

    int master_ = -1;
    int slave_ = -1;
    int closeWatch_ = -1;
    std::string slavePath_;
    std::string lockKey_;  // how /proc/locks names the slave device
};

// The symlink clients open. Placing it replaces an existing symlink (never
// another kind of file); it is removed on destruction unless it was replaced
// meanwhile.
class LinkSymlink {
  public:
    // Throws std::system_error (or std::runtime_error) when it cannot be placed.
    LinkSymlink(std::string path, std::string target);
    ~LinkSymlink();
    LinkSymlink(const LinkSymlink&) = delete;
    LinkSymlink& operator=(const LinkSymlink&) = delete;

  private:
    std::string path_;
    std::string target_;
};

}  // namespace qm4200::sim
