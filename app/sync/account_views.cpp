/*
 * Turns the sync controller's state and the stored profile into what the account screens show, and
 * runs account actions that can fail. The text functions build on each other: formatted times go
 * into the sync status, and the reasons for held items are put in front of it. The alert dot's
 * text and colour are drawn from the same state. The last part runs an action under a busy guard
 * that refuses a second one, shows its failure in an error line and accepts the dialog only on
 * success; the confirmation by mailed code is built on that.
 */
#include "sync/account_views.h"

#include "bindings/errors.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "state/profile_store.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::SyncHeldReason;
using protocol::SyncState;

// Pads with a zero and does not cut: 7 gives 07, and 123 stays 123.
QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// A time on the same day as `now` shows as the clock alone, such as 09:05; on another day, past or
// future, the date goes in front. `now` is first brought into the time's own zone, as otherwise
// the two dates could differ around midnight for moments close together.
QString clockText(const QDateTime& time, const QDateTime& now)
{
    const QString clock
        = twoDigits(time.time().hour()) + QLatin1Char(':') + twoDigits(time.time().minute());
    if (time.date() == now.toTimeZone(time.timeZone()).date())
        return clock;
    const QDate d = time.date();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-')
        + twoDigits(d.day()) + QLatin1Char(' ') + clock;
}

QString clockText(const QDateTime& time)
{
    return clockText(time, QDateTime::currentDateTime());
}

// The formats are tried in turn: with milliseconds, without them, then a bare date, which becomes
// the start of that day in local time. Empty or unreadable text gives an invalid QDateTime, so
// callers have to test isValid().
QDateTime parseIsoTime(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    QDateTime parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(t, Qt::ISODate);
    if (!parsed.isValid()) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        if (date.isValid())
            parsed = date.startOfDay();
    }
    return parsed;
}

// Text that is not a time is returned as it came, so the reader still sees something. A readable
// one is turned into local time before formatting, which makes both the clock and the test for
// today those of this device.
QString dateTimeText(const QString& text, const QDateTime& now)
{
    const QDateTime parsed = parseIsoTime(text);
    if (!parsed.isValid())
        return text;
    return clockText(parsed.toLocalTime(), now);
}

QString dateTimeText(const QString& text)
{
    return dateTimeText(text, QDateTime::currentDateTime());
}

// The order of the tests is the priority: a running pass hides the error of an earlier one, and an
// error hides the time of the last sync.
QString syncStatusText(const SyncController& sync)
{
    if (sync.syncing())
        return tx(u"Syncing…", u"正在同步…");
    if (const auto error = sync.shownError())
        return tx(u"Sync failed: ", u"同步失败:") + *error;
    if (!sync.lastSync())
        return tx(u"Not synced yet", u"还没有同步过");
    return tx(u"Last synced: ", u"上次同步:") + clockText(*sync.lastSync());
}

QString displayName(const SyncController& sync, const ProfileStore* profile)
{
    if (profile && !profile->name().isEmpty())
        return profile->name();
    return sync.email();
}

// Takes the first grapheme and not the first QChar, so a surrogate pair or a letter with combining
// marks is not split. If the finder reports no boundary, one unit is taken.
QString initialOf(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

// A missing or unreadable expiry gives nothing, so callers can leave out the row. The day is the
// local one: an expiry at 20:00 UTC falls on the next day at UTC+8, where it is already 04:00.
std::optional<QString> planExpiry(const protocol::SyncPlan& plan)
{
    if (!plan.expires)
        return std::nullopt;
    const QDateTime parsed = parseIsoTime(QString::fromStdString(*plan.expires));
    if (!parsed.isValid())
        return std::nullopt;
    const QDate d = parsed.toLocalTime().date();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-')
        + twoDigits(d.day());
}

// Refused writes have their own wording and are sorted out first. The rest is rethrown so that the
// catch clauses can tell the type: a StateError brings its own message, other exceptions are
// described generally. The pointer must hold an exception, as rethrowing a null one is undefined.
QString accountMessage(const std::exception_ptr& error)
{
    if (bindings::refusedWriteKind(error))
        return failureText(error);
    try {
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        return QString::fromStdString(e.message());
    } catch (...) {
        return QString::fromStdString(bindings::describeError(std::current_exception()));
    }
}

// An error does not count while a pass is running, but held items do, so the mark can stay during
// a sync.
bool needsAttention(const SyncController& sync)
{
    if (sync.state() == SyncState::signedOut)
        return false;
    if (sync.shownError() && !sync.syncing())
        return true;
    return !sync.held().empty();
}

std::optional<QString> heldReasonText(const SyncController& sync)
{
    // Station files are held under their catalogue keys.
    const auto isFile = [](const protocol::SyncHeld& h) {
        return QString::fromStdString(h.key).startsWith(QStringLiteral("files.item."));
    };
    // Files are tallied inside their group as well, because the wording below depends on whether
    // they make up all of it.
    int room = 0;
    int roomFiles = 0;
    int large = 0;
    int largeFiles = 0;
    int plan = 0;
    for (const protocol::SyncHeld& h : sync.held()) {
        switch (h.reason) {
        case SyncHeldReason::storageFull:
            ++room;
            roomFiles += isFile(h);
            break;
        case SyncHeldReason::tooLarge:
            ++large;
            largeFiles += isFile(h);
            break;
        case SyncHeldReason::planLimit:
            ++plan;
            break;
        }
    }
    QStringList reasons;
    // A full space outranks the counts. Otherwise the text says files only if each item in the
    // group is one: three held files give "3 files", two files and a note give "3 items".
    if (room > 0 && sync.spaceFull())
        reasons << tx(u"Storage full", u"空间已满");
    else if (room > 0 && roomFiles == room)
        reasons << (room == 1
                ? tx(u"A file does not fit in the free space", u"有文件放不进剩余空间")
                : tx(u"%1 files do not fit in the free space", u"有 %1 个文件放不进剩余空间")
                      .arg(room));
    else if (room > 0)
        reasons << (room == 1
                ? tx(u"An item does not fit in the free space", u"有内容放不进剩余空间")
                : tx(u"%1 items do not fit in the free space", u"有 %1 项内容放不进剩余空间")
                      .arg(room));
    // As soon as one file is too large, only files are counted here. Without any, the text speaks
    // of an item whatever the number.
    if (largeFiles == 1)
        reasons << tx(u"A file is over the file limit", u"有文件超出单个文件上限");
    else if (largeFiles > 1)
        reasons << tx(u"%1 files are over the file limit", u"有 %1 个文件超出单个文件上限")
                       .arg(largeFiles);
    else if (large > 0)
        reasons << tx(u"An item is too large to sync", u"有内容太大,无法同步");
    if (plan == 1)
        reasons << tx(u"An item is over your plan", u"有 1 项超出了套餐");
    else if (plan > 1)
        reasons << tx(u"%1 items are over your plan", u"有 %1 项超出了套餐").arg(plan);
    // Reached with an empty list when nothing is held for the reasons counted above. Otherwise the
    // parts are joined in the order space, size, plan, as in "Storage full · 2 items are over your
    // plan".
    if (reasons.isEmpty())
        return std::nullopt;
    return reasons.join(QStringLiteral(" · "));
}

// While syncing or after an error the status stands alone. Otherwise the reason for held items
// goes first, as in "Storage full · Last synced: 09:05", so that it survives when the end of the
// line is cut.
QString accountStatusText(const SyncController& sync)
{
    const QString status = syncStatusText(sync);
    if (sync.syncing() || sync.shownError())
        return status;
    if (const auto reason = heldReasonText(sync))
        return *reason + QStringLiteral(" · ") + status;
    return status;
}

// Has to test in the same order as alertDotColor, or the dot's colour and its explanation would
// disagree. The error is tested again because needsAttention does not tell which of its causes
// applied.
std::optional<QString> alertDotReason(const SyncController& sync)
{
    if (needsAttention(sync)) {
        if (sync.shownError() && !sync.syncing())
            return tx(u"Sync failed", u"同步失败");
        return heldReasonText(sync);
    }
    if (sync.showVaultHint())
        return tx(u"Servers and credentials aren't syncing yet.", u"服务器和凭据还没有同步。");
    return std::nullopt;
}

// Danger comes before warning, so a vault hint colours the dot only when nothing needs attention.
std::optional<QColor> alertDotColor(const SyncController& sync)
{
    if (needsAttention(sync))
        return kitPalette().danger();
    if (sync.showVaultHint())
        return kitPalette().warning();
    return std::nullopt;
}

// The avatar

AccountAvatar::AccountAvatar(SyncController* sync, ProfileStore* profile, int size, QWidget* parent)
    : QWidget(parent)
    , m_sync(sync)
    , m_profile(profile)
    , m_size(size)
{
    setFixedSize(size, size);
    setAccessibleName(tx(u"Avatar", u"头像"));
    // update() has several overloads, and qOverload<> picks the one without arguments. A change
    // only asks for a repaint; the picture itself is looked up in paintEvent.
    if (sync)
        connect(sync, &SyncController::changed, this, qOverload<>(&QWidget::update));
    if (profile)
        connect(profile, &ProfileStore::changed, this, qOverload<>(&QWidget::update));
}

// paintEvent relies on this test before it dereferences the profile and its avatar.
bool AccountAvatar::showsImage() const
{
    return m_sync && m_sync->signedIn() && m_profile && m_profile->avatar();
}

QString AccountAvatar::initial() const
{
    return m_sync ? initialOf(displayName(*m_sync, m_profile)) : QString();
}

// There are three cases: the picture, the initial on the accent colour, and a glyph when signed
// out. A picture that is null falls back to the initial. The painter is saved and restored so that
// the circular clip does not reach what the caller draws next.
void paintAvatar(
    QPainter& p, const QRectF& circle, bool signedIn, const QImage& image, const QString& initial)
{
    const AppPalette& palette = kitPalette();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath round;
    round.addEllipse(circle);
    if (signedIn && !image.isNull()) {
        p.setClipPath(round);
        // Scaled to cover the circle: the centred square of the picture.
        QRectF source(image.rect());
        // A picture of 300 by 200 gives a side of 200 and a source starting at 50, 0, so 50 pixels
        // are dropped left and right and nothing is stretched.
        const qreal side = std::min(source.width(), source.height());
        source = QRectF((source.width() - side) / 2, (source.height() - side) / 2, side, side);
        p.drawImage(circle, image, source);
    } else if (signedIn) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.accent());
        p.drawPath(round);
        p.setPen(palette.onAccent());
        p.setFont(kitFont(circle.height() / 2.0, 600));
        p.drawText(circle, Qt::AlignCenter, initial);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.field());
        p.drawPath(round);
        // In a circle of 36 the glyph is 21.6 wide and starts 7.2 from the edge.
        const qreal glyph = circle.height() * 0.6;
        AppIcons::paint(p,
            QRectF(circle.center().x() - glyph / 2, circle.center().y() - glyph / 2, glyph, glyph),
            AppIcon {0xE19F}, palette.textMuted());
    }
    p.restore();
}

void AccountAvatar::paintEvent(QPaintEvent*)
{
    // The image is made again only when the bytes differ from those of the last paint. Signing out
    // or removing the avatar leaves the bytes empty, which replaces the old picture too.
    const QByteArray bytes = showsImage() ? *m_profile->avatar() : QByteArray();
    if (bytes != m_imageBytes) {
        m_imageBytes = bytes;
        m_image = ProfileStore::avatarImage(bytes);
    }
    QPainter p(this);
    paintAvatar(p, QRectF(0, 0, m_size, m_size), m_sync && m_sync->signedIn(), m_image, initial());
}

// Two known ids get translated names; another plan shows the name that came with it, untranslated.
QString planName(const protocol::SyncPlan& plan)
{
    if (plan.id == "free")
        return tx(u"Free", u"免费版");
    if (plan.id == "pro")
        return tx(u"Pro", u"专业版");
    return QString::fromStdString(plan.name);
}

AppTag* makePlanTag(const protocol::SyncPlan& plan)
{
    auto* tag = new AppTag(planName(plan), plan.id == "free" ? AppTone::neutral : AppTone::accent);
    tag->setObjectName(QStringLiteral("account.plan"));
    return tag;
}

// Meters

UsageMeter::UsageMeter(
    const QString& label, const QString& valueText, int64_t used, int64_t limit, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_value(valueText)
    , m_used(used)
    , m_limit(limit)
{
    // Without this flag layouts would not ask heightForWidth, and a value moved to the second line
    // would get no room.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

constexpr int kMeterLine = 18;
constexpr int kMeterGap = 8;

// Measures with the font paintEvent uses for the value. The two must stay the same, or the choice
// between one line and two would not fit what is drawn.
int meterValueWidth(const QString& value)
{
    return QFontMetrics(kitMonoFont(12)).horizontalAdvance(value) + 2;
}

} // namespace

// With a label of 70 and a value of 98 the line needs 176: at that width they still share it, at
// 175 the value moves below. heightForWidth and paintEvent both ask here, so the height and the
// drawing agree.
bool UsageMeter::valueUnderLabel(int width) const
{
    const int labelWidth = QFontMetrics(kitSmallBodyFont()).horizontalAdvance(m_label);
    return labelWidth + kMeterGap + meterValueWidth(m_value) > width;
}

// The gap is not counted, since at this width label and value stand under each other.
int UsageMeter::leastWidth() const
{
    return std::max(
        QFontMetrics(kitSmallBodyFont()).horizontalAdvance(m_label), meterValueWidth(m_value));
}

int UsageMeter::heightForWidth(int width) const
{
    return valueUnderLabel(width) ? 30 + kMeterLine : 30;
}

// A limit of zero or less gives an empty bar and avoids the division. Use beyond the limit stops
// at 1, and any use at all shows at least one hundredth: 5 of 10000 would be 0.0005 and becomes
// 0.01.
double UsageMeter::fraction() const
{
    if (m_limit <= 0)
        return 0;
    double f = std::clamp(double(m_used) / double(m_limit), 0.0, 1.0);
    if (m_used > 0 && f < 0.01)
        f = 0.01;
    return f;
}

QSize UsageMeter::sizeHint() const
{
    return {160, 30};
}

void UsageMeter::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont valueFont = kitMonoFont(12);
    const int valueWidth = meterValueWidth(m_value);
    const bool under = valueUnderLabel(width());
    p.setFont(kitSmallBodyFont());
    p.setPen(palette.textSecondary());
    // Beside the value the label gets what is left: at a width of 200 with a value of 98 that is
    // 94. Anything longer is elided.
    paintElidedText(p, QRectF(0, 0, under ? width() : width() - valueWidth - kMeterGap, kMeterLine),
        m_label, Qt::AlignLeft | Qt::AlignVCenter);
    p.setFont(valueFont);
    p.setPen(over() ? palette.warningText() : palette.text());
    const QRectF valueBox = under ? QRectF(0, kMeterLine, width(), kMeterLine)
                                  : QRectF(width() - valueWidth, 0, valueWidth, kMeterLine);
    p.drawText(valueBox, (under ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, m_value);
    // The bar moves down by the same line height that heightForWidth adds.
    const int top = under ? 22 + kMeterLine : 22;
    const QRectF track(0, top, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.field());
    p.drawRoundedRect(track, 3, 3);
    const double f = fraction();
    if (f > 0) {
        p.setBrush(over() ? palette.warning() : palette.accent());
        p.drawRoundedRect(QRectF(0, top, width() * f, 4), 3, 3);
    }
}

QWidget* makeSpaceMeter(const SyncController& sync)
{
    if (!sync.cloudUsage()) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("account.space"));
        return empty;
    }
    const auto& usage = *sync.cloudUsage();
    auto* meter = new UsageMeter(tx(u"Cloud space", u"云空间"),
        formatBytes(usage.used) + QStringLiteral(" / ") + formatBytes(usage.total), usage.used,
        usage.total);
    meter->setObjectName(QStringLiteral("account.space"));
    return meter;
}

// The error line and busy attempts

AccountErrorLine::AccountErrorLine(QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("sync.error"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(kitFont(12));
    followPalette(this, [=, this](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, theme.dangerText());
    });
    // Takes no room in the form until there is an error to show.
    hide();
}

void AccountErrorLine::setError(const std::optional<QString>& error)
{
    showErrorLine(this, error);
    // Each failure it is given is news, also one that says what the last one said.
    if (!isHidden())
        bringIntoView(this);
}

AccountWorking::AccountWorking(AccountErrorLine* errorLine, QObject* parent)
    : QObject(parent)
    , m_errorLine(errorLine)
{
}

void AccountWorking::setError(const QString& error)
{
    m_error = error;
    if (m_errorLine)
        m_errorLine->setError(error);
}

// Clearing the busy state enables each registered button, also one that was disabled for another
// reason before.
void AccountWorking::setBusy(bool busy)
{
    m_busy = busy;
    for (const auto& button : std::as_const(m_buttons))
        if (button)
            button->setEnabled(!busy);
    emit busyChanged(busy);
}

// The busy mark is set before the first suspension, so a second click or Return during the wait is
// refused with false. The action is taken by value, which keeps its captures alive in this
// coroutine's frame until it has finished.
QCoro::Task<bool> AccountWorking::attempt(std::function<QCoro::Task<void>()> action)
{
    if (m_busy)
        co_return false;
    QPointer self(this);
    setBusy(true);
    setError({});
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait can outlive this object, for instance when its dialog is destroyed. No member may
    // be touched then, but the result is still reported.
    if (!self)
        co_return !failure;
    if (failure)
        setError(accountMessage(failure));
    setBusy(false);
    co_return !failure;
}

// A failure leaves the dialog open with the error shown, ready for another try. The dialog is
// checked after the wait because it may be gone by then.
QCoro::Task<void> acceptWhenDone(QPointer<QDialog> dialog, QPointer<AccountWorking> working,
    std::function<QCoro::Task<void>()> action)
{
    if (!working)
        co_return;
    const bool ok = co_await working->attempt(std::move(action));
    if (ok && dialog)
        dialog->accept();
}

// Confirmation by a mailed code

QCoro::Task<bool> confirmByEmail(QWidget* context, SyncController* sync,
    protocol::SyncConfirm action, std::function<QCoro::Task<void>(QString code)> onCode)
{
    // The result is true only if the dialog was accepted, which happens once onCode has finished
    // without throwing. Cancelling, a code that could not be requested, or a lost screen or
    // controller give false.
    QPointer<QWidget> screen(context);
    QPointer<SyncController> controller(sync);
    if (!controller)
        co_return false;
    std::exception_ptr failure;
    try {
        co_await controller->requestConfirmCode(action);
    } catch (...) {
        // The exception is kept for later because co_await is not allowed inside a catch block,
        // and the message dialog below has to be awaited.
        failure = std::current_exception();
    }
    if (!screen || !controller)
        co_return false;
    if (failure) {
        // No code field follows: the title says what happened, the text why (a wait the service
        // asks for, a connection that failed).
        co_await showMessageDialog(
            screen, tx(u"Couldn't send a code", u"无法发送验证码"), accountMessage(failure));
        co_return false;
    }

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* intro
        = kitLabel(tx(u"To confirm it is you, we sent a code to ", u"为了确认是你本人,我们给 ")
                + controller->email() + tx(u".", u" 发了一个验证码。"),
            kitFont(13), InkRole::text);
    static_cast<QLabel*>(intro)->setWordWrap(true);
    layout->addWidget(intro);
    auto* field = new AppTextField(QStringLiteral("sync.confirmCode"),
        tx(u"The 6 digits from the email", u"邮件里的 6 位数字"));
    // This is a hint for on-screen keyboards and does not filter what is typed.
    field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The form line's label names the field too.
    layout->addWidget(new FormRow(tx(u"Code", u"验证码"), field));
    auto* error = new AccountErrorLine;
    layout->addWidget(error);
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* confirm = new AppButton(AppButton::Kind::filled, tx(u"Confirm", u"确认"));
    confirm->setObjectName(QStringLiteral("sync.confirmCode.submit"));
    AppDialog::Options frame;
    frame.actions = {cancel, confirm};
    frame.width = 460;
    QPointer<AppDialog> dialog
        = new AppDialog(screen, tx(u"Enter the code", u"输入验证码"), body, frame);
    dialog->setObjectName(QStringLiteral("sync.codeDialog"));
    dialog->setInitialFocus(field->edit());
    // As a child of the dialog it is destroyed with it, even in the middle of an attempt.
    auto* working = new AccountWorking(error, dialog);
    working->addButton(cancel);
    working->addButton(confirm);
    // Shared by the button and the Return key. Return still works while the buttons are disabled,
    // so the busy test in attempt() is what stops a second submission. Blank text is ignored;
    // other text goes to onCode as typed.
    auto submit = [dialog, field, working, onCode] {
        const QString text = field->edit()->text();
        if (!text.trimmed().isEmpty())
            acceptWhenDone(dialog.data(), working, [onCode, text] { return onCode(text); });
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    // After a refused code the wait goes on: the same dialog takes the next try, and no new code
    // is requested.
    const int code = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

} // namespace tarnwick
