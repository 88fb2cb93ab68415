// How a plain text fits a width: laid out as the text views lay it out (with the faces that
// stand in for characters the font lacks, Chinese in a Latin font), it gives the width of its
// widest line whole, the least width worth giving it and the height of its lines at a width.
// The wrapping text views and the breaking label measure with it and draw what it laid out, so
// what they ask of a layout is what they show.
#pragma once

#include <QString>
#include <QTextOption>

#include <memory>

class QFont;
class QTextDocument;

namespace tarnwick {

// Where a line of text may break.
enum class LineBreaks {
    // Between words, and inside a word only where that word alone is wider than a line.
    betweenWords,
    // Only at spaces, and inside a word only where that word alone is wider than a line. The
    // text to lay out holds a word joiner wherever a line could otherwise break (see
    // `TextFit::joined`).
    atSpaces,
    // Between any two characters: a fingerprint, a key or a file name is one long word.
    anywhere,
};

class TextFit final {
public:
    TextFit();
    ~TextFit();
    TextFit(const TextFit&) = delete;
    TextFit& operator=(const TextFit&) = delete;

    // A few characters of the font: a longer word breaks rather than holds a view wider.
    static constexpr int kLeastCharacters = 8;

    // The wrap mode a layout of `breaks` takes.
    [[nodiscard]] static QTextOption::WrapMode wrapMode(LineBreaks breaks);
    // `text` with a word joiner (U+2060) wherever a line could break other than after a space.
    // The joiner draws nothing and no line breaks beside it; unlike a zero width joiner it asks
    // for no joined forms, so two emoji stay two and a fallback face is not pulled into the line.
    [[nodiscard]] static QString joined(const QString& text);
    static constexpr char16_t kJoiner = 0x2060;

    // What is laid out: the text as shown, its font and its options (wrap mode, alignment).
    void set(const QString& shown, const QFont& font, const QTextOption& option);

    // The widest line whole, in whole pixels, with a pixel to spare for the rounding of the
    // layout; 0 for no text.
    [[nodiscard]] int oneLine() const { return m_oneLine; }
    // The least width: the whole text where it is shorter than a few characters, else those.
    [[nodiscard]] int leastWidth() const;
    // The height of the lines at `width`; one line of the font for no text.
    [[nodiscard]] int heightAt(int width) const;
    // The text laid out at `width`, to draw.
    [[nodiscard]] QTextDocument& laidOutAt(int width) const;

private:
    std::unique_ptr<QTextDocument> m_document;
    int m_oneLine = 0;
    int m_lineHeight = 0;
    int m_leastCharacters = 0; // The width of kLeastCharacters average characters.
};

} // namespace tarnwick
