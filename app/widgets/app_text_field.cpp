#include "widgets/app_text_field.h"

#include "theme/app_style.h"
#include "widgets/glyph_view.h"
#include "widgets/into_view.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kHeight = 30;
constexpr int kIconSize = 16;
// From the icon to the text.
constexpr int kIconGap = 8;

// The danger outline drawn over the field while it shows an error.
class ErrorRing final : public QWidget {
public:
    explicit ErrorRing(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kitPalette().danger(), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

} // namespace

AppTextField::AppTextField(const QString& key, const QString& hint, QWidget* parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_trailing(new QWidget(m_edit))
    , m_trailingRow(new QHBoxLayout(m_trailing))
    , m_ring(new ErrorRing(m_edit))
    , m_error(static_cast<QLabel*>(kitLabel(QString(), kitFont(11), InkRole::dangerText, this)))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_edit->setObjectName(key);
    m_error->setObjectName(key + QStringLiteral(".error"));
    m_edit->setFixedHeight(kHeight);
    setHint(hint);
    m_edit->setFont(kitFont(12));
    m_edit->installEventFilter(this);
    m_trailingRow->setContentsMargins(0, 0, 0, 0);
    m_trailingRow->setSpacing(0);
    m_trailing->hide();
    m_ring->hide();
    column->addWidget(m_edit);
    // Wrapped at the field's width and as tall as its lines: a cause and what it prevents (system
    // authentication that is not available, say) can take three lines or more in a narrow form.
    m_error->setWordWrap(true);
    m_error->hide();
    markErrorLine(m_error);
    column->addWidget(m_error);
}

QString AppTextField::text() const
{
    return m_edit->text();
}

void AppTextField::addTrailing(QWidget* widget)
{
    widget->setParent(m_trailing);
    m_trailingRow->addWidget(widget);
    m_trailing->show();
    placeInside();
}

void AppTextField::setLeadingIcon(AppIcon icon)
{
    delete m_leading;
    m_leading = new GlyphView(
        icon, kIconSize, [] { return kitPalette().textMuted(); }, m_edit);
    // A picture only: clicks go to the field, and screen readers read the field alone.
    m_leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leading->setAccessibleName(QString());
    m_leading->show();
    placeInside();
}

void AppTextField::placeInside()
{
    const QSize hint = m_trailing->isHidden() ? QSize(0, 0) : m_trailing->sizeHint();
    m_trailing->setGeometry(m_edit->width() - hint.width(), (m_edit->height() - hint.height()) / 2,
        hint.width(), hint.height());
    // The style keeps the text 10 px from either side; the icon takes that place and the text
    // follows it. Buttons at the right end stand in the style's room there.
    int left = 0;
    if (m_leading) {
        m_leading->move(AppStyle::kFieldTextInset, (m_edit->height() - kIconSize) / 2);
        left = kIconSize + kIconGap;
    }
    const int right = std::max(0, hint.width() - AppStyle::kFieldTextInset + 2);
    m_edit->setTextMargins(left, 0, right, 0);
    m_ring->setGeometry(m_edit->rect());
}

void AppTextField::setError(const QString& error)
{
    showErrorLine(m_error, error);
    m_ring->setVisible(!error.isEmpty());
    m_edit->setAccessibleDescription(error);
}

void AppTextField::setHint(const QString& hint)
{
    m_edit->setPlaceholderText(hint);
    // A form row's label names the field better; the hint stands in without one.
    giveAccessibleName(m_edit, hint, NameSource::hint);
}

int AppTextField::hintWidth() const
{
    // The room the line edit keeps around its text: what its style takes for the frame and
    // padding, the text margins, and two pixels on either side.
    constexpr int kProbe = 1000;
    QStyleOptionFrame option;
    option.initFrom(m_edit);
    option.rect = QRect(0, 0, kProbe, m_edit->height());
    option.lineWidth = m_edit->hasFrame()
        ? m_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, m_edit)
        : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents
        = m_edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, m_edit);
    const QMargins margins = m_edit->textMargins();
    return QFontMetrics(m_edit->font()).horizontalAdvance(m_edit->placeholderText())
        + (kProbe - contents.width()) + margins.left() + margins.right() + 2 * 2 + 4;
}

void AppTextField::keepHintWhole(bool keep)
{
    m_keepHint = keep;
    updateGeometry();
}

QSize AppTextField::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    if (m_keepHint)
        size.setWidth(std::max(size.width(), hintWidth()));
    return size;
}

QString AppTextField::error() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

bool AppTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::Resize)
        placeInside();
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
