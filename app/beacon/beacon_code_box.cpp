#include "beacon_code_box.h"

#include "widgets/copy_button.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>
#include <QTextDocument>
#include <QTextEdit>

namespace tarnwick {

namespace {

QString withoutTrailingSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

BeaconCodeBox::BeaconCodeBox(const QString& key, QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_view(new QTextEdit(this))
    , m_copy(new CopyButton(m_text, std::nullopt, this))
{
    setObjectName(key);
    m_view->setObjectName(key + QStringLiteral(".text"));
    m_copy->setObjectName(key + QStringLiteral(".copy"));
    m_view->setReadOnly(true);
    m_view->setAcceptRichText(false);
    m_view->setPlainText(withoutTrailingSpace(m_text));
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAutoFillBackground(false);
    m_view->document()->setDocumentMargin(0);
    m_view->setFont(kitMonoFont(12));
    m_view->setFocusPolicy(Qt::ClickFocus);
    m_view->setAccessibleName(m_view->toPlainText());
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(6);
    row->addWidget(m_view, 1, Qt::AlignTop);
    row->addWidget(m_copy, 0, Qt::AlignTop);
    fitHeight();
}

QString BeaconCodeBox::shownText() const
{
    return m_view->toPlainText();
}

void BeaconCodeBox::fitHeight()
{
    m_view->document()->setTextWidth(m_view->viewport()->width());
    const int height = int(std::ceil(m_view->document()->size().height()));
    if (m_view->height() != height)
        m_view->setFixedHeight(std::max(height, 16));
}

void BeaconCodeBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

void BeaconCodeBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = kitPalette();
    p.setPen(QPen(palette.border(), 1));
    p.setBrush(palette.field());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QPalette ink = m_view->palette();
    if (ink.color(QPalette::Text) != palette.text()) {
        ink.setColor(QPalette::Text, palette.text());
        ink.setColor(QPalette::Base, Qt::transparent);
        m_view->setPalette(ink);
    }
}

} // namespace tarnwick
