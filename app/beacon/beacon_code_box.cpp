#include "beacon_code_box.h"

#include "widgets/copy_button.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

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
    , m_label(new QLabel(withoutTrailingSpace(m_text), this))
    , m_copy(new CopyButton(m_text, std::nullopt, this))
{
    setObjectName(key);
    m_label->setObjectName(key + QStringLiteral(".text"));
    m_copy->setObjectName(key + QStringLiteral(".copy"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_label->setFocusPolicy(Qt::ClickFocus);
    m_label->setFont(kitMonoFont(12));
    m_label->setAccessibleName(m_label->text());
    m_label->setMinimumWidth(0);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(6);
    row->addWidget(m_label, 1);
    row->addWidget(m_copy, 0, Qt::AlignTop);
}

void BeaconCodeBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = kitPalette();
    p.setPen(QPen(palette.border(), 1));
    p.setBrush(palette.field());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QPalette ink = m_label->palette();
    if (ink.color(QPalette::WindowText) != palette.text()) {
        ink.setColor(QPalette::WindowText, palette.text());
        m_label->setPalette(ink);
    }
}

} // namespace tarnwick
