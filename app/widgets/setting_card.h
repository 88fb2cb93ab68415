// A settings card: title (with an optional note beside it), description, an optional trailing
// control at the right of the header and an optional body under it, in the outlined box.
#pragma once

#include "widgets/kit_ink.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick {

struct SettingCardOptions {
    QWidget* body = nullptr;
    QWidget* trailing = nullptr;
    QString titleNote {};
    // The palette colour of the description; none gives the secondary text colour.
    PaletteInk descriptionColor = nullptr;
    QString descriptionKey {};
};

class SettingCard final : public QWidget {
    Q_OBJECT
public:
    using Options = SettingCardOptions;

    // The trailing control is named by the title for assistive technology, unless it is a button
    // with a label of its own ("New token"), which it keeps; the description describes it.
    SettingCard(const QString& title, const QString& description, Options options = {},
        QWidget* parent = nullptr);

    [[nodiscard]] QLabel* descriptionView() const { return m_description; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_description; // Child.
};

} // namespace tarnwick
