// A command or token to copy: the text without its trailing white space in the monospace font,
// selectable, breaking only at spaces, on the field fill, with a copy button that copies the
// whole text (trailing line break included).
#pragma once

#include <QWidget>

namespace tarnwick {

class WrappingText;
class CopyButton;

class BeaconCodeBox final : public QWidget {
public:
    // `key` names the box (its objectName); the text label is `key`.text, the copy button
    // `key`.copy.
    BeaconCodeBox(const QString& key, QString text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    // The text as shown (without its trailing white space).
    [[nodiscard]] QString shownText() const;

    // As high as its text takes at a width, whether or not it is laid out yet.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    // The text's height when the box is `width` wide.
    [[nodiscard]] int textHeight(int width) const;
    // Puts the text and the copy button in place for the box's width.
    void place();

    WrappingText* m_view; // Child.
    CopyButton* m_copy; // Child.
};

} // namespace tarnwick
