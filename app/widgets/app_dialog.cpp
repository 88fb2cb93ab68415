#include "widgets/app_dialog.h"

#include "l10n/localization.h"
#include "widgets/app_action_bar.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_sheet.h"
#include "widgets/dialog_surface.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/into_view.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kCloseIcon {0xE1B2};
constexpr int kEdge = 24;

// One line cut with an ellipsis, the whole title in its tooltip: titles built from names (a
// server's, a file's) can be longer than any bar.
QLabel* titleLabel(const QString& title, QWidget* parent)
{
    QLabel* label = kitElidedLabel(title, kitMediumTitleFont(), InkRole::text, parent);
    label->setObjectName(QStringLiteral("dialog.title"));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// A scrolling body that asks for the height its content needs at its width (a plain scroll area
// asks for at most 24 lines), so that a dialog shows its whole form wherever the window allows.
class BodyScroll final : public QScrollArea {
public:
    explicit BodyScroll(QWidget* parent)
        : QScrollArea(parent)
    {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return content + QSize(2 * frameWidth(), 2 * frameWidth());
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        if (!widget())
            return 0;
        const int inner = width - 2 * frameWidth();
        const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(inner)
                                                         : widget()->sizeHint().height();
        return height + 2 * frameWidth();
    }
};

} // namespace

SheetActionSplit splitSheetActions(const QList<AppButton*>& actions)
{
    SheetActionSplit split;
    split.footer = actions;
    if (!split.footer.isEmpty() && split.footer.first()->kind() == AppButton::Kind::text)
        split.left = split.footer.takeFirst();
    if (!split.footer.isEmpty() && split.footer.last()->kind() == AppButton::Kind::filled)
        split.right = split.footer.takeLast();
    return split;
}

void applySheetBarLook(QWidget* bar)
{
    for (AppButton* button : bar->findChildren<AppButton*>()) {
        button->setControlFill(false);
        button->setSheetBar(true);
    }
}

AppDialog::AppDialog(QWidget* context, const QString& title, QWidget* body, Options options)
    : ModalRoute(context)
    , m_title(title)
    , m_body(body)
    , m_options(std::move(options))
{
    setAccessibleName(title);
    m_body->setParent(this);
    for (AppButton* b : m_options.actions)
        b->setParent(this);
    if (m_options.leading)
        m_options.leading->setParent(this);
    // A form that grows or shrinks while open (an error line, a row shown in place of another)
    // gets a dialog of its new size.
    m_body->installEventFilter(this);
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_body && event->type() == QEvent::LayoutRequest)
        scheduleRefit();
    return ModalRoute::eventFilter(watched, event);
}

void AppDialog::scheduleRefit()
{
    if (m_refitPending)
        return;
    m_refitPending = true;
    // After the body's own layout has taken the change.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refitPending = false;
            refit();
        },
        Qt::QueuedConnection);
}

void AppDialog::refit()
{
    const QList<QPointer<QWidget>> asked = std::exchange(m_keepInView, {});
    if (!m_built || !isVisible())
        return;
    // A line just shown deep in the form gives the body its new size before the dialog
    // measures it, not at the layout requests still on their way up.
    for (const QPointer<QWidget>& w : asked)
        if (w && m_body->isAncestorOf(w))
            settleLayoutsUpTo(w, m_body);
    // The layouts between the body and the frame keep the heights they measured: the scroll
    // area does not pass the body's change on to them. The body's own layout has taken the
    // change already; invalidating it would post the body another layout request, and so
    // another refit, on every turn of the event loop while it is open.
    for (QWidget* w = m_body; w && w != this; w = w->parentWidget()) {
        w->updateGeometry();
        if (QLayout* layout = w->layout(); layout && w != m_body)
            layout->invalidate();
    }
    placeContent(rect());
    if (QWidget* first = topmostShown(asked, m_body))
        scrollIntoView(first, this);
}

void AppDialog::keepInView(QWidget* child)
{
    m_keepInView.append(child);
    scheduleRefit();
}

void AppDialog::releasePieces()
{
    m_body->setParent(this);
    m_body->hide();
    for (AppButton* b : m_options.actions) {
        b->setParent(this);
        b->hide();
    }
    if (m_options.leading) {
        m_options.leading->setParent(this);
        m_options.leading->hide();
    }
    delete m_frame;
    m_frame = nullptr;
    m_surface = nullptr;
    m_sheet = nullptr;
    m_barLeft = nullptr;
    m_barRight = nullptr;
}

QWidget* AppDialog::bodyView(QWidget* parent, QMargins padding)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(padding);
    layout->addWidget(m_body);
    if (m_sheetForm)
        layout->addStretch(1);
    m_body->show();
    if (!m_options.scrollable) {
        holder->setParent(parent);
        return holder;
    }
    auto* scroll = new BodyScroll(parent);
    m_scroll = scroll;
    // Tab reaches it (its keys scroll the body): it goes by the dialog's title.
    scroll->setAccessibleName(m_title);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A form never scrolls sideways; its rows wrap or cut instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    holder->setAutoFillBackground(false);
    scroll->setWidget(holder);
    return scroll;
}

void AppDialog::build(bool sheetForm)
{
    releasePieces();
    m_built = true;
    m_sheetForm = sheetForm;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(content);
    bar->setFixedHeight(52);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setSpacing(8);
    auto makeClose = [this](QWidget* parent) {
        auto* close = new AppIconButton(
            kCloseIcon, 16, [] { return tx(u"Close", u"关闭"); }, parent);
        close->setObjectName(QStringLiteral("dialog.close"));
        connect(close, &QAbstractButton::clicked, this, &AppDialog::reject);
        return close;
    };

    QList<AppButton*> footerActions = m_options.actions;
    if (!sheetForm) {
        barRow->setContentsMargins(24, 0, 12, 0);
        barRow->addWidget(titleLabel(m_title, bar), 1);
        m_closeButton = makeClose(bar);
        barRow->addWidget(m_closeButton);
    } else {
        const SheetActionSplit split = splitSheetActions(m_options.actions);
        footerActions = split.footer;
        m_barLeft = split.left;
        m_barRight = split.right;
        barRow->setContentsMargins(4, 0, 4, 0);
        // Equal side columns keep the title centred between the parts.
        auto* leftBox = new QWidget(bar);
        auto* leftRow = new QHBoxLayout(leftBox);
        leftRow->setContentsMargins(0, 0, 0, 0);
        auto* rightBox = new QWidget(bar);
        auto* rightRow = new QHBoxLayout(rightBox);
        rightRow->setContentsMargins(0, 0, 0, 0);
        if (m_barLeft) {
            leftRow->addWidget(m_barLeft);
            m_barLeft->show();
        }
        leftRow->addStretch(1);
        rightRow->addStretch(1);
        if (m_barRight) {
            rightRow->addWidget(m_barRight);
            m_barRight->show();
            m_closeButton = nullptr;
        } else {
            m_closeButton = makeClose(rightBox);
            rightRow->addWidget(m_closeButton);
        }
        applySheetBarLook(bar);
        const int side = std::max({leftBox->sizeHint().width(), rightBox->sizeHint().width(), 30});
        leftBox->setFixedWidth(side);
        rightBox->setFixedWidth(side);
        auto* title = titleLabel(m_title, bar);
        title->setAlignment(Qt::AlignCenter);
        barRow->addWidget(leftBox);
        barRow->addWidget(title, 1);
        barRow->addWidget(rightBox);
    }
    column->addWidget(bar);
    column->addWidget(new Divider(Qt::Horizontal, content, Divider::Tone::raised));
    const QMargins padding = sheetForm ? QMargins(16, 16, 16, 24) : QMargins(24, 20, 24, 24);
    column->addWidget(bodyView(content, padding), sheetForm ? 1 : 0);
    m_footer = nullptr;
    if (!footerActions.isEmpty() || m_options.leading) {
        column->addWidget(new Divider(Qt::Horizontal, content, Divider::Tone::raised));
        for (AppButton* b : footerActions)
            b->show();
        if (m_options.leading)
            m_options.leading->show();
        auto* footer
            = new AppActionBar(footerActions, m_options.leading, sheetForm ? 16 : 24, content);
        footer->setObjectName(QStringLiteral("dialog.footer"));
        m_footer = footer;
        column->addWidget(footer);
    }
    if (sheetForm) {
        m_sheet = new AppSheet(content, false, this);
        connect(m_sheet, &AppSheet::dismissRequested, this, &AppDialog::reject);
        m_frame = m_sheet;
    } else {
        m_surface = new DialogSurface(this);
        auto* wrap = new QVBoxLayout(m_surface);
        wrap->setContentsMargins(0, 0, 0, 0);
        content->setParent(m_surface);
        wrap->addWidget(content);
        m_frame = m_surface;
    }
    m_frame->show();
}

void AppDialog::done(int result)
{
    if (!m_sheet || !isVisible()) {
        ModalRoute::done(result);
        return;
    }
    if (m_closing)
        return;
    m_closing = true;
    QPointer<AppDialog> self(this);
    m_sheet->slideOut([self, result] {
        if (!self)
            return;
        self->m_closing = false;
        self->ModalRoute::done(result);
    });
}

void AppDialog::placeContent(const QRect& area)
{
    const bool sheetForm = area.width() < kSheetBelowWidth;
    const bool first = !m_built;
    if (first || sheetForm != m_sheetForm)
        build(sheetForm);
    if (m_sheet) {
        m_sheet->setArea(area);
        if (first && isVisible())
            m_sheet->slideIn();
        return;
    }
    const int boxWidth = std::min(m_options.width + 48, area.width() - 2 * kEdge);
    int boxHeight = m_surface->heightForWidth(boxWidth);
    if (boxHeight < 0)
        boxHeight = m_surface->sizeHint().height();
    boxHeight = std::min(boxHeight, area.height() - 2 * kEdge);
    m_surface->setGeometry(
        area.center().x() - boxWidth / 2, area.center().y() - boxHeight / 2, boxWidth, boxHeight);
}

QWidget* AppDialog::defaultFocus() const
{
    QList<QWidget*> candidates {m_body};
    candidates += m_body->findChildren<QWidget*>();
    // A control the body keeps hidden (a field of another step) is passed over: it cannot take
    // the keyboard, and the route would fall back to the frame's first control, Close.
    for (QWidget* w : std::as_const(candidates)) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->focusProxy()
            && w->isVisibleTo(m_body))
            return w;
    }
    return nullptr;
}

QWidget* AppDialog::contentFocus() const
{
    QWidget* found = nullptr;
    for (QWidget* w : tabChain())
        if (auto* button = qobject_cast<AppButton*>(w);
            button && button->kind() == AppButton::Kind::filled)
            found = button;
    return found;
}

QRect AppDialog::boxRect() const
{
    return m_frame ? m_frame->geometry() : QRect();
}

} // namespace tarnwick
