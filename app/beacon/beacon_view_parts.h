// Small views the agent screens share: a line of text cut with an ellipsis, the framed card,
// and a centred spinner.
#pragma once

#include "widgets/kit_theme.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tarnwick {

// One line of plain text cut with an ellipsis, in a colour of the palette in force.
class BeaconText final : public QWidget {
    Q_OBJECT

public:
    BeaconText(QString text, QFont font, InkRole role, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);
    // The colour when the role is not enough (the warning text of a meter).
    void setColor(std::optional<QColor> color);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    InkRole m_role;
    std::optional<QColor> m_color;
};

// A framed block: its content on the palette's block decoration.
class BeaconCard final : public QWidget {
    Q_OBJECT

public:
    explicit BeaconCard(QWidget* parent = nullptr);
    [[nodiscard]] QVBoxLayout* column() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A view that centres the agents' spinner in the space given; `key` is its name.
[[nodiscard]] QWidget* beaconCentredSpinner(const QString& key, QWidget* parent = nullptr);

} // namespace tarnwick
