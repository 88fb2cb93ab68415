/*
 * Turns an error code of the online service into a text in Chinese and English. serviceErrorText
 * looks the code up in a fixed table, except for rate_limited, whose text is put together with the
 * wait from waitText. waitText chooses the units and leaves the number and its plural to counted.
 * A code without an entry still gets a text, with the code itself at the end.
 */
#include "account/service_errors.h"

#include "app/core_language.h"

#include <array>

namespace tarnwick::core {

namespace {

// One table row. The rows are filled by position, so code, Chinese and English must stay in this
// order: swapping the two texts would still compile and show the wrong language.
struct Wording {
    // Compared whole and case-sensitively with the service's code. It views a string literal,
    // which lives as long as the program.
    std::string_view code;
    const char* chinese;
    const char* english;
};

// Every code the service may answer with. rate_limited is worded below (it names the wait).
constexpr std::array kWordings = {
    Wording {"invalid_request", "在线服务无法接受这个请求。",
        "The online service could not accept this request."},
    Wording {"invalid_email", "邮箱地址无效。", "This email address is not valid."},
    Wording {"hash_mismatch", "文件在上传途中损坏,请重试。",
        "The file was damaged on its way up; try again."},
    Wording {"unauthorized", "在线服务不接受当前的登录,请重新登录。",
        "The online service did not accept this sign-in. Sign in again."},
    Wording {
        "session_expired", "登录已过期,请重新登录。", "Your sign-in has expired. Sign in again."},
    Wording {"session_revoked", "这台设备已退出账号,请重新登录。",
        "This device was signed out of the account. Sign in again."},
    Wording {
        "token_rejected", "在线服务拒绝了这个令牌。", "The online service refused this token."},
    Wording {"plan_limit", "已达到当前套餐的上限。", "Your plan's limit is reached."},
    Wording {"allowance_exhausted", "本月的内置 AI 额度已用完。",
        "This month's built-in AI allowance is used up."},
    Wording {
        "vault_proof_required", "请先输入主密码解锁。", "Unlock with your master password first."},
    Wording {"session_mismatch", "这次浏览器登录不是由本程序发起的,无法在这里完成。",
        "This browser sign-in was not started by this program and cannot be finished here."},
    Wording {"region_closed", "你所在的地区无法使用内置 AI。",
        "The built-in AI is not available in your region."},
    Wording {"not_found", "在线服务上没有这一项。", "The online service does not have this."},
    Wording {"no_vault", "这个账号还没有设置主密码。", "This account has no master password yet."},
    Wording {"vault_exists", "这个账号已经设置了主密码。",
        "This account already has a master password."},
    Wording {"key_epoch_changed", "主密码已在其他设备上更改,请重新解锁。",
        "The master password was changed on another device. Unlock again."},
    Wording {"rekey_conflict", "另一台设备同时修改了同步的数据,请重试。",
        "Another device changed synced data at the same time. Try again."},
    Wording {"content_exists", "云端已有同一编号的另一个文件。",
        "A different file with this id is already in the cloud."},
    Wording {"email_has_account", "这个邮箱已经有账号了。",
        "An account with this email address already exists."},
    Wording {"resync_required", "需要与云端完整同步一次。", "The cloud needs a full sync."},
    Wording {"length_required", "上传需要给出文件大小。", "The upload needs its size."},
    Wording {"too_large", "超出了当前套餐允许的大小。", "This is larger than your plan allows."},
    Wording {"batch_too_large", "一次同步的改动太多。", "Too many changes in one sync request."},
    Wording {"invalid_code", "验证码不正确。", "The code is not correct."},
    Wording {
        "code_expired", "验证码已过期,请重新获取。", "The code has expired. Ask for a new one."},
    Wording {"too_many_attempts", "验证码错误次数过多,请重新获取。",
        "Too many wrong codes. Ask for a new one."},
    Wording {"apple_login_expired", "Apple 登录已超时,请重新开始。",
        "The Apple sign-in took too long. Start again."},
    Wording {"no_email", "Apple 没有提供邮箱,无法用它创建账号,请绑定已有的账号。",
        "Apple shared no email address, so no account can be made from it. Link an existing "
        "account instead."},
    Wording {"apple_unavailable", "这个在线服务不支持通过 Apple 登录。",
        "This online service does not offer Sign in with Apple."},
    Wording {"storage_full", "云端空间已满。", "The cloud space is full."},
    Wording {"method_not_allowed", "在线服务不接受这种请求。",
        "The online service does not take this kind of request."},
    Wording {"internal_error", "在线服务内部出错,请稍后再试。",
        "The online service failed. Try again later."},
    Wording {"upstream_error", "内置 AI 的上游服务出错了,请稍后再试。",
        "The built-in AI's provider failed. Try again later."},
    Wording {"upstream_timeout", "内置 AI 的上游服务没有及时响应,请稍后再试。",
        "The built-in AI's provider did not answer in time. Try again later."},
};

// A count and its unit in both languages ("3 minutes" / "3 分钟").
CoreText counted(int64_t count, const char* one, const char* many, const char* chinese)
{
    const std::string n = std::to_string(count);
    // Chinese uses one unit form for every count. English takes the singular only for exactly 1.
    return CoreText(n + " " + chinese, n + " " + (count == 1 ? one : many));
}

} // namespace

CoreText waitText(int64_t seconds)
{
    // 60 still reads "60 seconds", while 61 goes on to the minutes. Zero and negative values would
    // also be worded here as they are, so callers pass at least 1.
    if (seconds <= 60)
        return counted(seconds, "second", "seconds", "秒");
    // Rounds up, so the user is not told to come back too early: 61 gives 120 / 60 = 2 minutes,
    // and 120 gives 179 / 60 = 2 as well.
    const int64_t minutes = (seconds + 59) / 60;
    // Tests the rounded minutes, not the seconds: 3540 reads "59 minutes", but 3541 rounds up to
    // 60 and becomes "1 hour" instead of "60 minutes".
    if (minutes < 60)
        return counted(minutes, "minute", "minutes", "分钟");
    CoreText text = counted(minutes / 60, "hour", "hours", "小时");
    // Whole hours leave the minutes out: 7200 reads "2 hours". 5000 rounds up to 84 minutes and
    // reads "1 hour and 24 minutes".
    if (minutes % 60 != 0)
        text += CoreText(" ", " and ") + counted(minutes % 60, "minute", "minutes", "分钟");
    return text;
}

CoreText serviceErrorText(std::string_view code, std::optional<int64_t> retryAfter)
{
    // Handled before the table, which has no row for it; without this branch the user would see
    // the bare code.
    if (code == "rate_limited") {
        // A missing, zero or negative wait gets the general text below. A wait of 90 reads "Too
        // many requests. Try again in 2 minutes."
        if (retryAfter && *retryAfter > 0)
            return CoreText("请求太频繁,请 ", "Too many requests. Try again in ")
                + waitText(*retryAfter) + CoreText("后再试。", ".");
        return CoreLanguage::pick("请求太频繁,请稍后再试。", "Too many requests. Try again later.");
    }
    // The first matching row wins, so a second row with the same code would never be used.
    // retryAfter plays no part for these codes.
    for (const auto& w : kWordings)
        if (w.code == code)
            return CoreLanguage::pick(w.chinese, w.english);
    // Adds the code unchanged in both languages. ServiceClient passes only short codes of
    // lower-case letters, digits and underscores; another caller must check its own.
    return CoreLanguage::pick("在线服务返回:", "The online service answered: ") + std::string(code);
}

} // namespace tarnwick::core
