/*
 * Fills a proxy form's fields from a saved endpoint, or with SOCKS5 and empty texts, and turns
 * them back into an endpoint and a password change. The password text starts empty, so empty can
 * mean unchanged.
 */
#include "widgets/proxy_form_controller.h"

namespace tarnwick {

ProxyFormController::ProxyFormController(const std::optional<Endpoint>& saved, bool viaJump)
    : enabled(saved.has_value() || viaJump), viaJump(viaJump),
      kind(saved ? saved->kind : Kind::socks5),
      hostText(saved ? QString::fromStdString(saved->host) : QString()),
      portText(saved ? QString::number(saved->port) : QString()),
      userText(saved && saved->username ? QString::fromStdString(*saved->username) : QString()),
      m_hasSaved(saved.has_value())
{
}

std::optional<ProxyFormController::Endpoint> ProxyFormController::endpoint() const
{
    if (!enabled || viaJump)
        return std::nullopt;
    Endpoint out;
    out.kind = kind;
    out.host = hostText.trimmed().toStdString();
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    // Text that is no number, or a number above 65535, gives 0; the cast alone would wrap 70000 to
    // 4464.
    out.port = ok && port <= 65535 ? uint16_t(port) : 0;
    const QString user = userText.trimmed();
    if (!user.isEmpty())
        out.username = user.toStdString();
    return out;
}

std::optional<QString> ProxyFormController::passwordChange() const
{
    if (!enabled || viaJump)
        return std::nullopt;
    if (userText.trimmed().isEmpty())
        return QString();
    // Without a saved proxy there is no password to keep, so even an empty text is returned.
    if (!m_hasSaved || !passwordText.isEmpty())
        return passwordText;
    return std::nullopt;
}

}  // namespace tarnwick
