// What assistive technology gets of a read-only text view built on `QTextEdit`: the text it
// reads (`readable`), and the caret and the selection told in offsets into that text. Where the
// view's document holds more than what is read (joiners that keep a line whole), or reads some
// of its characters otherwise, a subclass maps the document's positions to offsets in the text
// and back (`textPosition`, `documentPosition`; the same by default). Nothing edits the view
// through it. The subclass tells how many characters the text has, where they stand on the
// screen and how they look.
#pragma once

#include <QAccessibleWidget>
#include <QByteArray>
#include <QMap>
#include <QString>

class QColor;
class QFont;
class QTextEdit;

namespace tarnwick {

class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ReadOnlyTextAccessible(QTextEdit* view, QAccessible::Role role);

    void* interface_cast(QAccessible::InterfaceType type) override;
    [[nodiscard]] QString text(QAccessible::Text kind) const override;
    [[nodiscard]] QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int index) override;
    void setSelection(int index, int start, int end) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int start, int end) const override;
    void scrollToSubstring(int, int) override { }

protected:
    [[nodiscard]] QTextEdit* textView() const;
    // The text assistive technology reads, `characterCount()` characters long.
    [[nodiscard]] virtual QString readable() const = 0;
    // Where in the readable text the document's position `position` stands.
    [[nodiscard]] virtual int textPosition(int position) const { return position; }
    // Where in the document the text's offset `offset` stands (before the character there).
    [[nodiscard]] virtual int documentPosition(int offset) const { return offset; }
    // `offset` within the text, its end included.
    [[nodiscard]] int clamped(int offset) const;

    // Text attributes as assistive technology takes them: a colour; a font's family (quoted),
    // size in points and weight; and a run's attributes written out as "name:value;" pairs.
    [[nodiscard]] static QString rgb(const QColor& color);
    [[nodiscard]] QMap<QByteArray, QString> fontAttributes(const QFont& font) const;
    [[nodiscard]] static QString joined(const QMap<QByteArray, QString>& attributes);
};

} // namespace tarnwick
