// A disk of a test's own that can be filled for real: a memory file system (tmpfs) of a few
// megabytes mounted on a folder, and a filler file that takes every block left, so that what the
// program writes there next meets the kernel's ENOSPC as on a full disk, and gets room again when
// the filler goes.
//
// Mounting needs CAP_SYS_ADMIN (root, as in CI). So that no mount outlives the test, whatever way
// it ends, the test process takes a mount namespace of its own at static initialisation, before
// any thread starts (a thread started later shares it; one started before would not), with
// every mount in it private: its mounts are seen by the test alone and go with its last thread.
// A test that includes this header and finds no small disk (`mounted` is false) skips.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::test {

namespace detail {

// 0 once the process has a mount namespace of its own, else the error number.
inline int enterOwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return errno;
    // Mounts made from here on stay in this namespace, and none made outside reach it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    return 0;
}

inline const int kOwnMountNamespace = enterOwnMountNamespace();

} // namespace detail

class SmallDisk {
public:
    // Mounts a file system of `bytes` on `folder` (made when missing).
    SmallDisk(const std::string& folder, size_t bytes)
        : m_folder(folder)
        , m_filler(folder + "/.filler")
    {
        if (detail::kOwnMountNamespace != 0) {
            m_why = std::string("no mount namespace of its own: ")
                + std::strerror(detail::kOwnMountNamespace);
            return;
        }
        ::mkdir(folder.c_str(), 0700);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tarnwick-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str())
            != 0) {
            m_why = std::string("cannot mount a small disk: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    // Why there is no small disk.
    [[nodiscard]] const std::string& why() const { return m_why; }
    [[nodiscard]] const std::string& folder() const { return m_folder; }

    // Takes every block left; true once the disk has none.
    bool fill()
    {
        const int fd = ::open(m_filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Big pieces first, then ever smaller ones into what they leave.
        const std::vector<char> zeros(256 << 10, 0);
        for (size_t piece = zeros.size(); piece > 0; piece /= 2) {
            for (;;) {
                const ssize_t n = ::write(fd, zeros.data(), piece);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
            }
        }
        ::close(fd);
        return freeBytes() == 0;
    }

    // Gives the blocks back.
    void free() { ::unlink(m_filler.c_str()); }

    [[nodiscard]] unsigned long long freeBytes() const
    {
        struct statvfs fs { };
        if (::statvfs(m_folder.c_str(), &fs) != 0)
            return 0;
        return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    }

private:
    std::string m_folder;
    std::string m_filler;
    std::string m_why;
    bool m_mounted = false;
};

} // namespace tarnwick::test
