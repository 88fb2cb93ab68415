/*
 * Turns the outcome of system authentication into words for the user. The overloads returning
 * `WordedText` carry both languages, and the `QString` ones take their text from them, so the
 * wording is kept in one place. A consequence is joined only to outcomes that `authUnavailable`
 * accepts.
 */
#include "state/auth_problem.h"

#include "l10n/localization.h"

namespace tarnwick {

WordedText authProblemWords(AuthOutcome outcome)
{
    // The causes end without a full stop in both languages, so that a consequence can carry the
    // sentence on.
    switch (outcome) {
    case AuthOutcome::passed:
        return {};
    case AuthOutcome::failed:
        return WordedText::words(u"System authentication did not succeed", u"系统验证未通过");
    case AuthOutcome::noPolkit:
        return WordedText::words(u"System authentication is not available: polkit is not "
                                 u"running on this computer",
            u"无法进行系统验证:这台电脑上没有运行 polkit");
    case AuthOutcome::noAgent:
        return WordedText::words(u"System authentication is not available: no authentication "
                                 u"agent is running in this session to ask for your password",
            u"无法进行系统验证:当前会话里没有运行身份验证代理来询问密码");
    case AuthOutcome::notInstalled:
        return WordedText::words(u"System authentication is not available: Tarnwick's polkit "
                                 u"action is not installed on this computer",
            u"无法进行系统验证:这台电脑上没有安装 Tarnwick 的 polkit 动作");
    case AuthOutcome::unavailable:
        return WordedText::words(
            u"System authentication is not available in this session", u"当前会话无法进行系统验证");
    }
    // Reached only by a value outside the listed outcomes, which gives empty words as `passed`
    // does.
    return {};
}

WordedText authProblemWords(AuthOutcome outcome, const WordedText& consequence)
{
    const WordedText cause = authProblemWords(outcome);
    return authUnavailable(outcome) ? cause + consequence : cause;
}

QString authProblemText(AuthOutcome outcome)
{
    return authProblemWords(outcome).text();
}

QString authProblemText(AuthOutcome outcome, const QString& consequence)
{
    // The text is settled at this call; the result does not follow a later change of language.
    const QString cause = authProblemText(outcome);
    return authUnavailable(outcome) ? cause + consequence : cause;
}

} // namespace tarnwick
