// A file or folder made immutable, as chattr +i makes it: nothing can write, rename or remove it,
// not even its owner, until it is set free again. For tests of what a program does when its
// files can no longer be written. Plain C++, for tests with Qt and without.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnwick::test {

// Sets or clears the immutable attribute of `path` (not of a link's target); 0, or the error
// number when refused (EPERM without CAP_LINUX_IMMUTABLE, ENOTTY on a file system without the
// attribute, ENOENT when there is no such file).
inline int setImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int flags = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (rc == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace tarnwick::test
