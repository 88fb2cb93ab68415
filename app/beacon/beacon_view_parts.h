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
    [[nodiscard]] InkRole role() const { return m_role; }
    void setRole(InkRole role);
    // The colour when the role is not enough (the warning text of a meter).
    void setColor(std::optional<QColor> color);
    // Lets the text take further lines where it is too narrow for one, breaking it between the
    // parts that `separator` joins (the separator is left out at a break). Only a part wider
    // than the whole width is still cut.
    void setBreakAt(const QString& separator);
    // The lines the text takes at `width`.
    [[nodiscard]] QStringList linesAt(int width) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return !m_separator.isEmpty(); }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The whole text in the tooltip while the width cuts it.
    void followToolTip();

    QString m_text;
    InkRole m_role;
    std::optional<QColor> m_color;
    QString m_separator;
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
