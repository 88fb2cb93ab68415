/*
 * Shows a session's transfers as a scrolling column of cards and keeps the cards in step with the
 * session. The session's changed signal reaches schedule, which starts a short timer or, while the
 * panel is hidden, only marks it stale; the timer and showEvent both lead to refreshNow. That
 * method matches cards to transfers by id, drops those whose transfer has gone, reuses the others
 * and adds what is new. The cards' buttons only call the session, and their effect comes back by
 * the same refresh. Cards and panel hold the session weakly, so they can outlive it.
 */
#include "transfer_panel.h"

#include "files/file_session.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/tip_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

constexpr AppIcon kDownloadIcon {0xE0B2};
constexpr AppIcon kRetryIcon {0xE145};
// Lines enough for any text: it wraps whole.
constexpr int kWhole = std::numeric_limits<int>::max();

// One card. It points at the same Transfer that the session changes in place, so refresh needs no
// argument and just reads the current values. The widgets are built once; refresh only shows,
// hides and rewrites them.
class TransferRow final : public QWidget {
public:
    TransferRow(FileSession* session, FileSession::TransferPtr transfer, QWidget* parent)
        : QWidget(parent)
        , m_session(session)
        , m_transfer(std::move(transfer))
    {
        // Set first, because the children below build their own names from it: the card of
        // transfer 7 has "transfer-7.name" and "transfer-7.cancel".
        setObjectName(QStringLiteral("transfer-%1").arg(m_transfer->id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 4, 8);
        row->setSpacing(8);
        const bool up = m_transfer->direction == TransferDirection::upload;
        // Painted, so the icon font's code point never reaches a screen reader as text.
        auto* icon = new GlyphView(
            up ? files_icons::upload : kDownloadIcon, 16,
            [] { return kitPalette().textSecondary(); }, this);
        icon->setToolTip(up ? tx(u"Upload", u"上传") : tx(u"Download", u"下载"));
        icon->setAccessibleName(icon->toolTip());
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        m_name = kitElidedLabel(
            QString::fromStdString(m_transfer->name()), kitFont(12), InkRole::text, this);
        m_name->setToolTip(wrappedTipText(m_name->text()));
        m_name->setObjectName(objectName() + QStringLiteral(".name"));
        column->addWidget(m_name);
        m_bar = new QProgressBar(this);
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(4);
        m_bar->setAccessibleName(QString::fromStdString(m_transfer->name()));
        column->addWidget(m_bar);
        // Two lines, the rest cut with an ellipsis and whole in the tooltip; a failure's reason
        // whole, over as many lines as it takes (see refresh).
        m_detail = new ElidedLabel(this);
        m_detail->setTextFormat(Qt::PlainText);
        m_detail->setMaxLines(2);
        m_detail->setFont(kitMonoFont(12));
        m_detail->setObjectName(objectName() + QStringLiteral(".detail"));
        column->addWidget(m_detail);
        row->addLayout(column, 1);
        m_cancel = button(files_icons::close, tx(u"Cancel", u"取消"), "cancel");
        m_retry = button(kRetryIcon, tx(u"Retry", u"重试"), "retry");
        m_remove = button(files_icons::close, tx(u"Remove from list", u"从列表移除"), "remove");
        for (auto* b : {m_cancel, m_retry, m_remove})
            row->addWidget(b, 0, Qt::AlignTop);
        // The session is checked on each click, as the card may outlive it.
        connect(m_cancel, &QAbstractButton::clicked, this, [this] {
            if (m_session)
                m_session->cancel(m_transfer);
        });
        connect(m_retry, &QAbstractButton::clicked, this, [this] {
            if (m_session)
                m_session->retry(m_transfer);
        });
        connect(m_remove, &QAbstractButton::clicked, this, [this] {
            if (m_session)
                m_session->dismiss(m_transfer);
        });
        refresh();
    }

    // Brings the card in line with its transfer's status. Queued and running cards offer Cancel
    // alone, failed and cancelled ones Retry and Remove, done ones Remove alone. The bar shows
    // only while running.
    void refresh()
    {
        const Transfer& t = *m_transfer;
        const bool active = t.active();
        m_cancel->setVisible(active);
        m_retry->setVisible(!active && t.status != TransferStatus::done);
        m_remove->setVisible(!active);
        m_bar->setVisible(t.status == TransferStatus::running);
        // The share is scaled to 1000 steps for a finer bar than whole percent: 0.3754 sets 375.
        if (const auto f = t.fraction(); f && t.status == TransferStatus::running) {
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::lround(*f * 1000)));
        } else {
            m_bar->setRange(0, 0); // Indeterminate until a size is known.
        }
        const QString detail = transferDetail(t);
        // Worked out on each refresh, so a card that leaves the failed state goes back to two
        // lines.
        const int lines = t.status == TransferStatus::failed ? kWhole : 2;
        if (m_detail->maxLines() != lines)
            m_detail->setMaxLines(lines);
        m_detail->setText(detail);
        // Whole, however long the server's reason: in lines the screen has room for.
        m_detail->setToolTip(wrappedTipText(detail));
        followInk(m_detail,
            t.status == TransferStatus::failed ? InkRole::dangerText : InkRole::textSecondary);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(kitPalette().border());
        p.setBrush(kitPalette().raised());
        // The half-pixel inset puts the one-pixel border on pixel centres, so it is drawn sharp
        // and stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    // Makes one of the card's icon buttons. The key becomes the last part of its object name, and
    // the tip doubles as the accessible name since the button shows only an icon.
    AppIconButton* button(AppIcon icon, const QString& tip, const char* key)
    {
        auto* b = new AppIconButton(icon, 14, tip, this);
        b->setObjectName(objectName() + u'.' + QLatin1String(key));
        b->setAccessibleName(tip);
        return b;
    }

    QPointer<FileSession> m_session;
    FileSession::TransferPtr m_transfer;
    QLabel* m_name;
    QProgressBar* m_bar;
    ElidedLabel* m_detail;
    AppIconButton* m_cancel;
    AppIconButton* m_retry;
    AppIconButton* m_remove;
};

} // namespace

// Collects the parts that apply to the current status and joins them with a middle dot, so a part
// that is not known yet leaves no gap. A running transfer with no size, speed or current item yet
// reads just "Preparing".
QString transferDetail(const Transfer& t)
{
    QStringList parts;
    switch (t.status) {
    case TransferStatus::queued:
        parts << tx(u"Waiting", u"等待中");
        break;
    case TransferStatus::running:
        if (t.total < 1)
            parts << tx(u"Preparing", u"正在准备…");
        else
            parts << formatBytes(t.done) + QStringLiteral(" / ") + formatBytes(t.total);
        if (t.speed)
            parts << formatBytes(int64_t(std::llround(*t.speed))) + QStringLiteral("/s");
        // The two tx calls put the word before the time in Chinese and after it in English; the
        // other side is empty.
        if (const auto left = t.remaining())
            parts << tx(u"", u"剩余 ") + formatDuration(*left) + tx(u" left", u"");
        if (!t.current.empty() && t.current != t.name())
            parts << QString::fromStdString(t.current);
        break;
    case TransferStatus::done:
        parts << tx(u"Done", u"已完成") << formatBytes(t.total);
        // A download's result gets "Saved to " in front; an upload's result is shown as it stands.
        if (t.result && !t.result->empty()) {
            const QString r = QString::fromStdString(*t.result);
            parts << (t.direction == TransferDirection::download ? tx(u"Saved to ", u"保存到 ") + r
                                                                 : r);
        }
        break;
    case TransferStatus::failed:
        parts << tx(u"Failed: ", u"失败:")
                + (t.error ? t.error->text() : tx(u"unknown reason", u"未知原因"));
        break;
    case TransferStatus::cancelled:
        parts << tx(u"Cancelled", u"已取消");
        break;
    }
    return parts.join(QStringLiteral(" · "));
}

TransferPanel::TransferPanel(FileSession* session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("transfers"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 6, 6);
    m_title = kitElidedLabel({}, kitSmallTitleFont(), InkRole::text, header);
    m_title->setObjectName(QStringLiteral("transfers.title"));
    m_title->setMinimumWidth(10);
    headerRow->addWidget(m_title, 1);
    auto* close = new AppIconButton(
        files_icons::close, 14, tx(u"Close transfers", u"关闭传输列表"), header);
    close->setObjectName(QStringLiteral("transfers.close"));
    close->setAccessibleName(close->toolTip());
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->setShowTransfers(false);
    });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(divider(Qt::Horizontal, this));

    m_empty = plainLabel(
        tx(u"No transfers", u"没有传输"), kitSmallBodyFont(), &AppPalette::textSecondary, this);
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Under the file list in a short pane the cards scroll in what room is left; the panel
    // keeps its header and footer in sight.
    m_scroll->setMinimumHeight(kListMinHeight);
    makeTransparent(m_scroll);
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(8, 8, 8, 8);
    m_rowsLayout->setSpacing(8);
    // The trailing stretch keeps a short list at the top; refreshNow inserts the cards by index,
    // in front of it.
    m_rowsLayout->addStretch();
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll, 1);

    m_footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(m_footer);
    footerColumn->setContentsMargins(0, 0, 8, 6);
    footerColumn->addWidget(divider(Qt::Horizontal, m_footer));
    auto* clear
        = new AppButton(AppButton::Kind::text, tx(u"Clear finished", u"清除已结束"), m_footer);
    clear->setObjectName(QStringLiteral("transfers.clear"));
    connect(clear, &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->clearFinished();
    });
    footerColumn->addWidget(clear, 0, Qt::AlignRight);
    column->addWidget(m_footer);

    // Single shot and started only when idle, so the timer limits the rate: a burst of signals
    // within 100 ms leads to one refresh.
    m_tick.setSingleShot(true);
    m_tick.setInterval(kRefreshMs);
    connect(&m_tick, &QTimer::timeout, this, &TransferPanel::refreshNow);
    if (session)
        connect(session, &FileSession::changed, this, &TransferPanel::schedule);
    refreshNow();
}

void TransferPanel::schedule()
{
    if (isHidden()) {
        m_stale = true; // Brought up to date when shown.
        return;
    }
    // A running timer is left alone. Restarting it on each signal would put the refresh off for as
    // long as signals kept coming less than 100 ms apart.
    if (!m_tick.isActive())
        m_tick.start();
}

void TransferPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches up on changes that came in while hidden; without any, the cards are still current.
    if (m_stale)
        refreshNow();
}

void TransferPanel::refreshNow()
{
    // A direct call makes a pending tick pointless, so it is cancelled, and the stale mark goes as
    // everything is read afresh below.
    m_tick.stop();
    m_stale = false;
    if (!m_session)
        return;
    const int active = m_session->activeTransfers();
    m_title->setText(active < 1 ? tx(u"Transfers", u"传输")
                                : tx(u"Transfers · ", u"传输 · ") + QString::number(active)
                + tx(u" in progress", u" 项进行中"));
    const auto& transfers = m_session->transfers();
    m_empty->setVisible(transfers.empty());
    m_scroll->setVisible(!transfers.empty());
    m_footer->setVisible(m_session->hasFinishedTransfers());

    // Cards whose transfer still exists move from m_rowById to kept. What remains in m_rowById
    // afterwards belongs to transfers the session no longer lists. With cards 1, 2, 3 and
    // transfers 2, 3, 4, card 1 is left over.
    std::map<int64_t, QWidget*> kept;
    for (const auto& t : transfers) {
        auto found = m_rowById.find(t->id);
        if (found != m_rowById.end()) {
            kept[t->id] = found->second;
            m_rowById.erase(found);
        }
    }
    for (auto& [id, row] : m_rowById) {
        // Later: the refresh may come from a click on this very row.
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // Newest first; rows already in their place stay in the layout untouched.
    int index = 0;
    for (auto it = transfers.rbegin(); it != transfers.rend(); ++it, ++index) {
        // The lookup adds a null entry for an id without a card, and the reference lets the new
        // card be stored straight into it.
        QWidget*& row = kept[(*it)->id];
        if (!row) {
            row = new TransferRow(m_session, *it, m_rows);
            m_rowsLayout->insertWidget(index, row);
        } else {
            static_cast<TransferRow*>(row)->refresh();
            if (m_rowsLayout->indexOf(row) != index)
                m_rowsLayout->insertWidget(index, row);
        }
    }
    m_rowById = std::move(kept);
}

void TransferPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick
