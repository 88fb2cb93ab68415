#include "ai/ai_models_seam.h"

#include "l10n/localization.h"

namespace tarnwick::ai_models_seam {

using protocol::AiExecMode;

QString execModeName(AiExecMode mode)
{
    switch (mode) {
    case AiExecMode::ask:
        return tx(u"Request approval", u"请求批准");
    case AiExecMode::review:
        return tx(u"Approve for me", u"帮我批准");
    case AiExecMode::allowlist:
        return tx(u"Safe allowlist", u"安全白名单");
    case AiExecMode::all:
        return tx(u"Run everything (high risk)", u"运行所有(高风险)");
    }
    return {};
}

QString execModeHint(AiExecMode mode)
{
    return execModeName(mode);
}

QCoro::Task<bool> confirmRunAll(QWidget*)
{
    co_return false;
}

QWidget* reviewStatusNotice(const void*)
{
    return nullptr;
}

QWidget* providerMark(const QString&, int)
{
    return nullptr;
}

} // namespace tarnwick::ai_models_seam
