// The drop-down with which a dialog chooses one saved credential or starts creating one. It keeps
// no selection of its own: the owner passes the chosen id and sets it again after `onSelected`.
#pragma once

#include "protocol_types.h"

#include <QAbstractButton>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class CredentialPicker final : public QAbstractButton {
    Q_OBJECT

public:
    // The menu's value of "New credential…"; no stored credential has it.
    static constexpr int64_t kCreateValue = -1;

    CredentialPicker(const QString& key, QWidget* parent = nullptr);

    void setCredentials(std::vector<protocol::SavedCredential> credentials);
    void setSelected(std::optional<int64_t> id);
    [[nodiscard]] std::optional<int64_t> selected() const { return m_selected; }

    std::function<void(int64_t)> onSelected;
    std::function<void()> onCreate;

    // The label of a credential in the menu: name, user name when set, and its place.
    [[nodiscard]] static QString label(const protocol::SavedCredential& credential);
    // The shown credential: the first one with the selected id, else none (the placeholder).
    [[nodiscard]] const protocol::SavedCredential* shown() const;
    // Opens the menu under the field and applies the choice.
    QCoro::Task<void> openMenu();

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshName();

    std::vector<protocol::SavedCredential> m_credentials;
    std::optional<int64_t> m_selected;
};

} // namespace tarnwick
