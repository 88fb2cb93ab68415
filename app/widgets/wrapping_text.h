// Read-only plain text, selectable with the mouse and the keyboard, that wraps between words and
// breaks a word only where the word alone is wider than a line (a path, a link, a command without
// blanks): it never holds its row wider than the room it is given. Its size hint is the text on
// one line, so a short text keeps to one line where there is room; narrower, it takes more lines
// and grows as tall as they are. It draws in its palette's Text colour on a transparent ground;
// the owner gives it the colour (followPalette). Its accessible name is its text, as a label's.
#pragma once

#include <QTextEdit>

namespace tarnwick {

class WrappingText final : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappingText(const QString& text = {}, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return toPlainText(); }
    void setText(const QString& text);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Measures the text on one line again (after a change of text or font) and fits.
    void measure();
    // Takes the height of the text's lines at the present width.
    void fit();

    int m_oneLine = 0; // Width of the text on one line, in pixels.
};

} // namespace tarnwick
