// What the settings window reads and asks of the open profile's application state: the
// automatic server check, the server import and export, and what the about section shows.
// The application state answers through an adapter; tests give their own.
#pragma once

#include "settings/settings_category.h"

#include "protocol_types.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tarnwick {

class SettingsPage;
class SettingsSection;
class UpdateSource;

class SettingsState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual bool autoProbe() const = 0;
    virtual QCoro::Task<void> setAutoProbe(bool on) = 0;

    // How many saved servers are reached over SSH (the ones an export carries).
    [[nodiscard]] virtual int sshServerCount() const = 0;
    // Creates the chosen entries (ascending indexes into the plan of `text`) and returns how
    // many were created. `password` is given only when the file holds secrets.
    virtual QCoro::Task<int> applyImport(
        QString text, std::vector<int> indexes, std::optional<QString> password)
        = 0;
    // The export file's text; with a password the secrets go in, encrypted with it, after the
    // system has confirmed the user. Failures that are the user's to fix are StateErrors.
    virtual QCoro::Task<QString> exportServers(std::optional<QString> password) = 0;
    // Whether the system can confirm the user here, which exporting with secrets needs.
    virtual QCoro::Task<bool> canConfirmUser() = 0;

    // The application's version and the system it runs on; empty when unknown.
    [[nodiscard]] virtual QString appVersion() const = 0;
    [[nodiscard]] virtual QString systemLabel() const = 0;
    // The software-update state, or none while nothing provides it.
    [[nodiscard]] virtual UpdateSource* updates() const = 0;
    // Whether the saved credentials are locked (the keychain could not give the vault's key).
    [[nodiscard]] virtual bool vaultLocked() const { return false; }
    // The section of a category that a feature provides (sync, the assistant, the MCP service),
    // made for `page`; none shows the category's placeholder.
    [[nodiscard]] virtual SettingsSection* featureSection(SettingsCategory, SettingsPage&)
    {
        return nullptr;
    }

signals:
    void changed();
};

} // namespace tarnwick
