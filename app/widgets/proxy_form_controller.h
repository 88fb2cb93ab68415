// The editing state of one proxy form: whether a proxy is used, its kind, whether it goes
// through the server's jump hosts, and the four texts. Made by the dialog that shows the form
// from the saved proxy (or none), read when the dialog saves.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <optional>

namespace tarnwick {

class ProxyFormController {
public:
    using Endpoint = protocol::ProxyEndpoint;
    using Kind = protocol::ProxyKind;

    explicit ProxyFormController(const std::optional<Endpoint>& saved, bool viaJump = false);

    bool enabled;
    bool viaJump;
    Kind kind;
    QString hostText;
    QString portText;
    QString userText;
    QString passwordText;

    // Made from a saved proxy.
    [[nodiscard]] bool hasSaved() const { return m_hasSaved; }

    // The proxy to store: none while off or through the jump hosts. The port must have passed
    // `validatePort`; the form validates before reading it.
    [[nodiscard]] std::optional<Endpoint> endpoint() const;
    // What to store as the proxy's password: none keeps the stored one, the empty text removes
    // it, any other text replaces it.
    [[nodiscard]] std::optional<QString> passwordChange() const;

private:
    bool m_hasSaved;
};

}  // namespace tarnwick
