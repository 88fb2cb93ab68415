// The card that shows a server's private key in the server dialog: the stored key, one chosen
// in the dialog, or none yet with the ways to get one.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

struct KeyCardModel {
    std::optional<protocol::KeyLabel> label;
    std::optional<protocol::KeyInfo> info;
    bool isNew = false;
    std::optional<QString> badge;
    std::optional<QString> publicKey; // a generated key's, with the steps to install it
    std::optional<QString> replaces;
};

// The key's name: the label's, else one by origin.
[[nodiscard]] QString keyName(const std::optional<protocol::KeyLabel>& label);
// The name and, when known, the fingerprint cut to 15 characters and "…".
[[nodiscard]] QString keyTitle(
    const std::optional<protocol::KeyLabel>& label, const std::optional<protocol::KeyInfo>& info);
// "type · origin · date · No passphrase", the unknown parts left out.
[[nodiscard]] QString keyDetails(
    const std::optional<protocol::KeyLabel>& label, const std::optional<protocol::KeyInfo>& info);

// `control` (owned from now on) stands at the right of the name row; `key` names the card.
[[nodiscard]] QWidget* makeKeyCard(const KeyCardModel& model, QWidget* control, const QString& key);

struct EmptyKeyCardActions {
    std::function<void()> pick;
    std::function<void()> paste;
    std::function<void()> generate;
};
// `importedName`: the file the imported settings name, or empty.
[[nodiscard]] QWidget* makeEmptyKeyCard(const QString& importedName, EmptyKeyCardActions actions);

} // namespace tarnwick
