// A command or token to copy: the text without its trailing white space in the monospace font,
// selectable, on the field fill, with a copy button that copies the whole text (trailing line
// break included).
#pragma once

#include <QWidget>

class QTextEdit;

namespace tarnwick {

class CopyButton;

class BeaconCodeBox final : public QWidget {
public:
    // `key` names the box (its objectName); the text label is `key`.text, the copy button
    // `key`.copy.
    BeaconCodeBox(const QString& key, QString text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    // The text as shown (without its trailing white space).
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    void fitHeight();

    QTextEdit* m_view; // Child: read-only, selectable, wrapping anywhere (digests, tokens).
    CopyButton* m_copy; // Child.
};

} // namespace tarnwick
