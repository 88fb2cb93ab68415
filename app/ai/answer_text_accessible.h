// What assistive technology gets of a Markdown text view (an answer, a note): its text with the
// document's structure marks (the starts and ends of tables and cells, and paragraph ends) read
// as line breaks, offset for offset, so that a screen reader reads the cells' text and nothing
// else; and the text attributes of each run (font family, size, weight and style, underline,
// line-through, colours, alignment), written as Qt's own text views write them, so that a
// heading, emphasis and code are heard as what they are.
#pragma once

#include "widgets/read_only_text_accessible.h"

namespace tarnwick {

class AnswerTextAccessible final : public ReadOnlyTextAccessible {
public:
    explicit AnswerTextAccessible(QTextEdit* view);

    // QAccessibleTextInterface
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    // The attributes of the run holding `offset` ("name:value;" pairs, IAccessible2 names),
    // and where that run starts and ends. -2 is the caret, -1 the end.
    [[nodiscard]] QString attributes(int offset, int* start, int* end) const override;

protected:
    [[nodiscard]] QString readable() const override;
};

} // namespace tarnwick
