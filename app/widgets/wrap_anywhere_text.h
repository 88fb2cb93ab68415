// Read-only text that breaks anywhere in a word: a fingerprint or a key is one long word that a
// label could only cut off. Selectable with the mouse and the keyboard (to copy it or compare it
// elsewhere), as tall as its lines at the width it gets, in the palette's text colour.
#pragma once

#include <QTextEdit>

namespace tarnwick {

class WrapAnywhereText final : public QTextEdit {
    Q_OBJECT
public:
    WrapAnywhereText(const QString& text, const QFont& font, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return toPlainText(); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    void applyColours();
};

} // namespace tarnwick
