// The collapsible reasoning of an answer: a header (spinner or icon, "Thinking…" or "Thought
// for N s", chevron) that opens and closes the reasoning text on a click. It starts closed and
// opens only when the user asks, live or not.
#pragma once

#include "protocol_types.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick {

class GlyphView;
class HoverTap;
class WrappingText;

// "Thinking…" while live; else "Thought", or "Thought for N s" with N = (ms + 500) / 1000, at
// least 1.
[[nodiscard]] QString thinkingLabel(std::optional<uint32_t> millis, bool live);

class AiThinkingBlock final : public QWidget {
    Q_OBJECT

public:
    // `item` is a reasoning item; `live` while its text still arrives in a running turn.
    AiThinkingBlock(const protocol::AiTranscriptItem& item, bool live, QWidget* parent = nullptr);

    // Follows the item; the open state stays.
    void setItem(const protocol::AiTranscriptItem& item, bool live);
    [[nodiscard]] bool isOpen() const { return m_open; }
    void toggle();

    [[nodiscard]] HoverTap* header() const { return m_header; }
    [[nodiscard]] QString label() const;
    [[nodiscard]] WrappingText* textView() const { return m_text; }

private:
    void refresh();

    protocol::AiTranscriptItem m_item;
    bool m_live;
    bool m_open = false;
    HoverTap* m_header; // Child.
    QWidget* m_spinner; // Child of the header.
    GlyphView* m_icon; // Child of the header.
    QLabel* m_label; // Child of the header.
    GlyphView* m_chevronOpen; // Child of the header.
    GlyphView* m_chevronClosed; // Child of the header.
    QWidget* m_body; // Child: the rule and the text.
    WrappingText* m_text; // Child of the body.
};

} // namespace tarnwick
