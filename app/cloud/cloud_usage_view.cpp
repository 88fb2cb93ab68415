/*
 * Draws the cloud space's usage as a thin bar and as a table of what takes the room, and shows
 * that table in a dialog. The fill level comes from the caller and is not worked out again here;
 * it picks the bar's colour, the ink of the summary and free figures, and whether the note about a
 * full space appears. The details are built once from the record passed in, so a newer record
 * needs a new body, whereas the bar can be updated through setUsage.
 */
#include "cloud/cloud_usage_view.h"

#include "cloud/station_icons.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

double share(int64_t part, int64_t total)
{
    // A missing total must not divide by zero; the bar then shows only its field colour.
    if (total <= 0)
        return 0;
    return std::clamp(double(part) / double(total), 0.0, 1.0);
}

// Total less used less uploading, 0 when that is negative.
int64_t freeSpace(const protocol::CloudUsage& usage)
{
    return std::max<int64_t>(0, usage.total - usage.used - usage.uploading);
}

// The colour of a figure of the usage: the fill's warning colour, or `otherwise`.
InkOf usageInk(CloudFill fill, PaletteInk otherwise)
{
    // The lambda holds copies of both arguments because it runs later, whenever a theme is
    // applied. A normal fill gives no colour of its own, so the member function in otherwise
    // supplies the ink.
    return [fill, otherwise](const AppPalette& theme) {
        return CloudFillColor::text(fill, theme).value_or((theme.*otherwise)());
    };
}

} // namespace

// Fixes the height and creates the hidden child that marks the reserved band. paintEvent looks
// that child up by its object name and uses it unchecked, so the name must stay the same in both
// places.
CloudUsageBar::CloudUsageBar(protocol::CloudUsage usage, CloudFill fill, QWidget* parent)
    : QWidget(parent)
    , m_usage(usage)
    , m_fill(fill)
{
    setObjectName(QStringLiteral("cloud.usage.bar"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tx(u"Cloud usage", u"云端用量"));
    auto* reserved = new QWidget(this);
    reserved->setObjectName(QStringLiteral("cloud.usage.reserved"));
    // The band lies over the bar, so without this it would take the mouse events meant for the
    // bar.
    reserved->setAttribute(Qt::WA_TransparentForMouseEvents);
    reserved->hide();
}

// Stores the pair together and asks for a repaint; the shares are worked out from the record while
// painting, so nothing else needs refreshing.
void CloudUsageBar::setUsage(protocol::CloudUsage usage, CloudFill fill)
{
    m_usage = usage;
    m_fill = fill;
    update();
}

double CloudUsageBar::usedShare() const
{
    return share(m_usage.used, m_usage.total);
}

// Uploads are added before dividing, so that the clamp applies to the sum: 900 used and 300
// uploading of 1000 give 1.0.
double CloudUsageBar::reservedShare() const
{
    return share(m_usage.used + m_usage.uploading, m_usage.total);
}

// Paints from back to front: field, reserved share, used share. Both shares start at the left
// edge, so the used part covers the start of the reserved one. At 200 px wide, with 300 used and
// 200 uploading of 1000, the faint band spans 0 to 100 and the solid one 0 to 60, leaving 60 to
// 100 faint.
void CloudUsageBar::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    // The clip must be set before the first fill, since it is what rounds the ends of the plain
    // rectangles below.
    p.setClipPath(clip);
    p.fillRect(rect(), palette.field());
    const QColor bar = CloudFillColor::bar(m_fill, palette);
    const double used = usedShare();
    const double reserved = reservedShare();
    // The reserved band is a child so that it carries its own key; it only marks the place.
    auto* band = findChild<QWidget*>(QStringLiteral("cloud.usage.reserved"));
    // With no uploads, or once the used share alone reaches 1, the two shares are equal and no
    // band is drawn.
    if (used < reserved) {
        QColor faint = bar;
        faint.setAlphaF(0.4);
        const QRectF r(0, 0, width() * reserved, height());
        p.fillRect(r, faint);
        band->setGeometry(r.toRect());
        band->show();
    } else {
        band->hide();
    }
    if (used > 0)
        p.fillRect(QRectF(0, 0, width() * used, height()), bar);
}

// Builds a column of summary, bar, one line per kind of content, free space and notes. The
// returned widget has no parent; whoever calls this must place it in one. The object names are
// distinct per row, so single figures can be found by name.
QWidget* cloudUsageDetails(const protocol::CloudUsage& usage, CloudFill fill)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("cloud.usage"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* summary = plainLabel(tx(u"%1 of %2 used", u"已用 %1 / %2")
                                   .arg(formatBytes(usage.used), formatBytes(usage.total)),
        kitFont(12, 600), usageInk(fill, &AppPalette::text), body);
    summary->setObjectName(QStringLiteral("cloud.usage.summary"));
    column->addWidget(summary);
    column->addWidget(new CloudUsageBar(usage, fill, body));

    struct Row {
        const char* key;
        std::optional<AppIcon> icon;
        QString label;
        QString items;
        QString size;
    };
    // The first row carries the column titles and has no icon or label. Its empty label still
    // stretches, which pushes the titles over the figures they belong to.
    std::vector<Row> rows {
        {"header", std::nullopt, QString(), tx(u"Items", u"数量"), tx(u"Size", u"大小")},
        {"files", station_icons::station, tx(u"File station", u"文件站"),
            QString::number(usage.files.count), formatBytes(usage.files.bytes)},
        {"notes", station_icons::notebook, tx(u"Notebook", u"笔记本"),
            QString::number(usage.notes.count), formatBytes(usage.notes.bytes)},
        {"scripts", station_icons::scripts, tx(u"Scripts", u"脚本库"),
            QString::number(usage.scripts.count), formatBytes(usage.scripts.bytes)},
        {"folders", station_icons::folder, tx(u"Folders", u"文件夹"),
            QString::number(usage.folders.count), formatBytes(usage.folders.bytes)},
    };
    // Uploads are a number of bytes without a count, so the items cell stays empty; the row is
    // left out when nothing is uploading.
    if (usage.uploading > 0)
        rows.push_back({"uploading", station_icons::upload, tx(u"Uploading", u"正在上传"),
            QString(), formatBytes(usage.uploading)});

    std::vector<QLabel*> itemCells;
    std::vector<QLabel*> sizeCells;
    for (const Row& row : rows) {
        // The key is a char pointer, so it is wrapped in a view to compare the text and not the
        // address.
        const bool header = std::string_view(row.key) == "header";
        const QFont font = header ? kitFont(11) : kitFont(12);
        const PaletteInk ink = header ? &AppPalette::textMuted : &AppPalette::text;
        auto* line = new QWidget(body);
        line->setObjectName(QStringLiteral("cloud.usage.") + QLatin1String(row.key));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        if (row.icon) {
            auto* glyph = plainLabel(
                row.icon->glyph(), AppIcons::font(16), &AppPalette::textSecondary, line);
            glyph->setFixedWidth(24);
            h->addWidget(glyph, 0, Qt::AlignVCenter);
        }
        auto* label = new QLabel(line);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        setInk(label, ink);
        label->setMinimumWidth(20);
        label->setText(row.label);
        // With the width hint ignored, a long label gives way to the figures beside it and does
        // not widen the line; the minimum set above keeps it from vanishing.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(label, 1, Qt::AlignVCenter);
        auto* items = plainLabel(row.items, font, ink, line);
        items->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(items, 0, Qt::AlignVCenter);
        h->addSpacing(20);
        auto* size = plainLabel(row.size, font, ink, line);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(size, 0, Qt::AlignVCenter);
        itemCells.push_back(items);
        sizeCells.push_back(size);
        column->addWidget(line);
    }
    // Each line has a layout of its own, so columns line up only if their cells share one width.
    // Cells whose hints are 30, 48 and 41 px are all fixed at 48.
    const auto widest = [](const std::vector<QLabel*>& cells) {
        int w = 0;
        for (QLabel* c : cells)
            w = std::max(w, c->sizeHint().width());
        return w;
    };
    // Measured after the loop, because the header and the optional uploading row count towards the
    // widest cell too.
    const int itemsWidth = widest(itemCells);
    const int sizeWidth = widest(sizeCells);
    for (QLabel* c : itemCells)
        c->setFixedWidth(itemsWidth);
    for (QLabel* c : sizeCells)
        c->setFixedWidth(sizeWidth);

    column->addWidget(divider(Qt::Horizontal, body));
    auto* free = new QWidget(body);
    free->setObjectName(QStringLiteral("cloud.usage.free"));
    auto* freeRow = new QHBoxLayout(free);
    freeRow->setContentsMargins(0, 0, 0, 0);
    freeRow->addWidget(plainLabel(tx(u"Free", u"剩余"), kitFont(12), &AppPalette::text, free), 1);
    // Takes the same ink as the summary, so both figures change colour together when the space
    // runs low.
    auto* freeBytes = plainLabel(
        formatBytes(freeSpace(usage)), kitFont(12), usageInk(fill, &AppPalette::text), free);
    freeBytes->setObjectName(QStringLiteral("cloud.usage.free.bytes"));
    freeBytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    freeRow->addWidget(freeBytes);
    column->addWidget(free);

    // Shown for the full level only; a nearly full space is marked by colour alone.
    if (fill == CloudFill::full) {
        auto* note = plainLabel(
            tx(u"New files, new notes and scripts, and notes that have grown, stay on this device "
               u"for now and sync by themselves once there is room. Deleting and shortening still "
               u"sync.",
                u"新加的文件、新写的笔记和脚本,以及变长的笔记,暂时只保存在本机,"
                u"腾出空间后会自动同步。"
                u"删除和缩短不受影响。"),
            kitFont(12), &AppPalette::dangerText, body);
        note->setObjectName(QStringLiteral("cloud.usage.full"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* servers = plainLabel(tx(u"Syncing your server list does not use this space.",
                                   u"服务器列表的同步不占这里的空间。"),
        kitSmallBodyFont(), &AppPalette::textSecondary, body);
    servers->setWordWrap(true);
    column->addWidget(servers);
    return body;
}

// The usage comes by value because a coroutine's reference parameters could dangle once it
// suspends. The dialog is shown with open, which does not block, and the coroutine then waits for
// its result.
QCoro::Task<void> showCloudUsageDialog(QWidget* context, CloudFill fill, protocol::CloudUsage usage)
{
    auto* close = new AppButton(AppButton::Kind::filled, tx(u"Close", u"关闭"));
    close->setObjectName(QStringLiteral("cloud.usage.close"));
    AppDialog::Options frame;
    frame.actions = {close};
    frame.width = 460;
    frame.scrollable = true;
    // A guarded pointer, because the dialog may be destroyed while the coroutine waits, for
    // instance together with its parent window.
    QPointer<AppDialog> dialog = new AppDialog(
        context, tx(u"Storage details", u"容量明细"), cloudUsageDetails(usage, fill), frame);
    dialog->setObjectName(QStringLiteral("cloud.usage.dialog"));
    QObject::connect(close, &QAbstractButton::clicked, dialog, &AppDialog::accept);
    dialog->setInitialFocus(close);
    dialog->open();
    co_await RouteResult(dialog);
    // Deletion is left to the event loop, since this may resume from within one of the dialog's
    // own signals.
    if (dialog)
        dialog->deleteLater();
}

} // namespace tarnwick
