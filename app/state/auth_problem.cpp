#include "state/auth_problem.h"

#include "l10n/localization.h"

namespace tarnwick {

QString authProblemText(AuthOutcome outcome)
{
    switch (outcome) {
    case AuthOutcome::passed:
        return {};
    case AuthOutcome::failed:
        return tx(u"System authentication did not succeed", u"系统验证未通过");
    case AuthOutcome::noPolkit:
        return tx(u"System authentication is not available: polkit is not running on this "
                  u"computer",
            u"无法进行系统验证:这台电脑上没有运行 polkit");
    case AuthOutcome::noAgent:
        return tx(u"System authentication is not available: no authentication agent is running "
                  u"in this session to ask for your password",
            u"无法进行系统验证:当前会话里没有运行身份验证代理来询问密码");
    case AuthOutcome::notInstalled:
        return tx(u"System authentication is not available: Tarnwick's polkit action is not "
                  u"installed on this computer",
            u"无法进行系统验证:这台电脑上没有安装 Tarnwick 的 polkit 动作");
    case AuthOutcome::unavailable:
        return tx(
            u"System authentication is not available in this session", u"当前会话无法进行系统验证");
    }
    return {};
}

QString authProblemText(AuthOutcome outcome, const QString& consequence)
{
    const QString cause = authProblemText(outcome);
    return authUnavailable(outcome) ? cause + consequence : cause;
}

} // namespace tarnwick
