#include "support/fit_check.h"

#include "support/painted_text.h"
#include "widgets/breaking_label.h"
#include "widgets/elided_label.h"
#include "widgets/kit_accessibility.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QAbstractItemView>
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
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>
#include <QTextLayout>
#include <QToolButton>

#include <map>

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

// The same for a label's rich text, laid out as the label lays it out.
bool richWrapsWithin(const QLabel* label, int width)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    if (label->textFormat() == Qt::MarkdownText)
        document.setMarkdown(label->text());
    else
        document.setHtml(label->text());
    document.setTextWidth(width);
    return document.idealWidth() <= width + kSlack;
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
        // Squeezed to its ellipsis, or to nothing: none of the text is left to read.
        const QString shown = elided->shownText().trimmed();
        if (shown.isEmpty() || shown == u"…")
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
    // A breaking label breaks a word longer than its line where it must.
    const int room = label->contentsRect().width() - margins;
    if (isPlainText(label) ? !dynamic_cast<const BreakingLabel*>(label) && !wrapsWithin(label, room)
                           : !richWrapsWithin(label, room))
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

// Widgets whose text the checks above read from what they hold, or that scroll their text
// themselves: painting them again would say nothing new.
bool readElsewhere(const QWidget* widget)
{
    const QMetaObject* kind = widget->metaObject();
    const bool stockButton = kind == &QPushButton::staticMetaObject
        || kind == &QCheckBox::staticMetaObject || kind == &QRadioButton::staticMetaObject
        || kind == &QToolButton::staticMetaObject;
    if (stockButton || qobject_cast<const QLabel*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QAbstractScrollArea*>(widget)
        || qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A text box's or an item view's viewport scrolls what it paints.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget
        && (qobject_cast<const QAbstractItemView*>(area) || qobject_cast<const QTextEdit*>(area)
            || qobject_cast<const QPlainTextEdit*>(area));
}

// Whether a user can scroll `area` sideways: its bar is on and in sight.
bool barInSight(const QAbstractScrollArea* area)
{
    return area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
        && area->horizontalScrollBar()->isVisible();
}

// A viewport that scrolls sideways shows part of what it paints by design.
bool scrollsSideways(const QWidget* viewport)
{
    const auto* area
        = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->viewport() == viewport && area->horizontalScrollBar()->maximum() > 0
        && barInSight(area);
}

bool elided(const QString& text)
{
    return text.trimmed().endsWith(u'…');
}

// Options of a switch, tabs of a bar: parts a control paints whose label is all a user has.
bool paintsOptions(const QWidget* widget)
{
    const auto* control = dynamic_cast<const AccessibleControl*>(widget);
    if (!control)
        return false;
    for (int i = 0; i < control->accessiblePartCount(); ++i)
        if (control->accessiblePart(i).role == QAccessible::RadioButton)
            return true;
    return false;
}

// The runs of one line drawn by one call come split by script ("发送到服务器" and "…"): joined
// again where one ends where the next begins on the same baseline.
std::vector<PaintedText> joinedRuns(std::vector<PaintedText> runs)
{
    std::vector<PaintedText> lines;
    for (PaintedText& run : runs) {
        if (!lines.empty()) {
            PaintedText& last = lines.back();
            if (qAbs(last.box.bottom() - run.box.bottom()) < 3
                && qAbs(last.box.right() - run.box.left()) < 1.5 && last.clip == run.clip) {
                last.text += run.text;
                last.box = last.box.united(run.box);
                continue;
            }
        }
        lines.push_back(std::move(run));
    }
    return lines;
}

// Text a control paints past its own box or its clip, read from its paint event; a switch
// that elides the label of one of its options loses that option's name, and a text elided with
// no tooltip and no name of its control loses the rest of itself.
std::optional<FitFault> cutPainting(QWidget* widget, const std::vector<PaintedText>& texts)
{
    const qreal slack = 2;
    const bool sideways = scrollsSideways(widget);
    const bool options = paintsOptions(widget);
    for (const PaintedText& run : texts) {
        bool cut
            = !sideways && (run.box.left() < -slack || run.box.right() > widget->width() + slack);
        // A line painted below the box is not seen, or is seen under what stands there.
        cut = cut || run.box.top() >= widget->height() - slack;
        if (!run.clip.isNull())
            cut = cut || run.box.left() < run.clip.left() - slack
                || run.box.right() > run.clip.right() + slack;
        // An option's label, or a text with its whole form nowhere else to read: a control
        // that names itself to assistive technology, or carries a tooltip, tells the rest.
        if (elided(run.text)
            && (options
                || (!dynamic_cast<const AccessibleControl*>(widget)
                    && widget->toolTip().isEmpty())))
            cut = true;
        if (cut)
            return FitFault {
                FitFault::Kind::paintedCut, fitControlName(widget), shortText(run.text)};
    }
    return std::nullopt;
}

// A label elided by its owner at a width other than its own: the whole text, in its tooltip,
// would show more of itself in the room the label has.
std::optional<FitFault> shortElision(const QLabel* label)
{
    if (dynamic_cast<const ElidedLabel*>(label) || label->wordWrap() || !elided(label->text()))
        return std::nullopt;
    const QString whole = label->toolTip();
    if (whole.isEmpty() || whole == label->text())
        return std::nullopt;
    const int room
        = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
    const QString fits = label->fontMetrics().elidedText(whole, Qt::ElideRight, room);
    if (fits.size() > label->text().size() + 1)
        return FitFault {
            FitFault::Kind::shortElision, fitControlName(label), shortText(label->text())};
    return std::nullopt;
}

// A button that its row, scrolled sideways, holds partly or wholly out of sight, or a text
// wider than the view it scrolls in, which no scrolling shows whole.
std::optional<FitFault> scrolledAway(const QWidget* widget)
{
    const auto* control = dynamic_cast<const AccessibleControl*>(widget);
    const auto* label = qobject_cast<const QLabel*>(widget);
    const bool text = label && !label->text().isEmpty();
    if (!text && !qobject_cast<const QAbstractButton*>(widget) && !(control && control->canPress()))
        return std::nullopt;
    for (const QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        if (!scrollsSideways(w))
            continue;
        if (text)
            return widget->width() > w->width() + kSlack
                ? std::optional(FitFault {
                    FitFault::Kind::scrolledAway, fitControlName(widget), shortText(label->text())})
                : std::nullopt;
        // A row of a table wider than the view is never in sight whole; only what fits can be.
        if (widget->width() > w->width())
            return std::nullopt;
        const int left = widget->mapTo(w, QPoint()).x();
        if (left < -kSlack || left + widget->width() > w->width() + kSlack)
            return FitFault {FitFault::Kind::scrolledAway, fitControlName(widget),
                shortText(control ? control->accessibleLabel()
                                  : static_cast<const QAbstractButton*>(widget)->text())};
        return std::nullopt;
    }
    return std::nullopt;
}

// A list: it scrolls up and down and sizes what it holds to its view's width, so what it holds
// is meant to be as wide as the view, a sideways bar or none.
bool isList(const QAbstractScrollArea* area)
{
    const auto* scroll = qobject_cast<const QScrollArea*>(area);
    return scroll && scroll->widget() && scroll->widgetResizable()
        && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

// The least width a layout gives `widget`, as Qt's layouts work it out.
int leastWidth(const QWidget* widget)
{
    if (widget->minimumWidth() > 0)
        return widget->minimumWidth();
    const QSizePolicy::Policy policy = widget->sizePolicy().horizontalPolicy();
    if (policy == QSizePolicy::Ignored)
        return 0;
    const int least = widget->minimumSizeHint().width();
    return policy & QSizePolicy::ShrinkFlag ? least : std::max(least, widget->sizeHint().width());
}

// Where `widget`'s least width would end, in `viewport`'s coordinates.
int leastRight(const QWidget* widget, const QWidget* viewport)
{
    return widget->mapTo(viewport, QPoint()).x() + leastWidth(widget);
}

// What inside `item` holds it wider than the view: the deepest shown control whose least width
// runs past the view's right edge (not inside a view of its own, which scrolls what it holds).
const QWidget* holder(const QWidget* item, const QWidget* viewport)
{
    const QWidget* found = item;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const QObject* child : found->children()) {
            const auto* w = qobject_cast<const QWidget*>(child);
            if (!w || w->isWindow() || !w->isVisible()
                || leastRight(w, viewport) <= viewport->width() + kSlack)
                continue;
            found = w;
            deeper = !qobject_cast<const QAbstractScrollArea*>(w);
            break;
        }
    }
    return found;
}

QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* box = qobject_cast<const QTextEdit*>(widget))
        return box->toPlainText();
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(widget))
        return box->toPlainText();
    if (const auto* control = dynamic_cast<const AccessibleControl*>(widget))
        return control->accessibleLabel();
    return {};
}

// What a scroll area holds wider than its view where a user cannot see the rest: the view does
// not scroll sideways, or it is a list, meant to be as wide as its view, that its bar lets scroll
// sideways only by accident. A row or a code block that scrolls sideways with its bar in sight
// shows its rest that way. Besides the area, each item of a list whose least width runs past the
// view, with what inside it holds it so wide; where the area's bar does not measure what it
// holds (a view that places its items itself), every item running past the view.
std::vector<FitFault> tooWide(const QAbstractScrollArea* area)
{
    std::vector<FitFault> faults;
    if (barInSight(area) && !isList(area))
        return faults;
    const QWidget* viewport = area->viewport();
    const int room = viewport->width();
    const int over = area->horizontalScrollBar()->maximum();
    if (over > kSlack)
        faults.push_back({FitFault::Kind::tooWide, fitControlName(area),
            QStringLiteral("%1 px in %2").arg(room + over).arg(room)});
    const auto* scroll = qobject_cast<const QScrollArea*>(area);
    const QWidget* content = scroll && scroll->widget() ? scroll->widget() : viewport;
    for (const QObject* child : content->children()) {
        const auto* item = qobject_cast<const QWidget*>(child);
        if (!item || item->isWindow() || !item->isVisible() || item->size().isEmpty())
            continue;
        const int left = item->mapTo(viewport, QPoint()).x();
        if (left >= room || left + item->width() <= room + kSlack)
            continue;
        if (over <= kSlack) {
            faults.push_back({FitFault::Kind::tooWide, fitControlName(item),
                QStringLiteral("%1 px at %2 in %3").arg(item->width()).arg(left).arg(room)});
            continue;
        }
        if (leastRight(item, viewport) <= room + kSlack)
            continue;
        const QWidget* cause = holder(item, viewport);
        QString detail = QStringLiteral("at least %1 px at %2 in %3")
                             .arg(leastWidth(cause))
                             .arg(cause->mapTo(viewport, QPoint()).x())
                             .arg(room);
        if (cause != item)
            detail += QStringLiteral(", held by ") + fitControlName(cause);
        if (const QString text = textOf(cause); !text.isEmpty())
            detail += QStringLiteral(": ") + shortText(text);
        faults.push_back({FitFault::Kind::tooWide, fitControlName(item), detail});
    }
    return faults;
}

// The part of a control's name that an elided text of it stands for: a row names itself by
// all its cells, "rootbox, Disk space (any mount)", and "root…" is of the first.
QString elidedPart(const QString& shown, const QString& name)
{
    const QString start = shown.chopped(1);
    const qsizetype at = start.isEmpty() ? -1 : name.indexOf(start);
    if (at < 0)
        return name;
    const qsizetype end = name.indexOf(QStringLiteral(", "), at + start.size());
    return name.mid(at, end < 0 ? -1 : end - at);
}

// What a control shows elided, with the whole text it stands for and whether a tooltip gives
// that text.
struct Shown {
    const QWidget* widget;
    QString text;
    QString whole;
    bool tip;
};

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
    case Kind::paintedCut:
        return QStringLiteral("painted text cut");
    case Kind::shortElision:
        return QStringLiteral("elided short of its room");
    case Kind::alike:
        return QStringLiteral("elides like another");
    case Kind::scrolledAway:
        return QStringLiteral("scrolled out of sight");
    case Kind::tooWide:
        return QStringLiteral("wider than its view");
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
    std::vector<Shown> shownElided;
    // Where a widget that is no control paints its text, in the window's coordinates: a control
    // over it covers what it reads.
    std::map<const QWidget*, QRect> paintedArea;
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
        if (!w->isVisible() || skipped(w))
            continue;
        if (w->size().isEmpty()) {
            // A text given no width at all, in a row that has it: it is gone.
            const auto* label = qobject_cast<const QLabel*>(w);
            if (label && !label->text().isEmpty() && w->width() == 0 && w->height() > 0)
                faults.push_back(
                    {FitFault::Kind::cut, fitControlName(w), shortText(label->text())});
            continue;
        }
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
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (auto shorter = shortElision(label))
                faults.push_back(*shorter);
            const auto* elidedLabel = dynamic_cast<const ElidedLabel*>(label);
            const QString text = elidedLabel ? elidedLabel->shownText() : label->text();
            if (elided(text) && !label->text().isEmpty()) {
                const QString whole = elidedLabel ? label->text() : label->toolTip();
                shownElided.push_back({w, text, whole.isEmpty() ? text : whole,
                    !label->toolTip().isEmpty() && label->toolTip() != text});
            }
        } else if (!readElsewhere(w)) {
            auto* painted = const_cast<QWidget*>(w);
            const std::vector<PaintedText> texts = joinedRuns(paintedTexts(painted));
            if (auto cut = cutPainting(painted, texts))
                faults.push_back(*cut);
            QRectF area;
            for (const PaintedText& run : texts)
                area = area.united(run.box);
            if (!area.isEmpty())
                paintedArea[w] = area.toAlignedRect().translated(w->mapTo(window, QPoint()));
            for (const PaintedText& run : texts) {
                if (!elided(run.text) || !dynamic_cast<const AccessibleControl*>(w))
                    continue;
                shownElided.push_back({w, run.text.trimmed(),
                    elidedPart(run.text.trimmed(), accessibleNameOf(painted)),
                    !w->toolTip().isEmpty()});
            }
        }
        if (auto away = scrolledAway(w))
            faults.push_back(*away);
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w)) {
            std::vector<FitFault> wide = tooWide(area);
            faults.insert(faults.end(), wide.begin(), wide.end());
        }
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

    // Different texts that show as the same elided one, none of them telling its whole text.
    std::map<std::pair<const QWidget*, QString>, std::vector<const Shown*>> byText;
    for (const Shown& item : shownElided)
        if (item.whole != item.text)
            byText[{layerOf(item.widget, window), item.text}].push_back(&item);
    for (const auto& [key, items] : byText) {
        QStringList wholes;
        for (const Shown* item : items)
            if (!wholes.contains(item->whole))
                wholes << item->whole;
        if (wholes.size() < 2)
            continue;
        for (const Shown* item : items)
            if (!item->tip)
                faults.push_back(
                    {FitFault::Kind::alike, fitControlName(item->widget), shortText(item->text)});
    }

    struct Placed {
        const QWidget* widget;
        const QWidget* layer;
        QRect rect;
    };
    std::vector<Placed> controls;
    for (const QWidget* w : shown) {
        QRect rect = visibleRect(w, window);
        if (!isControl(w)) {
            const auto text = paintedArea.find(w);
            if (text == paintedArea.end())
                continue;
            rect &= text->second;
        }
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
