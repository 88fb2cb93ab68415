/*
 * Supplies the execution-mode texts in English and Chinese, and fixed answers for the
 * run-everything confirmation and two optional widgets. The functions hold no state and do not
 * call one another. A mode's name and hint come from separate switches over the same enum, so a
 * mode added to one needs a case in the other.
 */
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
    // Reached only by a value outside the cases above; the caller then gets a null QString.
    return {};
}

QString execModeHint(AiExecMode mode)
{
    switch (mode) {
    case AiExecMode::ask:
        return tx(u"Every remote command and file operation needs your approval, including "
                  u"read-only operations.",
            u"每一条远端命令和文件操作都要你批准后才执行,包括只是查看的操作。");
    case AiExecMode::review:
        return tx(u"Review follows AI settings. If the selected custom endpoint is unavailable, "
                  u"built-in AI is tried; if that is unavailable too, every operation asks you. "
                  u"AI can make mistakes, and reviews incur additional usage.",
            u"审核使用 AI 助手设置里的接口。自定义接口不可用时改用内置 AI;内置也不可用时,每项操作都"
            u"由你确认。AI 的判断仍可能出错,审核会产生额外用量。");
    case AiExecMode::allowlist:
        return tx(u"Commands on the allowlist run right away. Everything else, and anything that "
                  u"would read keys or passwords, needs your approval.",
            u"白名单里的命令直接执行;其他命令,以及会读到密钥或密码的命令,都要你确认。");
    case AiExecMode::all:
        return tx(u"Run every command and file operation within the authorized scope, including "
                  u"deletion and reading keys or passwords. No per-operation approval.",
            u"授权范围内的命令和文件操作全部直接执行,"
            u"包括删除文件、读取密钥或密码。不逐项请求批准。");
    }
    return {};
}

QCoro::Task<bool> confirmRunAll(QWidget*)
{
    // co_return makes this a coroutine, so the caller can await it although it has no dialog to
    // wait for.
    co_return false;
}

QWidget* reviewStatusNotice(const void*)
{
    // Null means no notice, so callers must test before placing it in a layout.
    return nullptr;
}

QWidget* providerMark(const QString&, int)
{
    return nullptr;
}

} // namespace tarnwick::ai_models_seam
