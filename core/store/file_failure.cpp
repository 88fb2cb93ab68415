#include "store/file_failure.h"

#include "bridge/core_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarnwick::core {

namespace {

// The Chinese wording of a reason, or null for one the system's own text stands for.
const char* chineseReason(int error)
{
    switch (error) {
    case EACCES:
        return "没有权限";
    case EPERM:
        return "不允许这样操作";
    case EROFS:
        return "文件系统是只读的";
    case ENOSPC:
        return "磁盘已满";
    case EDQUOT:
        return "超出了磁盘配额";
    case EFBIG:
        return "文件太大";
    case ENOENT:
        return "文件或文件夹不存在";
    case EEXIST:
        return "已经存在";
    case ENOTDIR:
        return "不是文件夹";
    case EISDIR:
        return "是一个文件夹";
    case ENOTEMPTY:
        return "文件夹不是空的";
    case ENAMETOOLONG:
        return "名称太长";
    case ELOOP:
        return "符号链接层数太多";
    case EIO:
        return "读写出错";
    case EBUSY:
        return "正在被占用";
    case EMFILE:
    case ENFILE:
        return "打开的文件太多";
    case EXDEV:
        return "不能跨文件系统移动";
    default:
        return nullptr;
    }
}

} // namespace

CoreText systemReason(int error)
{
    const std::string english = std::strerror(error);
    const char* chinese = chineseReason(error);
    return CoreText(chinese ? std::string(chinese) : english, english);
}

void throwFileFailure(const CoreText& text, int error, bool inProfile)
{
    const CoreText message = text + std::string_view(": ") + systemReason(error);
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        throw DiskFullError(message);
    case EROFS:
    case EPERM:
    case EACCES:
        if (inProfile)
            throw ProfileUnwritableError(message);
        break;
    default:
        break;
    }
    throw CoreError(message);
}

} // namespace tarnwick::core
