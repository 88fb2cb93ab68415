// The question asked when a server (or a jump host on the way) presents a host key, or a remote
// desktop a certificate, that is not on record: trust it and connect, or cancel.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

struct HostKeyTexts {
    QString title;
    QString message;
    QString label; // above the fingerprint
    QString confirm;
    bool certificate = false;
};

// The dialog's texts for a server's key; "x509-cert" marks a remote desktop's certificate.
[[nodiscard]] HostKeyTexts hostKeyTexts(
    const protocol::Server& server, const protocol::HostKeyInfo& key, bool changed);

// True when the user trusts the key. A dismissal without an answer is false.
QCoro::Task<bool> confirmHostKey(
    QWidget* context, protocol::Server server, protocol::HostKeyInfo key, bool changed);

} // namespace tarnwick
