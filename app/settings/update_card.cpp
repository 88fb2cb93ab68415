/*
 * Shows one snapshot of an UpdateSource as a status line, at most one button and up to two switch
 * rows. The constructor builds the widgets once and wires them; from then on each changed() signal
 * of the source runs refresh(), which reads updateState() anew and sets texts, colours and
 * visibility from it. Clicks and switch changes go the other way, straight to the source. The card
 * keeps no copy of the state besides m_marked, which refresh() leaves for paintEvent().
 */
#include "settings/update_card.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// The row has no parent yet; adding it to the card's column gives it one, and its own layout takes
// over the switch. The label's stretch of 1 takes the spare width and so pushes the switch to the
// far edge. The switch carries no text of its own, hence the accessible name.
QWidget* switchRow(const QString& label, AppSwitch* control)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(kitLabel(label, kitFont(12), InkRole::text), 1);
    layout->addWidget(control);
    control->setAccessibleName(label);
    return row;
}

} // namespace

// A null source is allowed: the controls then do nothing, and refresh() shows a default state,
// which counts as not started.
UpdateCard::UpdateCard(UpdateSource* source, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_title(new QLabel(tx(u"Software update", u"软件更新")))
    , m_status(new QLabel)
    , m_check(new AppButton(AppButton::Kind::outlined, tx(u"Check for updates", u"检查更新")))
    , m_view(new AppButton(AppButton::Kind::filled, tx(u"View", u"查看")))
    , m_checks(new AppSwitch(true))
    , m_downloads(new AppSwitch(false))
{
    setObjectName(QStringLiteral("about.update"));
    m_title->setFont(kitSmallTitleFont());
    m_status->setObjectName(QStringLiteral("about.update.status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(kitSmallBodyFont());
    m_check->setObjectName(QStringLiteral("about.update.check"));
    m_view->setObjectName(QStringLiteral("about.update.view"));
    m_checks->setObjectName(QStringLiteral("about.update.automaticChecks"));
    m_downloads->setObjectName(QStringLiteral("about.update.automaticDownloads"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_status);
    header->addLayout(texts, 1);
    // Both buttons share the header; refresh() shows one of them or neither, so they don't stand
    // side by side.
    header->addWidget(m_check, 0, Qt::AlignTop);
    header->addWidget(m_view, 0, Qt::AlignTop);
    column->addLayout(header);
    m_checksRow = switchRow(tx(u"Check for updates automatically", u"自动检查更新"), m_checks);
    m_downloadsRow = switchRow(tx(u"Download new versions automatically and install on quit",
                                   u"自动下载新版本,退出时安装"),
        m_downloads);
    column->addSpacing(12);
    column->addWidget(m_checksRow);
    column->addSpacing(8);
    column->addWidget(m_downloadsRow);

    // m_source is a QPointer and turns null when the source is destroyed, so it is tested at each
    // call. The slots below copy `run`, since this local ends with the constructor.
    const auto run = [this](auto call) {
        if (m_source)
            call(*m_source);
    };
    connect(m_check, &QAbstractButton::clicked, this,
        [run] { run([](UpdateSource& s) { s.check(); }); });
    // View makes the same request as Check: the updater presents what it finds in its own windows,
    // so the card has no page to open.
    connect(m_view, &QAbstractButton::clicked, this,
        [run] { run([](UpdateSource& s) { s.check(); }); });
    connect(m_checks, &AppSwitch::changed, this,
        [run](bool on) { run([on](UpdateSource& s) { s.setAutomaticChecks(on); }); });
    connect(m_downloads, &AppSwitch::changed, this,
        [run](bool on) { run([on](UpdateSource& s) { s.setAutomaticDownloads(on); }); });
    if (source)
        connect(source, &UpdateSource::changed, this, [this] { refresh(); });
    refresh();
}

// The calendar day counts, not the time elapsed: a check at 23:58 seen at 00:05 is seven minutes
// old, yet it is shown with its date. Both times are made local first, as the day may differ in
// UTC.
QString UpdateCard::clockText(const QDateTime& time, const QDateTime& now)
{
    const QDateTime local = time.toLocalTime();
    if (local.date() == now.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The first case that fits wins: not started, then a pending update, then the last check, then the
// general line. A pending update therefore hides the time of the last check.
QString UpdateCard::statusText(const UpdateCardState& state, const QDateTime& now)
{
    if (!state.started) {
        if (state.startError)
            return tx(u"Software update couldn't start: ", u"软件更新无法启动:")
                + *state.startError;
        return tx(u"This build doesn't check for updates (development build).",
            u"这个版本不检查更新(开发版)。");
    }
    if (state.pending) {
        const QString& v = state.pending->version;
        if (state.pending->downloaded)
            return tx(u"Version ", u"新版本 ") + v
                + tx(u" has been downloaded and will be installed when you quit. Click View to "
                     u"install it now.",
                    u" 已下载,退出时安装。也可以点“查看”立即安装。");
        return tx(u"Version ", u"有新版本 ") + v
            + tx(u" is available. Click View to see what's new; Tarnwick reopens after "
                 u"installing.",
                u"。点“查看”阅读更新说明,安装后应用会重新打开。");
    }
    if (state.lastCheck)
        return tx(u"Last checked ", u"上次检查:") + clockText(*state.lastCheck, now)
            + tx(u". Checks in the background once a day; updates are signed and verified "
                 u"before they're installed.",
                u"。每天在后台检查一次,更新包带有签名,安装前会校验。");
    return tx(u"Checks in the background once a day. Updates are signed and verified before "
              u"they're installed.",
        u"每天在后台检查一次。更新包带有签名,安装前会校验。");
}

void UpdateCard::refresh()
{
    // One snapshot serves the whole pass, so text, colour and visibility agree with each other.
    const UpdateCardState state = m_source ? m_source->updateState() : UpdateCardState {};
    m_status->setText(statusText(state, QDateTime::currentDateTime()));
    // The callback captures the state by value and so doesn't depend on this function's locals.
    // The danger colour goes with the one text that reports a failed start.
    followPalette(m_status, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText,
            !state.started && state.startError ? theme.danger() : theme.textSecondary());
    });
    followPalette(m_title, [=](QPalette& titlePal, const AppPalette& theme) {
        titlePal.setColor(QPalette::WindowText, theme.text());
    });
    // Started with nothing pending shows Check, started with an update shows View, not started
    // shows neither.
    m_check->setVisible(state.started && !state.pending);
    m_view->setVisible(state.started && state.pending.has_value());
    m_checksRow->setVisible(state.started);
    // Automatic downloads hang on automatic checks: with those off the row is hidden, though its
    // switch still takes the stored value below.
    m_downloadsRow->setVisible(state.started && state.automaticChecks);
    m_checks->setValue(state.automaticChecks);
    m_downloads->setValue(state.automaticDownloads);
    m_checks->setAccessibleName(tx(u"Check for updates automatically", u"自动检查更新"));
    m_downloads->setAccessibleName(tx(
        u"Download new versions automatically and install on quit", u"自动下载新版本,退出时安装"));
    // Same condition as the View button; the repaint is needed because the accent border is drawn
    // in paintEvent() and not by a child widget.
    m_marked = state.started && state.pending.has_value();
    update();
}

void UpdateCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    BoxStyle box = kitPalette().outlined(6);
    if (m_marked)
        box.border = BorderSide {kitPalette().accent(), 1};
    box.paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tarnwick
