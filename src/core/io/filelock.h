#pragma once
// An advisory lock (flock) on a lock file, held while the object lives. Each hold opens
// the file afresh, so that it has an open file description of its own: flock then
// excludes other threads of this process as well as other processes. The lock file is
// made when missing; a link in its place is refused, as for any of the program's own files.
#include <filesystem>

namespace morvane {

namespace fs = std::filesystem;

class FileLock {
public:
    // Waits for the exclusive hold. EInOutError, what heading its message, when the lock
    // file cannot be opened or locked (ENotRegularFile when something else is in its place).
    static FileLock Exclusive(const fs::path& lockFile, const char* what);
    // A shared hold, taken only if it is free at once: never waits for a writer, nor for a
    // hold of the caller's own thread. Held() tells whether it was taken; a lock file that
    // cannot be opened gives none.
    static FileLock SharedIfFree(const fs::path& lockFile);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

    bool Held() const { return m_held; }

private:
    FileLock(int fd, bool held) : m_fd(fd), m_held(held) {}

    int m_fd = -1;
    bool m_held = false;
};

} // namespace morvane
