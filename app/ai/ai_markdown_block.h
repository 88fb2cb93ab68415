// A Markdown answer drawn as a block sized to its content, for use inside a list: the text in
// the program's look, each code block as an AiCodeBlock with its language, copy button and,
// where the owner allows it per block, the owner's action button. Links are inert and nothing
// is ever loaded (raw HTML shows as text; an image is a link that does nothing).
//
// Answers grow while they stream: `appendMarkdown` adds text at the end. Blocks that can no
// longer change (ended by a blank line or a closing fence) are parsed once and kept; only the
// open block at the end is parsed again, at most once per frame. Runs of prose share a view up
// to a bounded size, so a long answer is a few views rather than one per paragraph.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace tarnwick {

class AiCodeBlock;
struct MarkdownBlock;

class AiMarkdownBlock final : public QWidget {
    Q_OBJECT

public:
    using Fill = std::function<void(const QString& code)>;
    using CanFill = std::function<bool(const QString& code, const QString& language)>;

    explicit AiMarkdownBlock(QWidget* parent = nullptr);

    // Does once per process what the first answer would otherwise pay for on its first token
    // (the parser's set-up, the fonts of text and code): call it when the panel opens.
    static void warmUp();

    // The code-block action, its label (none: "Fill into quick commands") and the test that
    // decides per block whether it is offered (none: every block). Set before the text.
    void setFill(Fill onFill, QString fillLabel = {}, CanFill canFill = {});

    // Shows `text` at once; a text that continues the one shown is appended.
    void setMarkdown(const QString& text);
    void appendMarkdown(QStringView chunk);
    [[nodiscard]] const QString& markdown() const { return m_source; }
    // Draws what is still waiting for the next frame now.
    void flush();
    // Whether text waits for a later frame.
    [[nodiscard]] bool pending() const { return m_dirty; }

    [[nodiscard]] QList<AiCodeBlock*> codeBlocks() const;
    // How many resources the text asked for (and was refused).
    [[nodiscard]] int refusedLoads() const;
    // How many top-level blocks are kept for good (tests of the incremental path).
    [[nodiscard]] int settledPieces() const { return m_settledBlocks; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece {
        QWidget* view = nullptr; // Child.
        bool code = false;
        // A code block's quotes go on into the piece before it, and the one after it.
        bool joinsAbove = false;
        bool joinsBelow = false;
    };

    void schedule();
    void renderPending();
    void scanLines();
    // Replaces the pieces from `first` on with the blocks of `text`, reusing views in place;
    // `settle`: the blocks have ended and are kept.
    void showBlocks(int first, const QString& text, bool settle);
    void showProse(QWidget* view, const QString& html, bool settle);
    // Shows what the prose views from `first` on now hold.
    void commitFrom(size_t first);
    void rebuildAll();
    // Drops every piece and starts the scan over, without drawing.
    void resetPieces();
    [[nodiscard]] QWidget* makePiece(const MarkdownBlock& block);
    [[nodiscard]] QString fillLabel() const;
    [[nodiscard]] bool offered(const QString& code, const QString& language) const;

    QVBoxLayout* m_column;
    std::vector<Piece> m_pieces;
    int m_settledCount = 0; // Pieces kept; the last, when prose, may still take more.
    int m_settledBlocks = 0;
    qsizetype m_settledEnd = 0; // Source offset up to which the pieces are settled.
    QString m_source;
    QString m_style; // The document style sheet of the current pass.

    // The line scanner: where the next unscanned line starts and what it has seen.
    qsizetype m_scanPos = 0;
    std::deque<qsizetype> m_boundaries; // Offsets where a new block starts, not yet settled.
    bool m_inFence = false;
    bool m_fenceInItem = false; // The open fence belongs to a list item.
    QChar m_fenceChar;
    int m_fenceLength = 0;
    bool m_afterBlank = false;
    int m_listIndent = -1; // Where the text of the open list's item starts; -1: no list.

    QStringList m_footnotes; // The text's footnote definitions, as last seen.
    Fill m_onFill;
    QString m_fillLabel;
    CanFill m_canFill;
    QTimer m_frame;
    bool m_dirty = false;
};

} // namespace tarnwick
