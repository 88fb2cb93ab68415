#include "ai/ai_code_block.h"

#include "ai/ai_markdown.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/copy_button.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// Characters of the header's texts that a narrow block keeps in sight.
constexpr int kLeastCharacters = 6;

QString withoutTrailingSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QColor codeColor()
{
    return kitPalette().token(ThemeToken::termForeground);
}

} // namespace

AiCodeBlock::AiCodeBlock(const QString& code, const QString& language, Action action,
    const QString& actionLabel, QWidget* parent)
    : QWidget(parent)
    , m_code(withoutTrailingSpace(code))
    , m_shown(m_code)
    , m_language(language)
    , m_action(std::move(action))
    , m_view(new QPlainTextEdit)
    , m_copy(new CopyButton(m_code, codeColor()))
{
    setAccessibleName(m_language.isEmpty() ? QStringLiteral("code") : m_language);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 6, 8);
    column->setSpacing(2);

    m_view->setObjectName(QStringLiteral("markdown.code"));
    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setFont(kitMonoFont(13));
    m_view->document()->setDocumentMargin(0);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_view->setPlainText(m_shown);
    m_view->setAccessibleName(m_view->accessibleName().isEmpty() ? accessibleName() : QString());

    if (m_action) {
        m_languageLabel = new ElidedLabel(m_language);
        m_languageLabel->setToolTip(m_language);
        m_languageLabel->setTextFormat(Qt::PlainText);
        m_languageLabel->setFont(kitFont(12));
        m_languageLabel->setObjectName(QStringLiteral("markdown.language"));
        m_languageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A short language keeps its name whole; a narrow block takes the room from the
        // action's label, which is cut at its end and shown whole in its tooltip.
        m_languageLabel->setMinimumWidth(std::min(m_languageLabel->sizeHint().width(),
            kLeastCharacters * m_languageLabel->fontMetrics().averageCharWidth()));
        m_actionButton = new AppButton(AppButton::Kind::text, actionLabel);
        m_actionButton->setObjectName(QStringLiteral("markdown.fill"));
        m_actionButton->setMinimumBox({0, 24});
        m_actionButton->setToolTip(actionLabel);
        m_actionButton->setMinimumWidth(std::min(m_actionButton->sizeHint().width(),
            2 * m_actionButton->padding()
                + kLeastCharacters * QFontMetrics(kitFont(12, 500)).averageCharWidth()));
        connect(m_actionButton, &QAbstractButton::clicked, this, [this] {
            if (m_action)
                m_action(m_code);
        });
        // Narrower than the three side by side at their least, they stand one under the other.
        constexpr int kGap = 4;
        auto* header = new AdaptiveRow(
            [label = m_languageLabel, button = m_actionButton, copy = m_copy] {
                return label->minimumWidth() + kGap + button->minimumWidth() + kGap
                    + copy->sizeHint().width();
            },
            kGap);
        header->setStackedSpacing(2);
        header->addPart(m_languageLabel, 1);
        header->addPart(m_actionButton);
        header->addPart(m_copy);
        column->addWidget(header);
        column->addWidget(m_view);
    } else {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(m_view, 1);
        row->addWidget(m_copy, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    applyColors();
    fitHeight();
    // A line wider than the view brings the sideways scroll bar, which takes room under the
    // code: the view grows by it, so that the bar never covers the last line.
    connect(
        m_view->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fitHeight(); });
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] {
        applyColors();
        m_copy->button()->setColor(codeColor());
    });
}

QString AiCodeBlock::shownLanguage() const
{
    return m_languageLabel ? m_languageLabel->shownText() : QString();
}

void AiCodeBlock::setCode(const QString& code)
{
    if (code == m_shown)
        return;
    if (code.startsWith(m_shown)) {
        // Streaming: append the new end only, so a long block costs its new text.
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(code.mid(m_shown.size()));
    } else {
        m_view->setPlainText(code);
    }
    m_shown = code;
    m_code = withoutTrailingSpace(code);
    m_copy->setText(m_code);
    fitHeight();
}

void AiCodeBlock::fitHeight()
{
    // Only complete lines count: trailing blank lines are not part of the code.
    const int lines = std::max(1, int(m_code.count(QLatin1Char('\n'))) + 1);
    const QFontMetrics metrics(m_view->font());
    int height = lines * metrics.lineSpacing() + 4;
    if (m_view->horizontalScrollBar()->isVisible()
        || m_view->document()->idealWidth() > m_view->viewport()->width())
        height += m_view->horizontalScrollBar()->sizeHint().height();
    if (m_view->height() != height)
        m_view->setFixedHeight(height);
}

void AiCodeBlock::applyColors()
{
    followPalette(m_view, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::Base, theme.terminal());
        palette.setColor(QPalette::Window, theme.terminal());
        palette.setColor(QPalette::Text, codeColor());
    });
    if (m_languageLabel) {
        followPalette(m_languageLabel, [=](QPalette& dim, const AppPalette& theme) {
            dim.setColor(QPalette::WindowText, theme.textMuted());
        });
    }
}

void AiCodeBlock::setNesting(const QList<bool>& levels)
{
    if (levels == m_nesting)
        return;
    m_nesting = levels;
    int left = 0;
    for (const bool quote : levels)
        left += quote ? kMarkdownQuoteIndent : kMarkdownItemIndent;
    setContentsMargins(left, 0, 0, 0);
    update();
}

QList<int> AiCodeBlock::quoteLefts() const
{
    QList<int> lefts;
    int left = 0;
    for (const bool quote : m_nesting) {
        if (quote)
            lefts << left;
        left += quote ? kMarkdownQuoteIndent : kMarkdownItemIndent;
    }
    return lefts;
}

void AiCodeBlock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The bars of the quotes it stands in, each in its quote's indent, as the quote's text has.
    for (const int left : quoteLefts())
        paintMarkdownQuoteBar(painter, left, 0, height());
    painter.setRenderHint(QPainter::Antialiasing);
    // Framed, so that the box shows where the terminal colour is the panel's own.
    QPainterPath path;
    path.addRoundedRect(QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, kitPalette().terminal());
    painter.strokePath(path, QPen(kitPalette().border(), 1));
}

void AiCodeBlock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

} // namespace tarnwick
