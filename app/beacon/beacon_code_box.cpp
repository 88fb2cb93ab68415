#include "beacon_code_box.h"

#include "widgets/wrapping_text.h"
#include "widgets/copy_button.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

namespace {

constexpr int kPadLeft = 10;
constexpr int kPadRight = 6;
constexpr int kPadVertical = 8;
constexpr int kSpacing = 6;
constexpr int kTextWidth = 300; // The text's column the box asks for, at most.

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
    , m_view(new WrappingText(
          withoutTrailingSpace(m_text), LineBreaks::atSpaces, kitMonoFont(12), this))
    , m_copy(new CopyButton(m_text, std::nullopt, this))
{
    setObjectName(key);
    m_view->setObjectName(key + QStringLiteral(".text"));
    m_copy->setObjectName(key + QStringLiteral(".copy"));
    m_view->setFocusPolicy(Qt::ClickFocus);
    m_view->setAccessibleName(m_view->text());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Placed by hand rather than by a layout, so that the layouts around the box ask it, not a
    // layout of its own, how high it is at a width.
    place();
}

QString BeaconCodeBox::shownText() const
{
    return m_view->text();
}

int BeaconCodeBox::textHeight(int width) const
{
    // The text's column: the box less its padding, the copy button and the gap before it. The
    // view's own viewport is not asked: it keeps its old width until the view is shown.
    const int column
        = std::max(16, width - kPadLeft - kPadRight - kSpacing - m_copy->sizeHint().width());
    return std::max(m_view->heightForWidth(column), 16);
}

int BeaconCodeBox::heightForWidth(int width) const
{
    return std::max(textHeight(width), m_copy->sizeHint().height()) + 2 * kPadVertical;
}

QSize BeaconCodeBox::sizeHint() const
{
    const int width = kPadLeft + kTextWidth + kSpacing + m_copy->sizeHint().width() + kPadRight;
    return {width, heightForWidth(width)};
}

QSize BeaconCodeBox::minimumSizeHint() const
{
    const int width = kPadLeft + 16 + kSpacing + m_copy->sizeHint().width() + kPadRight;
    return {width, heightForWidth(sizeHint().width())};
}

void BeaconCodeBox::place()
{
    const QSize copy = m_copy->sizeHint();
    const int right = width() - kPadRight;
    m_copy->setGeometry(right - copy.width(), kPadVertical, copy.width(), copy.height());
    const int column = std::max(16, right - copy.width() - kSpacing - kPadLeft);
    m_view->setGeometry(kPadLeft, kPadVertical, column, textHeight(width()));
}

void BeaconCodeBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void BeaconCodeBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = kitPalette();
    p.setPen(QPen(palette.border(), 1));
    p.setBrush(palette.field());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace tarnwick
