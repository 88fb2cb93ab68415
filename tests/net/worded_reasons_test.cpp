// The backend's words for what the system gives as a reason: the common reasons of the system in
// both languages (those no test can bring about for real here: a host or network out of reach, a
// full disk, a reason with no words of ours).
#include "app/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using tarnwick::core::CoreText;
using tarnwick::core::systemReason;

TEST(WordedReasons, TheCommonReasonsOfTheSystemReadInBothLanguagesAndTheRestAsTheSystemSaysThem)
{
    const struct {
        const char* name;
        int error;
        std::string english;
        std::string chinese;
    } cases[] = {
        {"refused", ECONNREFUSED, "Connection refused", "连接被拒绝"},
        {"host unreachable", EHOSTUNREACH, "The host cannot be reached", "无法访问该主机"},
        {"network unreachable", ENETUNREACH, "The network cannot be reached", "无法访问该网络"},
        {"timed out", ETIMEDOUT, "Connection timed out", "连接超时"},
        {"permission denied", EACCES, "Permission denied", "没有权限"},
        {"no such file", ENOENT, "No such file or folder", "没有该文件或文件夹"},
        {"no space", ENOSPC, "No space left on device", "磁盘已满"},
        {"other", EPIPE, std::strerror(EPIPE), std::strerror(EPIPE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CoreText reason = systemReason(c.error);
        EXPECT_EQ(reason.english(), c.english);
        EXPECT_EQ(reason.chinese(), c.chinese);
    }
}
