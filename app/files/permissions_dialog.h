// The permissions dialog: a 3 x 3 grid of read/write/execute for owner, group and others and
// the same bits as three octal digits. Special bits of the starting mode pass through.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLineEdit;

namespace tarnwick {

class AppButton;

class PermissionsEditor final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionsEditor(std::optional<uint32_t> start, QWidget* parent = nullptr);

    [[nodiscard]] uint32_t mode() const { return m_mode; }
    [[nodiscard]] uint32_t result() const { return m_mode | m_special; }
    [[nodiscard]] bool octalValid() const;
    void setBit(uint32_t bit, bool on);
    void typed(const QString& text);
    [[nodiscard]] QLineEdit* octalField() const { return m_octal; }

signals:
    void validityChanged(bool valid);

private:
    void refresh();

    uint32_t m_mode;
    uint32_t m_special;
    QLineEdit* m_octal = nullptr;
    // The nine cells of the grid, each with its mode bit.
    QList<QPair<uint32_t, QAbstractButton*>> m_cells;
};

// The chosen mode, or nothing when cancelled.
QCoro::Task<std::optional<uint32_t>> showPermissionsDialog(
    QWidget* context, std::optional<uint32_t> start, QString title);

} // namespace tarnwick
