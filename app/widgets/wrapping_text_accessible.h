// What assistive technology gets of a `WrappingText`: the text's own characters, whatever the
// view's document holds to keep its lines from breaking. Its text, its length, the caret, the
// selection, the lines and the characters' places on the screen are all told in offsets into
// that text, so a screen reader reads, selects and copies exactly the text shown; the view is
// read-only, so nothing edits it.
#pragma once

#include "widgets/read_only_text_accessible.h"

namespace tarnwick {

class WrappingText;

class WrappingTextAccessible final : public ReadOnlyTextAccessible,
                                     public QAccessibleEditableTextInterface {
public:
    explicit WrappingTextAccessible(WrappingText* view);

    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    // Lines are the lines shown; other boundaries are found in the text itself.
    [[nodiscard]] QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    [[nodiscard]] QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    [[nodiscard]] QString textAtOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    // The run of one look holding `offset` (its font and colour, as "name:value;" pairs), and
    // where it starts and ends. -2 is the caret.
    [[nodiscard]] QString attributes(int offset, int* start, int* end) const override;

    // QAccessibleEditableTextInterface: read-only, so these change nothing; the interface is
    // there for the copy that assistive technology makes through it.
    void deleteText(int, int) override { }
    void insertText(int, const QString&) override { }
    void replaceText(int, int, const QString&) override { }

protected:
    [[nodiscard]] QString readable() const override;
    [[nodiscard]] int textPosition(int position) const override;
    [[nodiscard]] int documentPosition(int offset) const override;

private:
    [[nodiscard]] WrappingText* view() const;
    // The shown line holding the text's offset `offset`, as its start and end in the text (the
    // end past the line break that closes a paragraph); false past the text.
    bool lineAt(int offset, int* start, int* end) const;
};

} // namespace tarnwick
