// The main window's page of the credentials vault: the saved credentials with their place and
// use, filters and search, and the ways to create, edit and delete them. It holds no copy of the
// list; every redraw filters the credential store's current list.
#pragma once

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppState;
class AppSegmented;
class CredentialStore;
class FlowLayout;

// Which optional columns fit a list `width` pixels wide; they appear in this order as it widens.
struct CredentialColumns {
    bool username = false;
    bool type = false;
    bool usedBy = false;
    bool created = false;

    [[nodiscard]] static CredentialColumns fit(int width);
    friend bool operator==(const CredentialColumns&, const CredentialColumns&) = default;
};

enum class PlaceFilter { all, local, cloud };

// Whether a credential passes the page's filters: place, kind (none: both) and a search text
// matched, trimmed and without case, inside its name or user name.
[[nodiscard]] bool credentialPasses(const protocol::SavedCredential& credential, PlaceFilter place,
    std::optional<protocol::CredentialKind> kind, const QString& search);

// Asks (listing the servers that use it, if any), then deletes the credential, reloads and marks
// the change for sync. A refusal of the backend is shown as a short message.
QCoro::Task<void> deleteCredentialAsked(
    QWidget* context, AppState& state, protocol::SavedCredential credential);

class CredentialsPage final : public QWidget {
    Q_OBJECT

public:
    explicit CredentialsPage(AppState& state, QWidget* parent = nullptr);

    // The rows shown now, in order.
    [[nodiscard]] std::vector<protocol::SavedCredential> visible() const;
    [[nodiscard]] const CredentialColumns& columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void placeTools();
    QCoro::Task<void> chooseKind();
    QCoro::Task<void> edit(std::optional<protocol::SavedCredential> credential);
    QWidget* makeRow(const protocol::SavedCredential& credential);
    QWidget* makeHeader();

    QPointer<AppState> m_state;
    QPointer<CredentialStore> m_store;
    QString m_search;
    PlaceFilter m_place = PlaceFilter::all;
    std::optional<protocol::CredentialKind> m_kind;
    CredentialColumns m_columns;

    QLabel* m_localCount = nullptr;
    QLabel* m_cloudCount = nullptr;
    QWidget* m_add = nullptr;
    AppSegmented* m_placeFilter = nullptr;
    QWidget* m_kindButton = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QWidget* m_searchField = nullptr;
    QWidget* m_wrapLine = nullptr;
    FlowLayout* m_wrapTools = nullptr;
    QHBoxLayout* m_toolLine = nullptr;
    bool m_toolsWide = true;
    QVBoxLayout* m_listArea = nullptr;
    QWidget* m_listContent = nullptr;
};

} // namespace tarnwick
