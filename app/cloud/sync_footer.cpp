/*
 * Builds the footer that tells how cloud sync stands. SyncFooterFacts::of copies what matters out
 * of the controller, syncFooterStatus picks one message and a dot colour from those facts, and
 * makeSyncFooter turns both into widgets. Nothing here listens to the controller, so a footer
 * shows the facts it was built from and a change needs a new one. Actions go out through the
 * hooks, each of which may be empty.
 */
#include "cloud/sync_footer.h"

#include "cloud/file_station.h"

#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "widgets/adaptive_row.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// A text that acts: clicked, or Space/Enter while focused.
class FooterLink final : public QAbstractButton {
    // Stands for "no limit" in the rectangles text is measured in: sizeHint uses it so that
    // nothing wraps, heightForWidth so that the height is free.
    static constexpr int kUnbounded = 100000;

public:
    FooterLink(const QString& text, std::optional<QColor> color, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setText(text);
        setAccessibleName(text);
        setFont(kitSmallBodyFont());
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        // Measured as the painting lays the words out: the advance alone can be a pixel short,
        // and a link given exactly that width would wrap its last word onto a line it has no
        // height for.
        const QFontMetrics fm(font());
        const QRect line
            = fm.boundingRect(QRect(0, 0, kUnbounded, kUnbounded), Qt::TextWordWrap, text());
        // The 4 px are the 2 px that paintEvent leaves free on each side, which heightForWidth
        // takes off again. All three have to agree, or a link at its own size hint would wrap.
        return {line.width() + 4, fm.height() + 2};
    }
    // Lets a layout squeeze the link far below its text; heightForWidth then supplies the extra
    // lines.
    QSize minimumSizeHint() const override { return {24, sizeHint().height()}; }
    // A link narrower than its text takes as many lines as its words need, so it reads whole.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Measures the text wrapped into the width minus the side margins. A text 120 wide stays on
    // one line at width 124, but at 64 it has only 60 and needs more. The lower bounds keep the
    // measuring width positive and the height at one line even for an empty text.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QRect needed = QFontMetrics(font()).boundingRect(
            QRect(0, 0, std::max(1, width - 4), kUnbounded), Qt::TextWordWrap, text());
        return std::max(needed.height(), QFontMetrics(font()).height()) + 2;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        QFont f = font();
        // The underline also marks keyboard focus, for which nothing else is drawn.
        f.setUnderline(underMouse() || hasFocus());
        painter.setFont(f);
        // Without a colour of its own the link reads the accent at each paint and so follows the
        // palette; a given colour stays as it was passed.
        painter.setPen(m_color.value_or(p.accent()));
        painter.drawText(rect().adjusted(2, 0, -2, 0),
            Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
    }

private:
    std::optional<QColor> m_color;
};

QLabel* smallText(const QString& text, QWidget* parent, PaletteInk color)
{
    auto* label = plainLabel(text, kitSmallBodyFont(), color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Copies plain values, so the result stays usable whatever the controller does next. The station
// may be null: counts are unaffected, only the name of a held file is then missing.
SyncFooterFacts SyncFooterFacts::of(const SyncController& sync, const FileStation* station)
{
    SyncFooterFacts facts;
    facts.state = sync.state();
    facts.syncing = sync.syncing();
    facts.lastError = sync.lastError();
    facts.usage = sync.cloudUsage();
    facts.storageFull = sync.storageFull();
    // Counts held items of each kind, while filesOverLimit below counts only those whose key has
    // the station's prefix. overLimit with zero files therefore means some other item is too
    // large.
    facts.overLimit = sync.heldCount(protocol::SyncHeldReason::tooLarge) > 0;
    for (const protocol::SyncHeld& held : sync.held()) {
        const QString key = QString::fromStdString(held.key);
        if (held.reason == protocol::SyncHeldReason::tooLarge
            && key.startsWith(FileStation::kItemPrefix))
            ++facts.filesOverLimit;
        if (held.reason != protocol::SyncHeldReason::storageFull)
            continue;
        ++facts.heldForRoom;
        const StationFile* file = station && key.startsWith(FileStation::kItemPrefix)
            ? station->byId(key.mid(FileStation::kItemPrefix.size()))
            : nullptr;
        // The name is kept only while exactly one item is held for room. The first held file sets
        // it, a second item makes the count 2 and clears it. It is also empty when the one item is
        // not a file or the station does not know it.
        facts.heldForRoomName = facts.heldForRoom == 1 && file ? file->name : QString();
    }
    facts.syncsFiles = sync.syncs(protocol::SyncCategory::files);
    facts.syncsScripts = sync.syncs(protocol::SyncCategory::snippets);
    facts.syncsNotes = sync.syncs(protocol::SyncCategory::notes);
    return facts;
}

// Picks one message, the first that applies: syncing, failed, full, no room for an item, over the
// limit, nearly full, synced. A status without a colour leaves the choice to the caller. The
// palette is a parameter so the same facts can be coloured again for another theme.
SyncFooterStatus syncFooterStatus(const SyncFooterFacts& facts, const AppPalette& palette)
{
    const CloudFill fill = cloudFillOf(facts.storageFull, facts.usage);
    SyncFooterStatus status;
    if (facts.syncing) {
        status.text = tx(u"Syncing…", u"正在同步…");
    } else if (facts.lastError) {
        status.text = tx(u"Sync failed", u"同步失败");
        status.color = palette.dangerText();
    } else if (fill == CloudFill::full) {
        status.text = tx(u"Storage full", u"空间已满");
        status.color = palette.dangerText();
    } else if (facts.heldForRoom > 0) {
        // Held for room while the space is not full: the item is larger than the room left.
        if (facts.heldForRoom == 1 && !facts.heldForRoomName.isEmpty())
            status.text = tx(u"“%1” does not fit in the free space", u"“%1”放不进剩余空间")
                              .arg(facts.heldForRoomName);
        else if (facts.heldForRoom == 1)
            status.text = tx(u"An item does not fit in the free space", u"有内容放不进剩余空间");
        else
            status.text
                = tx(u"%1 items do not fit in the free space", u"有 %1 项内容放不进剩余空间")
                      .arg(facts.heldForRoom);
        status.color = palette.dangerText();
    } else if (facts.overLimit) {
        // Not "Synced": the item the plan refuses is on this device only. Beside the space
        // figure, it says what is over which limit: the space itself is not.
        if (facts.filesOverLimit == 1)
            status.text = tx(u"A file is over the file limit", u"有文件超出单个文件上限");
        else if (facts.filesOverLimit > 1)
            status.text = tx(u"%1 files are over the file limit", u"有 %1 个文件超出单个文件上限")
                              .arg(facts.filesOverLimit);
        else
            status.text = tx(u"An item is too large to sync", u"有内容太大,无法同步");
        status.color = palette.dangerText();
    } else if (fill == CloudFill::nearlyFull) {
        status.text = tx(u"Almost full", u"快满了");
        status.color = palette.warningText();
    } else {
        status.text = tx(u"Synced", u"已同步");
    }
    // The dot is chosen apart from the text and ignores syncing. During a new attempt after a
    // failure the text reads "Syncing…" while the dot stays red for as long as lastError is set.
    if (facts.lastError || fill == CloudFill::full || facts.heldForRoom > 0 || facts.overLimit)
        status.dot = palette.danger();
    else if (fill == CloudFill::nearlyFull)
        status.dot = palette.warning();
    else
        status.dot = palette.success();
    return status;
}

// The footer belongs to the parent, and its parts belong to the footer. Facts and hooks are copied
// into the handlers that need them, so the caller's objects may go away after the call.
QWidget* makeSyncFooter(const SyncFooterFacts& facts, SyncFooterHooks hooks, QWidget* parent)
{
    const AppPalette& p = kitPalette();
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("cloud.footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(4);

    // Signed out, the footer is just this explanation and the sign-in link. The early return also
    // keeps away the status, the usage and the "turned off" lines, which describe an account in
    // use.
    if (facts.state == protocol::SyncState::signedOut) {
        column->addWidget(smallText(tx(u"Not signed in. Files, notes and scripts are kept on this "
                                       u"device only.",
                                        u"未登录,文件、笔记和脚本只保存在本机。"),
            footer, &AppPalette::textSecondary));
        auto* signIn
            = new FooterLink(tx(u"Sign in to sync with other devices", u"登录后同步到别的设备"),
                std::nullopt, footer);
        signIn->setObjectName(QStringLiteral("cloud.footer.action"));
        // The footer is the connection's context, so the handler cannot run once the footer is
        // gone.
        QObject::connect(signIn, &QAbstractButton::clicked, footer, [hooks] {
            if (hooks.onSignIn)
                hooks.onSignIn();
        });
        column->addWidget(signIn, 0, Qt::AlignLeft);
        return footer;
    }

    const CloudFill fill = cloudFillOf(facts.storageFull, facts.usage);
    const SyncFooterStatus status = syncFooterStatus(facts, p);

    // The status: the dot and the text, 8 apart. On a line of its own too narrow for it (a
    // held file's name in it) the text wraps over further lines; only what would need more
    // than four is cut, and is whole in its tooltip.
    auto* statusPart = new QWidget(footer);
    auto* statusRow = new QHBoxLayout(statusPart);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    auto* dot = new StatusDot(true, status.dot, statusPart);
    const int firstLine = QFontMetrics(kitSmallBodyFont()).lineSpacing();
    auto* dotBox = new QWidget(statusPart);
    auto* dotLayout = new QVBoxLayout(dotBox);
    // Centres the dot on the first line of text, not on the whole block: with a line of 18 px and
    // a dot of 8 the top margin is 5. The stretch below keeps it there when the status wraps.
    dotLayout->setContentsMargins(0, (firstLine - StatusDot::kSize) / 2, 0, 0);
    dotLayout->addWidget(dot);
    dotLayout->addStretch();
    statusRow->addWidget(dotBox, 0, Qt::AlignTop);
    auto* statusText = new ElidedLabel(status.text, statusPart);
    statusText->setMaxLines(4);
    statusText->setObjectName(QStringLiteral("cloud.footer.status"));
    // The status can contain a file's name, which must not be read as markup.
    statusText->setTextFormat(Qt::PlainText);
    statusText->setFont(kitSmallBodyFont());
    // Works the colour out again from the copied facts for whichever palette it is handed, instead
    // of keeping the one chosen at build time. Uncoloured states fall back to the secondary text
    // colour.
    setInk(statusText, [facts](const AppPalette& theme) {
        return syncFooterStatus(facts, theme).color.value_or(theme.textSecondary());
    });
    statusText->setToolTip(status.text);
    statusRow->addWidget(statusText, 1, Qt::AlignTop);

    FooterLink* link = nullptr;
    // Without usage figures there is no link, and the status has the row to itself.
    if (facts.usage) {
        const protocol::CloudUsage usage = *facts.usage;
        const QString used = formatBytes(usage.used);
        const QString total = formatBytes(usage.total);
        // The pieces allow for word order: English ends with "used" and Chinese begins with its
        // word for it, so each language leaves one end empty.
        link = new FooterLink(
            tx(u"", u"已用 ") + used + tx(u" of ", u" / ") + total + tx(u" used", u""),
            CloudFillColor::text(fill, p).value_or(p.textSecondary()), footer);
        link->setObjectName(QStringLiteral("cloud.footer.usage"));
        QPointer<QWidget> place(footer);
        // Hands over the same fill and figures the link was built with, so what opens agrees with
        // what was clicked.
        QObject::connect(link, &QAbstractButton::clicked, footer, [hooks, place, fill, usage] {
            if (hooks.openUsage && place)
                hooks.openUsage(place, fill, usage);
        });
    }
    // The space figure and the status side by side while both fit whole; narrower, the status
    // goes under the figure, so neither is cut.
    auto* first = new AdaptiveRow(
        [link, statusPart] {
            // The width needed side by side: the link, the gap and the status. The 8 must match
            // the spacing passed to the row below.
            return (link ? link->sizeHint().width() + 8 : 0) + statusPart->sizeHint().width();
        },
        8, footer);
    if (link)
        first->addPart(link, 1);
    // The 1 goes to the usage link when there is one and otherwise to the status.
    first->addPart(statusPart, link ? 0 : 1, Qt::AlignVCenter);
    column->addWidget(first);

    // The hook may return null, in which case there is no bar. A bar it does return is handed
    // over: the footer becomes its parent and deletes it.
    if (facts.usage && hooks.makeUsageBar)
        if (QWidget* bar = hooks.makeUsageBar(*facts.usage, fill)) {
            bar->setParent(footer);
            column->addWidget(bar);
        }
    // Depends on the fill alone, so the explanation stays while the status line reads "Syncing…"
    // or "Sync failed".
    if (fill == CloudFill::full) {
        auto* full = smallText(
            tx(u"New files, new notes and scripts, and notes that have grown, stay on this device "
               u"for now and sync by themselves once there is room. Deleting and shortening "
               u"still sync.",
                u"新加的文件、新写的笔记和脚本,以及变长的笔记,暂时只保存在本机,"
                u"腾出空间后会自动同步。删除和缩短不受影响。"),
            footer, &AppPalette::textSecondary);
        full->setObjectName(QStringLiteral("cloud.footer.full"));
        column->addWidget(full);
    }
    // An addition to the status, not a replacement: a locked state still shows the usage and the
    // status above.
    if (facts.state == protocol::SyncState::locked) {
        auto* line = new QWidget(footer);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(smallText(tx(u"Servers and credentials are not syncing to this device yet.",
                                     u"服务器列表和登录凭据还没有同步到这台设备。"),
                           line, &AppPalette::textSecondary),
            1);
        auto* enter
            = new FooterLink(tx(u"Enter master password", u"输入主密码"), std::nullopt, line);
        // The sign-in link has the same object name. They never meet, because the signed-out
        // footer has already returned.
        enter->setObjectName(QStringLiteral("cloud.footer.action"));
        QObject::connect(enter, &QAbstractButton::clicked, footer, [hooks] {
            if (hooks.onOpenSync)
                hooks.onOpenSync();
        });
        row->addWidget(enter, 0, Qt::AlignTop);
        column->addWidget(line);
    }
    // One entry per category that can be turned off. Each is tested on its own, so a footer has
    // from none to three of these lines, in this order.
    const struct {
        bool off;
        const char* key;
        QString text;
    } offLines[] = {
        {!facts.syncsFiles, "cloud.footer.files",
            tx(u"Files are not syncing (turned off in Settings)", u"文件未同步(已在设置里关闭)")},
        {!facts.syncsScripts, "cloud.footer.scripts",
            tx(u"Scripts are not syncing (turned off in Settings)", u"脚本未同步(已在设置里关闭)")},
        {!facts.syncsNotes, "cloud.footer.notes",
            tx(u"Notes are not syncing (turned off in Settings)", u"笔记未同步(已在设置里关闭)")},
    };
    for (const auto& off : offLines)
        if (off.off) {
            auto* label = smallText(off.text, footer, &AppPalette::textSecondary);
            // The keys are plain ASCII object names, independent of the language of the text
            // beside them.
            label->setObjectName(QString::fromLatin1(off.key));
            column->addWidget(label);
        }
    return footer;
}

} // namespace tarnwick
