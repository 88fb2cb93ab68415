#include "support/fit_check.h"

#include "widgets/elided_label.h"
#include "widgets/kit_accessibility.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>
#include <QTextLayout>
#include <QToolButton>

namespace tarnwick::test {

namespace {

// Layouts place in whole pixels: one pixel of difference is rounding, not a cut.
constexpr int kSlack = 1;
constexpr int kNarrowColumn = 120;

QString shortText(QString text)
{
    text.replace(u'\n', u' ');
    return text.size() > 60 ? text.left(59) + u'…' : text;
}

bool isScrollViewport(const QWidget* widget)
{
    const auto* area
        = widget ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget;
}

// The part of `widget` that its ancestors up to `window` leave visible, in window coordinates.
QRect visibleRect(const QWidget* widget, const QWidget* window)
{
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (const QWidget* w = widget->parentWidget(); w && w != window->parentWidget();
         w = w->parentWidget()) {
        shown &= QRect(w->mapTo(window, QPoint()), w->size());
        if (w == window)
            break;
    }
    return shown;
}

// The text a wrapping label breaks into lines as wide as `width`: false when a line is wider
// (a word or path longer than the label).
bool wrapsWithin(const QLabel* label, int width)
{
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width + kSlack)
            fits = false;
    }
    layout.endLayout();
    return fits;
}

bool isPlainText(const QLabel* label)
{
    return label->textFormat() == Qt::PlainText
        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

std::optional<FitFault> cutLabel(const QLabel* label)
{
    if (label->text().isEmpty())
        return std::nullopt;
    const FitFault fault {FitFault::Kind::cut, fitControlName(label), shortText(label->text())};
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(label)) {
        // It cuts its text itself, on the last of its lines: all of them must show, not the
        // first alone with the others sliced off below.
        if (elided->maxLines() > 1
            && elided->heightForWidth(elided->width()) > elided->height() + kSlack)
            return fault;
        return std::nullopt;
    }
    // Cut by its owner at its start: what it begins with, usually what it is about, is lost.
    if (label->text().startsWith(u'…'))
        return fault;
    if (!label->wordWrap()) {
        const QSize need = label->sizeHint();
        if (need.width() > label->width() + kSlack || need.height() > label->height() + kSlack)
            return fault;
        return std::nullopt;
    }
    const int need = label->heightForWidth(label->width());
    if (need > label->height() + kSlack)
        return fault;
    const int margins = 2 * label->margin() + std::max(label->indent(), 0);
    if (isPlainText(label) && !wrapsWithin(label, label->contentsRect().width() - margins))
        return fault;
    // Read one short line at a time: a column this narrow is a layout that gave the text no room.
    const int lines = need / std::max(1, label->fontMetrics().lineSpacing());
    if (label->width() < kNarrowColumn && lines >= 3)
        return FitFault {FitFault::Kind::squeezed, fault.control, fault.detail};
    return std::nullopt;
}

std::optional<FitFault> tallBox(const QTextEdit* box)
{
    if (!box->isReadOnly() || box->document()->isEmpty())
        return std::nullopt;
    const int text = qCeil(box->document()->size().height());
    if (box->viewport()->height() > 2 * text + kSlack)
        return FitFault {
            FitFault::Kind::tooTall, fitControlName(box), shortText(box->toPlainText())};
    return std::nullopt;
}

std::optional<FitFault> cutButton(const QAbstractButton* button)
{
    // Only the style draws a stock button's text as it stands; the kit's buttons and the
    // controls that paint themselves cut their label with an ellipsis.
    const QMetaObject* kind = button->metaObject();
    const bool stock = kind == &QPushButton::staticMetaObject
        || kind == &QCheckBox::staticMetaObject || kind == &QRadioButton::staticMetaObject
        || kind == &QToolButton::staticMetaObject;
    if (button->text().isEmpty() || !stock)
        return std::nullopt;
    if (button->sizeHint().width() > button->width() + kSlack)
        return FitFault {FitFault::Kind::cut, fitControlName(button), shortText(button->text())};
    return std::nullopt;
}

std::optional<FitFault> cutHint(const QLineEdit* edit)
{
    if (!edit->text().isEmpty() || edit->placeholderText().isEmpty())
        return std::nullopt;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame()
        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
        : 0;
    const QRect area = edit->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                           .marginsRemoved(edit->textMargins());
    // The line edit keeps 2 px of its own on either side.
    const int room = area.width() - 4;
    if (edit->fontMetrics().horizontalAdvance(edit->placeholderText()) > room + kSlack)
        return FitFault {
            FitFault::Kind::hint, fitControlName(edit), shortText(edit->placeholderText())};
    return std::nullopt;
}

bool isControl(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return !label->text().isEmpty();
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QAbstractSlider*>(widget)
        || dynamic_cast<const AccessibleControl*>(widget);
}

// Dialogs lie over the window: what is under them is another layer.
const QWidget* layerOf(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        if (qobject_cast<const ModalRoute*>(w))
            return w;
    return window;
}

} // namespace

QString FitFault::kindName() const
{
    switch (kind) {
    case Kind::cut:
        return QStringLiteral("text cut");
    case Kind::squeezed:
        return QStringLiteral("text squeezed");
    case Kind::tooTall:
        return QStringLiteral("box taller than its text");
    case Kind::hint:
        return QStringLiteral("hint cut");
    case Kind::outside:
        return QStringLiteral("outside its parent");
    case Kind::overlap:
        return QStringLiteral("overlaps");
    }
    return {};
}

QString FitFault::describe() const
{
    return kindName() + QStringLiteral(": ") + control
        + (detail.isEmpty() ? QString() : QStringLiteral(" \"") + detail + u'"');
}

QString fitControlName(const QWidget* widget)
{
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    QString name = QString::fromLatin1(widget->metaObject()->className());
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
            return name + QStringLiteral(" in ") + w->objectName();
    return name;
}

std::vector<FitFault> findFitFaults(
    QWidget* window, const std::function<bool(const QWidget*)>& skip)
{
    std::vector<FitFault> faults;
    std::vector<const QWidget*> shown;
    const auto skipped = [&](const QWidget* widget) {
        for (const QWidget* w = widget; w; w = w->parentWidget()) {
            if (skip && skip(w))
                return true;
            // Tooltips, menus and other windows of their own are checked where they open.
            if (w->isWindow())
                return w != window;
        }
        return false;
    };
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (const QWidget* w : std::as_const(all)) {
        if (!w->isVisible() || skipped(w) || w->size().isEmpty())
            continue;
        shown.push_back(w);
        std::optional<FitFault> fault;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            fault = cutLabel(label);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            fault = cutButton(button);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            fault = cutHint(edit);
        else if (const auto* box = qobject_cast<const QTextEdit*>(w))
            fault = tallBox(box);
        if (fault)
            faults.push_back(*fault);
        const QWidget* parent = w->parentWidget();
        if (w == window || !parent || isScrollViewport(parent))
            continue;
        const QRect room = parent->rect().adjusted(-kSlack, -kSlack, kSlack, kSlack);
        if (!room.contains(w->geometry()))
            faults.push_back({FitFault::Kind::outside, fitControlName(w),
                QStringLiteral("%1,%2 %3x%4 in %5x%6")
                    .arg(w->x())
                    .arg(w->y())
                    .arg(w->width())
                    .arg(w->height())
                    .arg(parent->width())
                    .arg(parent->height())});
    }

    struct Placed {
        const QWidget* widget;
        const QWidget* layer;
        QRect rect;
    };
    std::vector<Placed> controls;
    for (const QWidget* w : shown) {
        if (!isControl(w))
            continue;
        const QRect rect = visibleRect(w, window);
        if (rect.width() > kSlack && rect.height() > kSlack)
            controls.push_back({w, layerOf(w, window), rect});
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Placed& a = controls[i];
            const Placed& b = controls[j];
            if (a.layer != b.layer || a.widget->isAncestorOf(b.widget)
                || b.widget->isAncestorOf(a.widget))
                continue;
            const QRect both = a.rect & b.rect;
            if (both.width() > kSlack && both.height() > kSlack)
                faults.push_back(
                    {FitFault::Kind::overlap, fitControlName(a.widget), fitControlName(b.widget)});
        }
    }
    return faults;
}

} // namespace tarnwick::test
