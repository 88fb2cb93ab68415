#include "widgets/file_dialog_answer.h"

#include "widgets/route_result.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace tarnwick {
namespace {

// Keeps the size, type and date columns as wide as their heading and what they show while the
// folder is listed, its details come in and the language changes, until the user drags one of
// them: then the widths are theirs. Qt's list rewords its headings without telling its header.
class ColumnsFitContents final : public QObject {
public:
    explicit ColumnsFitContents(QTreeView* list)
        : QObject(list->header())
        , m_list(list)
    {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->window()->installEventFilter(this);
        // A width the user drags is theirs; ours are set while `m_fitting`.
        connect(header, &QHeaderView::sectionResized, this, [this](int column) {
            if (!m_fitting && column > 0 && QGuiApplication::mouseButtons() != Qt::NoButton)
                m_userSized = true;
        });
        QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnsFitContents::fit);
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnsFitContents::fit);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnsFitContents::fit);
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnsFitContents::fit);
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QHeaderView* header = m_list->header();
        if (event->type() == QEvent::LanguageChange && watched == header->window()) {
            header->headerDataChanged(Qt::Horizontal, 0, header->count() - 1);
            fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        if (m_userSized)
            return;
        m_fitting = true;
        for (int column = 1; column < m_list->header()->count(); ++column)
            m_list->resizeColumnToContents(column);
        m_fitting = false;
    }

    QTreeView* m_list; // Not owned; the header's view.
    bool m_userSized = false;
    bool m_fitting = false;
};

// Room for what the picker lists: a size in proportion to the window it opens over (or to the
// screen), and a detail view whose size, type and date columns are as wide as their heading and
// what they show in either language, the name column taking the rest (the user may still drag
// them). A desktop's own dialog has no such widgets and is left as it is.
void giveRoom(QFileDialog* dialog)
{
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list)
        return;
    new ColumnsFitContents(list);

    QWidget* over = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const QScreen* screen = over ? over->screen() : dialog->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize base = over && over->isVisible() ? over->size() : available.size() * 3 / 4;
    const QSize hint = dialog->sizeHint();
    const int width = std::min(
        std::max({hint.width(), std::min(base.width() * 4 / 5, 960), 720}), available.width());
    const int height = std::min(
        std::max({hint.height(), std::min(base.height() * 3 / 4, 640), 440}), available.height());
    dialog->resize(width, height);

    // The places beside the list (the computer, home, the folders of the recent ones) as wide
    // as their names, up to a third of the dialog.
    auto* places = dialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
    auto* split = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    if (!places || !split || split->count() != 2)
        return;
    const int frame = 2 * places->frameWidth()
        + places->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, places);
    const int side = std::min(places->sizeHintForColumn(0) + frame, width / 3);
    split->setSizes({side, std::max(width - side, 1)});
}

} // namespace

QCoro::Task<std::optional<QStringList>> chosenFiles(QFileDialog* dialog)
{
    // Deleted here once answered: a dialog deleted on close would take its selection along.
    QPointer<QFileDialog> guard(dialog);
    giveRoom(dialog);
    dialog->open();
    const int result = co_await RouteResult(dialog);
    if (!guard)
        co_return std::nullopt;
    QStringList files = guard->selectedFiles();
    guard->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files;
}

QCoro::Task<std::optional<QString>> chosenFile(QFileDialog* dialog)
{
    const auto files = co_await chosenFiles(dialog);
    if (!files)
        co_return std::nullopt;
    co_return files->constFirst();
}

} // namespace tarnwick
