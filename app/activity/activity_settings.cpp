/*
 * Builds two setting cards, one to choose how long the log is kept and one to clear it. The
 * retention is read when the widget is first shown, and the control for it is made once that
 * answer arrives. A choice is displayed at once and then stored; if storing fails, the earlier
 * value returns with a message. The backend calls run in detached coroutines that hold a QPointer,
 * so the widget may be deleted while one is waiting.
 */
#include "activity/activity_settings.h"

#include "app_api.h"
#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "widgets/app_button.h"
#include "widgets/app_segmented.h"
#include "widgets/dialogs.h"
#include "widgets/setting_card.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace activity_api = bindings::api::activity;

// Asks the backend nothing. The retention card gets an empty body, which showDays() fills later
// through m_retentionBody.
ActivitySettings::ActivitySettings(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("activity.settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* body = new QWidget;
    m_retentionBody = new QHBoxLayout(body);
    m_retentionBody->setContentsMargins(0, 12, 0, 0);
    auto* keep = new SettingCard(tx(u"Keep activity for", u"操作记录保存多久"),
        tx(u"Commands the AI assistant and the MCP service ran and files they transferred. Kept "
           u"on this computer only, not synced. Keys and passwords are redacted before anything "
           u"is stored.",
            u"AI 助手和 MCP "
            u"服务执行过的命令、传输过的文件,只保存在本机,不会同步。密钥、口令等在保存之"
            u"前就已隐去。"),
        {.body = body});
    keep->setObjectName(QStringLiteral("activity.retentionCard"));
    column->addWidget(keep);

    auto* clearButton = new AppButton(AppButton::Kind::outlined, tx(u"Clear", u"清空"));
    clearButton->setObjectName(QStringLiteral("activity.clear"));
    connect(clearButton, &QAbstractButton::clicked, this, [this] { clear(); });
    auto* clearCard = new SettingCard(tx(u"Clear activity", u"清空操作记录"),
        tx(u"Deletes the activity of all servers. This cannot be undone. Anything still running "
           u"is kept.",
            u"删除所有服务器的记录,删除后无法恢复。正在执行的会保留。"),
        {.trailing = clearButton});
    clearCard->setObjectName(QStringLiteral("activity.clearCard"));
    column->addWidget(clearCard);
    column->addStretch(1);
}

QString ActivitySettings::daysLabel(int64_t days)
{
    return QString::number(days) + txPlural(days, u" day", u" days", u" 天");
}

void ActivitySettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, but the value is read once. The flag is set before the
    // read begins, so showing it again during the wait does not start a second one.
    if (m_asked)
        return;
    m_asked = true;
    const auto read = [](QPointer<ActivitySettings> self) -> QCoro::Task<void> {
        std::optional<int64_t> days;
        try {
            days = int64_t(co_await activity_api::activityRetentionDays());
        } catch (...) {
            // Unread: the card stays without its control.
        }
        if (self && days)
            self->showDays(days);
    };
    read(QPointer<ActivitySettings>(this));
}

// Records the value and makes the control on the first call that has one; later calls only move
// its selection. Without a value the control is left as it is.
void ActivitySettings::showDays(std::optional<int64_t> days)
{
    m_days = days;
    if (!days)
        return;
    if (m_retention) {
        m_retention->setValue(QVariant::fromValue(*days));
        return;
    }
    QList<AppSegmented::Segment> segments;
    for (const int64_t choice : CoreBackend::instance().activityRetentionChoices())
        segments.append({QVariant::fromValue(choice), daysLabel(choice)});
    // Created with its value already set and connected afterwards, so making it cannot store the
    // value just read.
    m_retention = new AppSegmented(QVariant::fromValue(*days), segments);
    m_retention->setObjectName(QStringLiteral("activity.retention"));
    m_retention->setAccessibleName(tx(u"Keep activity for", u"操作记录保存多久"));
    m_retention->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_retention->setMinimumWidth(0);
    connect(m_retention, &AppSegmented::changed, this,
        [this](const QVariant& value) { setDays(value.toLongLong()); });
    m_retentionBody->addWidget(m_retention, 1, Qt::AlignLeft);
}

void ActivitySettings::setDays(int64_t days)
{
    // Must be read before showDays(), which overwrites m_days. Going from 7 to 30 keeps 7 here,
    // and a failed store shows 7 again.
    const std::optional<int64_t> before = m_days;
    showDays(days);
    const auto store = [](QPointer<ActivitySettings> self, int64_t days,
                           std::optional<int64_t> before) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await activity_api::setActivityRetentionDays(uint32_t(days));
        } catch (...) {
            failure = std::current_exception();
        }
        // Success needs no further step, as the new value is already on screen.
        if (!failure || !self)
            co_return;
        self->showDays(before);
        self->say(failureNotice(failure));
    };
    store(QPointer<ActivitySettings>(this), days, before);
}

void ActivitySettings::clear()
{
    const auto run = [](QPointer<ActivitySettings> self) -> QCoro::Task<void> {
        ConfirmDialogOptions options;
        options.title = tx(u"Clear activity", u"清空操作记录");
        options.message = tx(u"Deleted activity cannot be recovered.", u"操作记录删除后无法恢复。");
        options.confirmLabel = tx(u"Clear", u"清空");
        options.destructive = true;
        // The widget can go away while the dialog is open, so self is tested along with the
        // answer, and again after the deletion below.
        const bool confirmed = co_await showConfirmDialog(self, std::move(options));
        if (!confirmed || !self)
            co_return;
        std::exception_ptr failure;
        uint32_t deleted = 0;
        try {
            deleted = co_await activity_api::clearActivity();
        } catch (...) {
            failure = std::current_exception();
        }
        // The entries may already be deleted at this point; without the widget there is just no
        // place to report it.
        if (!self)
            co_return;
        if (failure) {
            self->say(failureNotice(failure));
            co_return;
        }
        // The count comes from the backend and also picks the word: 1 gives "Deleted 1 entry",
        // while 0 still produces a message.
        self->say(tx(u"Deleted ", u"已删除 ") + QString::number(deleted)
            + txPlural(deleted, u" entry", u" entries", u" 条"));
    };
    run(QPointer<ActivitySettings>(this));
}

void ActivitySettings::say(const QString& text)
{
    auto* label = new ShortMessage(text);
    label->setObjectName(QStringLiteral("activity.message"));
    ToastHost::of(this)->showNow(label);
}

} // namespace tarnwick
