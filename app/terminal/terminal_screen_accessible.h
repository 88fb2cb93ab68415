// What assistive technology (screen readers, AT-SPI clients) gets of a terminal view: the
// terminal role, a name (the tab's title the pane gives the view, else "Terminal"), and the text
// of the rows on view with the caret at the cursor and the selection. Changes are announced by
// TerminalScreen once a frame: the rows that scrolled out of view as one removal, what changed in
// the rest as one insertion, removal or update, and the caret when it moved. The factory that
// makes one for every TerminalScreen is installed when the library loads.
#pragma once

#include <QAccessibleWidget>

namespace tarnwick {

class TerminalScreen;

class TerminalScreenAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TerminalScreenAccessible(TerminalScreen* screen);

    void* interface_cast(QAccessible::InterfaceType type) override;
    [[nodiscard]] QString text(QAccessible::Text kind) const override;
    [[nodiscard]] QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int startOffset, int endOffset) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    [[nodiscard]] TerminalScreen* screen() const;
};

} // namespace tarnwick
