/*
 * Runs the dialog in which the user browses or searches the station and ticks what to upload.
 * stationPickerView turns a folder and a query into rows without touching a widget, while
 * showStationPicker keeps the folder, query and choice in one shared State. Clicks on crumbs and
 * rows and edits of the search text change that State, then call its redraw, which builds the
 * crumbs and rows anew and updates the confirm button. The ticked items live in Chosen, not in the
 * check marks, so they outlast each rebuild and a move to another folder. The coroutine waits for
 * the dialog to close, then returns the choice.
 */
#include "cloud/station_picker.h"

#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"
#include "widgets/check_line.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace tarnwick {

namespace {

constexpr int kRowHeight = 32;
constexpr AppIcon kFileIcon {0xE0C0};

QString whereText(const QString& folder)
{
    return FolderPath::segments(folder).join(QStringLiteral(" / "));
}

// The chosen items in the order they were first chosen.
struct Chosen {
    std::vector<StationItem> items;

    // Items are matched by key because each redraw makes new StationItem objects; the key ties a
    // fresh row to an earlier choice.
    [[nodiscard]] bool has(const QString& key) const
    {
        return std::any_of(
            items.begin(), items.end(), [&](const StationItem& i) { return i.key() == key; });
    }
    // Removes the item when its key is present and appends it otherwise, so no key occurs twice.
    // An item taken out and chosen again goes to the end: A, B, then A twice leaves B, A, and the
    // picker returns them in that order.
    void toggle(const StationItem& item)
    {
        const QString key = item.key();
        const auto at = std::find_if(
            items.begin(), items.end(), [&](const StationItem& i) { return i.key() == key; });
        if (at != items.end())
            items.erase(at);
        else
            items.push_back(item);
    }
};

// A row's check mark: a focusable button around the kit's check box.
class PickCheck final : public CheckLine {
public:
    // The mark gets its state once, here: a toggle rebuilds the whole list, so nothing updates an
    // existing mark. The button has no text of its own, hence the item's name in the accessible
    // name.
    PickCheck(bool checked, bool enabled, const QString& name, QWidget* parent)
        : CheckLine(parent)
    {
        setChecked(checked);
        setEnabled(enabled);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(24, 24);
        setAccessibleName(tx(u"Choose ", u"选择 ") + name);
        auto* box = new AppCheckbox(checked, this);
        // Lets mouse events through to this button, whose clicked signal the picker listens to;
        // otherwise the inner box would receive the press.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->move(4, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The inner box paints itself as a child, so all that is left to draw here is the focus
        // ring.
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kitPalette().accent(), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// One folder or file: the check mark, the icon, the name (and a hit's folder), the detail.
// Clicking the rest of the row (or Enter/Space on it) opens a folder or toggles a file.
class PickRow final : public QAbstractButton {
public:
    // Keeps a copy of the row, since the view it comes from is a local of redraw and is gone when
    // the first paint comes.
    PickRow(const StationPickerView::Row& row, QString detail, QWidget* parent)
        : QAbstractButton(parent)
        , m_row(row)
        , m_detail(std::move(detail))
    {
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(kRowHeight);
        setText(row.item.name());
        // Reads m_detail, not the parameter, which was moved from in the initializer list.
        setAccessibleName(row.item.name() + QStringLiteral(", ") + m_detail);
    }

    [[nodiscard]] const StationItem& item() const { return m_row.item; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hasFocus() || underMouse()) {
            painter.setPen(hasFocus() ? QPen(p.accent(), 1) : Qt::NoPen);
            painter.setBrush(p.field());
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        // The check mark spans 4 to 28 and 8 pixels of gap follow. The icon then takes 36 to 52
        // and the name starts at 60. In a row 480 wide whose detail text measures 60, detailWidth
        // is 68, right is 404 and the name may use 404 - 60 - 8 = 336 pixels.
        int x = 36; // After the check mark.
        AppIcons::paint(painter, QRectF(x, (height() - 16) / 2.0, 16, 16),
            m_row.item.isFolder() ? AppIcons::folderOpen : kFileIcon, p.textSecondary());
        x += 24;
        const QFont mono = kitMonoFont(12);
        const int detailWidth = QFontMetrics(mono).horizontalAdvance(m_detail) + 8;
        const int right = width() - detailWidth - 8;
        painter.setFont(mono);
        painter.setPen(p.textMuted());
        painter.drawText(
            QRect(right, 0, detailWidth, height()), Qt::AlignVCenter | Qt::AlignRight, m_detail);
        const QFontMetrics fm(font());
        QString name = m_row.item.name();
        // Never below zero, so a very narrow row gives the name an empty rectangle instead of a
        // negative width.
        const int nameSpace = std::max(0, right - x - 8);
        painter.setFont(font());
        painter.setPen(m_row.choosable ? p.text() : p.textMuted());
        const QString shown = fm.elidedText(name, Qt::ElideRight, nameSpace);
        painter.drawText(QRect(x, 0, nameSpace, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        // The folder of a hit starts after the name as actually drawn and gets the space left
        // before the detail, so a long name squeezes it down to nothing first.
        if (!m_row.where.isEmpty()) {
            const int after = x + fm.horizontalAdvance(shown) + 8;
            QFont small = kitSmallBodyFont();
            painter.setFont(small);
            painter.setPen(p.textMuted());
            const int room = std::max(0, right - after - 8);
            painter.drawText(QRect(after, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(small).elidedText(m_row.where, Qt::ElideRight, room));
        }
    }

private:
    StationPickerView::Row m_row;
    QString m_detail;
};

} // namespace

// Builds the rows from the station's present state on each call and keeps nothing between calls.
// Items that are not reachable are still listed, but marked as not choosable.
StationPickerView stationPickerView(
    FileStation& station, const QString& folder, const QString& query)
{
    StationPickerView view;
    // A query of nothing but spaces counts as no search; any other is handed to the search
    // untrimmed.
    view.searching = !query.trimmed().isEmpty();
    if (view.searching) {
        // The search takes no folder, so hits come from the whole station, and `where` tells files
        // of the same name apart. No folder row appears in this mode.
        for (const StationFile& f : station.search(query)) {
            auto item = StationItem::ofFile(f);
            view.rows.push_back({item, station.reachable(item), whereText(f.folder)});
        }
        view.emptyText = tx(u"No matching files", u"没有匹配的文件");
        return view;
    }
    for (const QString& child : station.folders().childrenOf(folder)) {
        auto item = StationItem::ofFolder(child);
        view.rows.push_back({item, station.reachable(item), {}});
    }
    for (const StationFile& f : station.inFolder(folder)) {
        auto item = StationItem::ofFile(f);
        view.rows.push_back({item, station.reachable(item), {}});
    }
    // An empty list has two causes without a search: one folder without content in a station that
    // holds something, or a station with neither files nor folders. Each gets its own text.
    if (!station.files().empty() || !station.folders().folders().isEmpty())
        view.emptyText = tx(u"This folder is empty", u"这个文件夹是空的");
    else
        view.emptyText = tx(u"The file station is empty", u"文件站里还没有文件");
    return view;
}

// Builds the dialog, opens it and suspends until it closes. `destination` is display text for the
// footer and title tip; it has no influence on what can be chosen. Without a context there is no
// dialog, and the result is the same as for a cancel.
QCoro::Task<std::optional<std::vector<StationItem>>> showStationPicker(
    QWidget* context, QString destination, FileStation& station)
{
    if (!context)
        co_return std::nullopt;
    // The slots below run while this coroutine is suspended, so redraw tests this guard before it
    // uses the station.
    QPointer<FileStation> stationGuard(&station);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* search = new AppTextField(
        QStringLiteral("station.pick.search"), tx(u"Search file names", u"搜索文件名"));
    search->edit()->setAccessibleName(tx(u"Search file names", u"搜索文件名"));
    layout->addWidget(search);

    auto* crumbScroll = new QScrollArea;
    crumbScroll->setFrameShape(QFrame::NoFrame);
    crumbScroll->setWidgetResizable(true);
    crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setFixedHeight(28);
    layout->addWidget(crumbScroll);

    auto* listScroll = new QScrollArea;
    listScroll->setObjectName(QStringLiteral("station.pick.list"));
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setWidgetResizable(true);
    listScroll->setFixedHeight(280);
    layout->addWidget(listScroll);

    auto* footer
        = static_cast<QLabel*>(kitLabel(QString(), kitSmallBodyFont(), InkRole::textSecondary));
    footer->setObjectName(QStringLiteral("station.pick.destination"));
    const QString footerText = tx(u"Upload to ", u"上传到 ") + destination;
    footer->setToolTip(footerText);
    footer->setAccessibleName(footerText);
    // Shortened to 480 of the dialog's 520 pixels; the full text stays available in the tooltip
    // and the accessible name.
    footer->setText(QFontMetrics(footer->font()).elidedText(footerText, Qt::ElideRight, 480));
    layout->addWidget(footer);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("station.pick.cancel"));
    auto* confirm = new AppButton(AppButton::Kind::filled, QString());
    confirm->setObjectName(QStringLiteral("station.pick.confirm"));
    AppDialog::Options frame;
    frame.actions = {cancel, confirm};
    frame.width = 520;
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Pick from the file station", u"从文件站选"), body, frame);
    dialog->setInitialFocus(search->edit());

    struct State {
        QString folder;
        QString query;
        Chosen chosen;
        std::function<void()> redraw;
    };
    auto state = std::make_shared<State>();
    // The redraw function is stored inside State, so a strong pointer captured in it would make
    // State own itself and never be freed. The slots therefore hold the weak pointer too, and the
    // coroutine's `state` is the one lasting owner.
    std::weak_ptr<State> weak = state;
    state->redraw = [weak, stationGuard, crumbScroll, listScroll, confirm] {
        auto s = weak.lock();
        if (!s || !stationGuard)
            return;
        FileStation& station = *stationGuard;
        const AppPalette& p = kitPalette();
        const StationPickerView view = stationPickerView(station, s->folder, s->query);

        // Search hits are not tied to the current folder, so the crumbs are hidden meanwhile. The
        // folder itself is kept, and clearing the query returns to it.
        crumbScroll->setVisible(!view.searching);
        auto* crumbs = new QWidget;
        auto* crumbRow = new QHBoxLayout(crumbs);
        crumbRow->setContentsMargins(0, 0, 0, 0);
        crumbRow->setSpacing(4);
        // The empty path stands for the top of the station and comes first, which gives a way back
        // up from any depth.
        QStringList paths {QString()};
        paths += FolderPath::withAncestors(s->folder);
        for (const QString& path : paths) {
            if (!path.isEmpty()) {
                auto* chevron = new QLabel(QStringLiteral("›"));
                chevron->setStyleSheet(QStringLiteral("color: %1").arg(p.textMuted().name()));
                crumbRow->addWidget(chevron);
            }
            const QString label
                = path.isEmpty() ? tx(u"File station", u"文件站") : FolderPath::name(path);
            auto* crumb = new AppButton(AppButton::Kind::text, label);
            crumb->setObjectName(QStringLiteral("station.pick.crumb-") + path);
            crumb->setAccessibleName(label);
            const bool here = path == s->folder;
            crumb->setEnabled(!here);
            if (here) {
                QFont bold = crumb->font();
                bold.setWeight(QFont::DemiBold);
                crumb->setFont(bold);
            }
            // With `crumbs` as the context object the connection ends with this line of crumbs.
            // The path is captured by value because the loop variable does not outlive redraw.
            QObject::connect(crumb, &QAbstractButton::clicked, crumbs, [weak, path] {
                if (auto s = weak.lock()) {
                    s->folder = path;
                    s->redraw();
                }
            });
            crumbRow->addWidget(crumb);
        }
        crumbRow->addStretch();
        // The old line may hold the crumb that was just clicked: it goes after the click.
        if (QWidget* oldCrumbs = crumbScroll->takeWidget())
            oldCrumbs->deleteLater();
        crumbScroll->setWidget(crumbs);

        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        if (view.rows.empty()) {
            auto* empty = kitLabel(view.emptyText, kitSmallBodyFont(), InkRole::textMuted);
            empty->setObjectName(QStringLiteral("station.pick.empty"));
            static_cast<QLabel*>(empty)->setAlignment(Qt::AlignCenter);
            rows->addWidget(empty, 1);
        }
        for (const auto& r : view.rows) {
            const QString key = r.item.key();
            // `folder` is read for folders and `file` for files, so the kind has to be tested
            // before either is dereferenced.
            const int inside = r.item.isFolder() ? station.countIn(*r.item.folder) : 0;
            const QString detail = r.item.isFolder()
                ? QString::number(inside) + txPlural(inside, u" item", u" items", u" 项")
                : formatBytes(r.item.file->size);
            auto* row = new PickRow(r, detail, list);
            row->setObjectName(QStringLiteral("station.pick.row-") + key);
            // The mark is a child of the row and a button itself, so a click on it ticks the item
            // and does not also open the folder underneath. It sits at y = (32 - 24) / 2 = 4.
            auto* check = new PickCheck(s->chosen.has(key), r.choosable, r.item.name(), row);
            check->setObjectName(QStringLiteral("station.pick.check-") + key);
            check->move(4, (kRowHeight - 24) / 2);
            // Copied for the slots below, which run long after `view` and its rows are gone.
            const StationItem item = r.item;
            const bool choosable = r.choosable;
            auto toggle = [weak, item, choosable] {
                auto s = weak.lock();
                // The disabled check mark already stops its own clicks, but a file's row calls
                // this as well and stays enabled, so the test is needed for that path.
                if (!s || !choosable)
                    return;
                s->chosen.toggle(item);
                s->redraw();
            };
            QObject::connect(check, &QAbstractButton::clicked, list, toggle);
            if (item.isFolder()) {
                // Opening a folder leaves the choice alone. The query needs no reset, since folder
                // rows are listed only when there is no search.
                QObject::connect(row, &QAbstractButton::clicked, list, [weak, item] {
                    if (auto s = weak.lock()) {
                        s->folder = *item.folder;
                        s->redraw();
                    }
                });
            } else {
                QObject::connect(row, &QAbstractButton::clicked, list, toggle);
            }
            rows->addWidget(row);
        }
        if (!view.rows.empty())
            rows->addStretch();
        // Keep the keyboard focus on the row it was on when the list is made again.
        QString focusedName;
        // Row and check names are built from the item key, so the same control in the new list
        // carries the old one's name. It has to be read before the old list is taken out. When
        // that item is no longer listed, nothing is focused here.
        if (QWidget* old = listScroll->widget())
            if (QWidget* f = old->focusWidget(); f && old->isAncestorOf(f))
                focusedName = f->objectName();
        QWidget* old = listScroll->takeWidget();
        listScroll->setWidget(list);
        if (!focusedName.isEmpty())
            if (auto* again = list->findChild<QWidget*>(focusedName))
                again->setFocus();
        // Deleted later because a row or check in the old list may be the sender of the click that
        // led here.
        if (old)
            old->deleteLater();

        // Counts the whole choice, including items of other folders or outside the current hits,
        // as all of them will be returned.
        const int n = static_cast<int>(s->chosen.items.size());
        confirm->setText(tx(u"Upload ", u"上传 ") + QString::number(n)
            + txPlural(n, u" item", u" items", u" 项"));
        confirm->setEnabled(n > 0);
    };
    QObject::connect(search->edit(), &QLineEdit::textChanged, dialog, [weak](const QString& text) {
        if (auto s = weak.lock()) {
            s->query = text;
            s->redraw();
        }
    });
    state->redraw();

    auto result = std::make_shared<std::vector<StationItem>>();
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    // Copies the choice before accepting, because accepting ends the wait below and the coroutine
    // then reads `result`. The emptiness test repeats the rule of the disabled button.
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, [dialog, weak, result] {
        auto s = weak.lock();
        if (!dialog || !s || s->chosen.items.empty())
            return;
        *result = s->chosen.items;
        dialog->accept();
    });
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // The dialog may have been destroyed while the coroutine slept, which the QPointer shows.
    // Otherwise it lives until the event loop deletes it, past the end of this function; its slots
    // then fail to lock State and do nothing.
    if (dialog)
        dialog->deleteLater();
    state->redraw = nullptr;
    // Whatever ended the dialog other than the confirm button gives no value, even if items were
    // ticked.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

} // namespace tarnwick
