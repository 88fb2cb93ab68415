/*
 * Looks up an errno value in a fixed table of Chinese and English wordings, and falls back on
 * strerror for whatever the table leaves out.
 */
#include "system_reason_words.h"

#include <cerrno>
#include <cstring>

namespace tarnwick::protocol {

namespace {

struct Wording {
    int error;
    // Must not be null, since it is made into a std::string without a check.
    const char* chinese;
    // Null where the system's own text reads well enough.
    const char* english;
};

constexpr Wording kWordings[] = {
    {ECONNREFUSED, "连接被拒绝", nullptr},
    {EHOSTUNREACH, "无法访问该主机", "The host cannot be reached"},
    {ENETUNREACH, "无法访问该网络", "The network cannot be reached"},
    {ETIMEDOUT, "连接超时", nullptr},
    {ECONNRESET, "连接被对方重置", nullptr},
    {EACCES, "没有权限", nullptr},
    {EPERM, "不允许这样操作", nullptr},
    {EROFS, "文件系统是只读的", nullptr},
    {ENOSPC, "磁盘已满", nullptr},
    {EDQUOT, "超出了磁盘配额", nullptr},
    {EFBIG, "文件太大", nullptr},
    {ENOENT, "没有该文件或文件夹", "No such file or folder"},
    {EEXIST, "已经存在", nullptr},
    {ENOTDIR, "不是文件夹", nullptr},
    {EISDIR, "是一个文件夹", nullptr},
    {ENOTEMPTY, "文件夹不是空的", nullptr},
    {ENAMETOOLONG, "名称太长", nullptr},
    {ELOOP, "符号链接层数太多", nullptr},
    {EIO, "读写出错", nullptr},
    {EBUSY, "正在被占用", nullptr},
    {EMFILE, "打开的文件太多", nullptr},
    {ENFILE, "打开的文件太多", nullptr},
    {EXDEV, "不能跨文件系统移动", nullptr},
};

} // namespace

FailureWords systemReasonWords(int error)
{
    // Copied at once because a later strerror call may overwrite its buffer. ENOENT takes both
    // texts from the table, ECONNREFUSED pairs the Chinese wording with this one, and an unlisted
    // value such as EINVAL uses this one twice.
    const std::string system = std::strerror(error);
    for (const Wording& w : kWordings)
        if (w.error == error)
            return {w.chinese, w.english ? std::string(w.english) : system};
    return {system, system};
}

} // namespace tarnwick::protocol
