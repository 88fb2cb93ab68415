/*
 * Shows one entry of an import plan as a single check line. The constructor builds the children
 * and makes them ignore the mouse, so a click lands on the row itself. A click or key press does
 * not settle the selection: it only emits selectionRequested, and row and box change together once
 * setSelected is called in answer. Name and details are painted by small labels that cut their
 * text to the width they get.
 */
#include "settings/import_row.h"

#include "l10n/localization.h"
#include "settings/server_exchange_dialogs.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_tag.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// A one-line label cut with an ellipsis, showing outside text as plain text.
class ElidedLabel final : public QWidget {
public:
    ElidedLabel(QString text, QFont font, PaletteInk ink, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_ink(ink)
    {
        setFont(font);
        setFixedHeight(QFontMetrics(font).height());
        // The ignored width keeps a long name from widening the row: the label takes what the
        // layout gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is fetched through the member pointer at each paint, so a repaint uses the
        // palette then in force.
        painter.setPen((kitPalette().*m_ink)());
        painter.setFont(font());
        paintElidedText(painter, QRectF(rect()), m_text, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString m_text;
    PaletteInk m_ink;
};

} // namespace

ImportRow::ImportRow(int index, const protocol::ImportEntry& entry, bool selected, QWidget* parent)
    : CheckLine(parent)
    , m_index(index)
    , m_check(new AppCheckbox(selected, this))
{
    setObjectName(QStringLiteral("import-") + QString::number(index));
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    const QString name = QString::fromStdString(entry.name);
    const QString details = importEntryDetails(entry);
    setText(name);
    setAccessibleName(name);
    // The row is read as one check box: its tag is read in its description.
    setAccessibleDescription(
        entry.exists ? details + QStringLiteral(" · ") + tx(u"Already added", u"已存在") : details);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const AppPalette& palette = kitPalette();
    texts->addWidget(new ElidedLabel(name, kitFont(12), &AppPalette::text, this));
    texts->addWidget(
        new ElidedLabel(details, palette.mono().font, &AppPalette::textSecondary, this));
    row->addLayout(texts, 1);
    if (entry.exists)
        row->addWidget(new AppTag(tx(u"Already added", u"已存在"), AppTone::neutral, this), 0,
            Qt::AlignVCenter);
    // Must follow the last child, since findChildren sees only the widgets that exist by now.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A click asks for the opposite selection; the dialog decides and sets it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Qt flips a checkable button before it emits clicked, so isChecked() is already the
        // wanted state and is put back first. On an unselected row, wanted is true, the check
        // returns to false and (index, true) is sent.
        const bool wanted = isChecked();
        setChecked(!wanted);
        emit selectionRequested(m_index, wanted);
    });
}

void ImportRow::setSelected(bool selected)
{
    // Row and box each hold a check of their own, so both are set here to stay equal.
    setChecked(selected);
    m_check->setChecked(selected);
}

QSize ImportRow::sizeHint() const
{
    return {400, layout()->sizeHint().height()};
}

void ImportRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& palette = kitPalette();
    if (underMouse() || isDown())
        painter.fillRect(rect(), palette.hover());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.accent(), 1.5));
        // The 1.5 wide pen reaches 0.75 to either side of its line, so an inset of 1 keeps the
        // ring inside the row.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void ImportRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() sends Enter down the same path as the mouse; Space is left to the base class.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace tarnwick
