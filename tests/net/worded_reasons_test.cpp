// The backend's words for what the system and the online service give as a reason: the common
// reasons of the system in both languages (those no test can bring about for real here: a host
// or network out of reach, a full disk, a reason with no words of ours), and the wait a rate
// limit names, in seconds, minutes or hours.
#include "account/service_errors.h"
#include "app/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using tarnwick::core::CoreText;
using tarnwick::core::serviceErrorText;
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

// Under a minute the wait is told in seconds, as the service gives it; past a minute in minutes,
// and past an hour in hours and minutes, rounded up so that the user never tries too early.
TEST(WordedReasons, ARateLimitsWaitIsToldInSecondsMinutesOrHours)
{
    const struct {
        int64_t seconds;
        std::string english;
        std::string chinese;
    } cases[] = {
        {1, "Too many requests. Try again in 1 second.", "请求太频繁,请 1 秒后再试。"},
        {59, "Too many requests. Try again in 59 seconds.", "请求太频繁,请 59 秒后再试。"},
        {60, "Too many requests. Try again in 60 seconds.", "请求太频繁,请 60 秒后再试。"},
        {61, "Too many requests. Try again in 2 minutes.", "请求太频繁,请 2 分钟后再试。"},
        {2803, "Too many requests. Try again in 47 minutes.", "请求太频繁,请 47 分钟后再试。"},
        {3600, "Too many requests. Try again in 1 hour.", "请求太频繁,请 1 小时后再试。"},
        {3601, "Too many requests. Try again in 1 hour and 1 minute.",
            "请求太频繁,请 1 小时 1 分钟后再试。"},
        {7200, "Too many requests. Try again in 2 hours.", "请求太频繁,请 2 小时后再试。"},
        {9000, "Too many requests. Try again in 2 hours and 30 minutes.",
            "请求太频繁,请 2 小时 30 分钟后再试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const CoreText text = serviceErrorText("rate_limited", c.seconds);
        EXPECT_EQ(text.english(), c.english);
        EXPECT_EQ(text.chinese(), c.chinese);
    }
    // Without a wait, none is named.
    EXPECT_EQ(serviceErrorText("rate_limited").english(), "Too many requests. Try again later.");
    EXPECT_EQ(serviceErrorText("rate_limited").chinese(), "请求太频繁,请稍后再试。");
}
