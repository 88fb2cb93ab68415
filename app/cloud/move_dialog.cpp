/*
 * Shows the folder tree as a flat, indented list of checkable rows in a dialog and hands the
 * picked path to the awaiting caller. The pick is a shared optional: no value means nothing is
 * picked, while an empty text means the top level. A row's toggle writes the pick, and one refresh
 * step derives the checked row, the problem text and the confirm button from it. Confirming copies
 * the pick into a result that is read once the dialog has ended; any other ending yields no value.
 */
#include "cloud/move_dialog.h"

#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/enter_key_press.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Also the unit of the list's height, so that the visible area holds whole rows.
constexpr int kRowHeight = 32;

// One folder of the list: indented by its depth, picked by a click, Space, Enter, or the toggle
// of assistive technology; one of the rows is picked at a time, as in a group of radio buttons.
class MoveRow final : public QAbstractButton {
public:
    MoveRow(const QString& path, AppIcon icon, QString label, bool here, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_label(std::move(label))
        , m_here(here)
        , m_depth(FolderPath::depth(path))
    {
        setObjectName(QStringLiteral("cloud.move-") + path);
        setCheckable(true);
        // Exclusion works among buttons with the same parent, so all rows must be created in the
        // same list widget.
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(kRowHeight);
        setText(m_label);
        setProperty("indent", indent());
        // The mark at the right edge is only painted, so assistive technology learns of it through
        // this name.
        setAccessibleName(m_here ? m_label + QStringLiteral(", ") + hereText() : m_label);
    }

    // Depth 0 starts at 8 pixels, depth 2 at 8 + 32 = 40.
    [[nodiscard]] int indent() const { return 8 + 16 * m_depth; }
    [[nodiscard]] static QString hereText() { return tx(u"Currently here", u"当前位置"); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // What is not taken as Enter goes to the base class, which handles Space and the arrow
        // keys.
        if (!pressOnEnterKey(this, event))
            QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.field());
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        if (hasFocus()) {
            painter.setPen(QPen(p.accent(), 1));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel inset keeps the one-pixel outline wholly inside the row instead of
            // cut off at its edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        int x = indent();
        AppIcons::paint(
            painter, QRectF(x, (height() - 16) / 2.0, 16, 16), m_icon, p.textSecondary());
        x += 16 + 8;
        QFont mark = kitSmallBodyFont();
        const int markWidth = m_here ? QFontMetrics(mark).horizontalAdvance(hereText()) + 8 : 0;
        const QFontMetrics fm(font());
        // The label gets what the icon and mark leave: at depth 2, x is 64, so a 300-pixel row
        // without a mark leaves 228. The lower bound of 0 covers a row too narrow for both.
        const QRect labelRect(x, 0, std::max(0, width() - x - markWidth - 8), height());
        painter.setFont(font());
        painter.setPen(p.text());
        painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
            fm.elidedText(m_label, Qt::ElideRight, labelRect.width()));
        if (m_here) {
            painter.setFont(mark);
            painter.setPen(p.textMuted());
            painter.drawText(QRect(width() - markWidth - 8, 0, markWidth, height()),
                Qt::AlignVCenter | Qt::AlignRight, hereText());
        }
    }

private:
    AppIcon m_icon;
    QString m_label;
    bool m_here;
    int m_depth;
};

void addDepthFirst(FolderTree& folders, const QString& parent, QStringList& out)
{
    // A folder comes before its subfolders and they before its next sibling ("a", "a/b", "c"), so
    // indentation alone shows the nesting.
    for (const QString& child : folders.childrenOf(parent)) {
        out.append(child);
        addDepthFirst(folders, child, out);
    }
}

} // namespace

QStringList moveDialogRows(FolderTree& folders)
{
    // The top level is listed even when the tree has no folders, so the result is never empty.
    QStringList rows {QString()};
    addDepthFirst(folders, QString(), rows);
    return rows;
}

QCoro::Task<std::optional<QString>> showMoveDialog(
    QWidget* context, FolderTree& folders, MoveDialogOptions options)
{
    // The caller cannot tell this from a cancelled dialog.
    if (!context)
        co_return std::nullopt;
    const auto problemOf = [problem = options.problem](const QString& path) {
        return problem ? problem(path) : std::nullopt;
    };
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* list = new QWidget;
    auto* rowsLayout = new QVBoxLayout(list);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    std::vector<std::pair<QString, MoveRow*>> rows;
    // The tree is read here, before the wait, so folders changed while the dialog is open do not
    // alter its rows.
    for (const QString& path : moveDialogRows(folders)) {
        const bool top = path.isEmpty();
        auto* row = new MoveRow(path, top ? options.icon : AppIcons::folderOpen,
            top ? tx(u"Top level", u"最上层") : FolderPath::name(path),
            options.current && *options.current == path, list);
        rowsLayout->addWidget(row);
        rows.emplace_back(path, row);
    }
    rowsLayout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("cloud.move.list"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Three rows give 96 pixels; from ten rows on it stays at 320 and the rest scrolls.
    scroll->setFixedHeight(std::min(static_cast<int>(rows.size()), 10) * kRowHeight);
    layout->addWidget(scroll);
    QFont problemFont = kitSmallBodyFont();
    problemFont.setPixelSize(12);
    auto* problemLabel
        = static_cast<QLabel*>(kitLabel(QString(), problemFont, InkRole::dangerText));
    problemLabel->setObjectName(QStringLiteral("cloud.move.problem"));
    problemLabel->setWordWrap(true);
    // Its line is kept while it is hidden: the dialog does not grow when a problem shows.
    QSizePolicy keep = problemLabel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    problemLabel->setSizePolicy(keep);
    // The label has no text while hidden, so the height of one line is set explicitly.
    problemLabel->setMinimumHeight(QFontMetrics(problemFont).height());
    problemLabel->hide();
    layout->addWidget(problemLabel);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("cloud.move.cancel"));
    auto* confirm = new AppButton(
        AppButton::Kind::filled, options.confirmLabel.value_or(tx(u"Move here", u"移到这里")));
    confirm->setObjectName(QStringLiteral("cloud.move.confirm"));
    AppDialog::Options frame;
    frame.actions = {cancel, confirm};
    frame.width = 460;
    const QString title
        = options.title.value_or(tx(u"Move “", u"把“") + options.name + tx(u"” to", u"”移到"));
    QPointer<AppDialog> dialog = new AppDialog(context, title, body, frame);

    // Shared because the refresh step is copied into every row's handler, and all copies must see
    // the same pick.
    auto picked = std::make_shared<std::optional<QString>>();
    // Without a current folder the top level is picked from the start; with one, nothing is picked
    // and confirming stays disabled until the user chooses.
    if (!options.current)
        *picked = QString();
    const std::optional<QString> current = options.current;
    auto refresh = [rows, picked, current, problemOf, problemLabel, confirm] {
        for (const auto& [path, row] : rows)
            row->setChecked(picked->has_value() && **picked == path);
        std::optional<QString> problem;
        if (*picked)
            problem = problemOf(**picked);
        problemLabel->setText(problem.value_or(QString()));
        problemLabel->setVisible(problem.has_value());
        // The current folder's row can be picked, but confirming it would move nothing, so the
        // button stays off.
        confirm->setEnabled(picked->has_value() && *picked != current && !problem);
    };
    // A row checked by any means is the pick: a click, a key, or assistive technology's toggle,
    // which checks the row without a click.
    for (const auto& [path, row] : rows)
        QObject::connect(row, &QAbstractButton::toggled, dialog, [picked, path, refresh](bool on) {
            // Refreshing checks rows itself and so fires this signal again; the comparison ends
            // that loop. The row losing its check arrives with `on` false and must not clear the
            // pick.
            if (on && *picked != path) {
                *picked = path;
                refresh();
            }
        });
    refresh();
    for (const auto& [path, row] : rows)
        if (row->isChecked())
            dialog->setInitialFocus(row);
    if (!options.current)
        dialog->setInitialFocus(rows.front().second);
    // Kept outside the dialog, so it can still be read after the dialog is gone.
    auto result = std::make_shared<QString>();
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, [dialog, picked, result] {
        if (!dialog || !*picked)
            return;
        *result = **picked;
        dialog->accept();
    });
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // The dialog may have been destroyed during the wait, in which case the guarded pointer is
    // null.
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    // An empty text here is a real choice, the top level, and differs from no value.
    co_return *result;
}

} // namespace tarnwick
