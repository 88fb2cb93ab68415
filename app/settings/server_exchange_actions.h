// The server list's buttons in the general settings: import an ssh config, import one of our
// export files, export; and the feedback line under them.
#pragma once

#include "settings/exchange_files.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tarnwick {

class AppButton;
class SettingsState;

class ServerExchangeActions final : public QWidget {
    Q_OBJECT

public:
    ServerExchangeActions(SettingsState* state, ExchangeFiles files = ExchangeFiles::system(),
        QWidget* parent = nullptr);

    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] bool statusIsError() const { return m_statusIsError; }
    // Shows the feedback line in the colours of the theme in force.
    void recolor() { showNotice(m_status, m_statusIsError); }

    // The buttons' actions.
    QCoro::Task<void> importServers(bool fromSshFolder);
    QCoro::Task<void> exportServers();

private:
    void showNotice(const QString& message, bool error = false);

    QPointer<SettingsState> m_state;
    ExchangeFiles m_files;
    QLabel* m_notice; // Child.
    QString m_status;
    bool m_statusIsError = false;
};

} // namespace tarnwick
