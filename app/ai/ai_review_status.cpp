/*
 * Polls the state of the automatic command review and shows it as one status line. The builder
 * holds the fetch, the timer and the last result: its first show starts the polling, and each load
 * runs one coroutine that stores the answer and emits statusChanged. The summary draws from its
 * own copy of the status. The function at the end joins the two, so that status goes down through
 * the signal and a click on the retry button comes back up as a load.
 */
#include "ai_review_status.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include "app_api.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

class QtPollTimer final : public AiPollTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        m_timer.setInterval(interval);
        // Drops the connection of an earlier start; without this a second start would run the old
        // tick as well as the new one.
        QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(tick));
        m_timer.start();
    }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace

AiReviewStatusBuilder::AiReviewStatusBuilder(std::shared_ptr<const void> reloadKey, QWidget* child,
    Fetch fetch, std::unique_ptr<AiPollTimer> timer, QWidget* parent)
    : QWidget(parent)
    , m_reloadKey(std::move(reloadKey))
    , m_fetch(std::move(fetch))
    , m_timer(std::move(timer))
{
    if (!m_fetch)
        m_fetch = [](bool retry) { return bindings::api::ai::getAiReviewStatus(retry); };
    if (!m_timer)
        m_timer = std::make_unique<QtPollTimer>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

AiReviewStatusBuilder::~AiReviewStatusBuilder()
{
    // The tick captures this, so the timer has to be quiet before the builder goes, whichever kind
    // of timer was passed in.
    m_timer->stop();
}

void AiReviewStatusBuilder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget appears again; the flag lets the first load and
    // the timer's start happen once.
    if (m_started)
        return;
    m_started = true;
    load(false);
    m_timer->start(kInterval, [this] { load(false); });
}

void AiReviewStatusBuilder::setReloadKey(std::shared_ptr<const void> key)
{
    if (key == m_reloadKey)
        return;
    m_reloadKey = std::move(key);
    // Marks a fetch still running as one for the old key. The load at the end then returns at
    // once, because m_loading is set, and run() starts the new fetch when the old one ends.
    ++m_generation;
    m_status.reset();
    emit statusChanged();
    load(false);
}

void AiReviewStatusBuilder::load(bool retry)
{
    if (m_loading)
        return;
    run(QPointer(this), m_fetch, retry); // Runs on by itself.
}

// Static, with its arguments by value: the coroutine keeps its own guard and its own copy of the
// fetch, so it can outlive the widget while it waits.
QCoro::Task<void> AiReviewStatusBuilder::run(
    QPointer<AiReviewStatusBuilder> self, Fetch fetch, bool retry)
{
    if (!self)
        co_return;
    self->m_loading = true;
    const int generation = self->m_generation;
    std::optional<protocol::AiReviewStatus> status;
    try {
        status = co_await fetch(retry);
    } catch (...) {
        // A failed fetch counts as no status, so the line returns to the checking text instead of
        // keeping an old result.
        status.reset();
    }
    if (!self)
        co_return;
    self->m_loading = false;
    if (self->m_generation == generation) {
        self->m_status = std::move(status);
        emit self->statusChanged();
    } else {
        // A fetch begun at generation 0 whose key changes once finds 1 here: its answer is dropped
        // and the new key is asked. m_loading must already be false, or this load would do
        // nothing.
        self->load(false);
    }
}

AiReviewStatusSummary::AiReviewStatusSummary(std::function<void()> retry, QWidget* parent)
    : QWidget(parent)
    , m_iconSlot(new QWidget(this))
    , m_text(new QLabel(this))
    , m_retry(new AppButton(AppButton::Kind::text, QString(), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_iconSlot->setFixedSize(16, 16);
    auto* slotLayout = new QHBoxLayout(m_iconSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_iconSlot, 0, Qt::AlignVCenter);
    m_text->setObjectName(QStringLiteral("ai.review.status"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(kitSmallBodyFont());
    row->addWidget(m_text, 1);
    m_retry->setObjectName(QStringLiteral("ai.review.retry"));
    m_retry->setTextSource([] { return tx(u"Check again", u"重新检查"); });
    connect(m_retry, &QAbstractButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    row->addWidget(m_retry, 0, Qt::AlignVCenter);
    refresh();
}

void AiReviewStatusSummary::setStatus(const std::optional<protocol::AiReviewStatus>& status)
{
    m_status = status;
    refresh();
}

void AiReviewStatusSummary::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        refresh();
}

void AiReviewStatusSummary::refresh()
{
    m_warning = !m_status || m_status->checking || !m_status->available;
    // Deleting a widget also takes it out of its layout, so the slot holds one icon at a time.
    delete m_icon;
    const bool warn = m_warning;
    m_icon = new GlyphView(
        warn ? AppIcons::alert : AppIcons::check, 16,
        [warn] { return warn ? kitPalette().warningText() : kitPalette().textSecondary(); },
        m_iconSlot);
    m_iconSlot->layout()->addWidget(m_icon);
    m_text->setText(m_status ? QString::fromStdString(m_status->message)
                             : tx(u"Checking AI review status; it is not shown as active until "
                                  u"availability is confirmed.",
                                 u"正在检查 AI 审核是否可用;确认可用之前不会显示为已生效。"));
    followPalette(m_text, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, warn ? theme.warningText() : theme.textSecondary());
    });
}

AiReviewStatusBuilder* makeAiReviewStatusNotice(
    std::shared_ptr<const void> reloadKey, QWidget* parent)
{
    // The summary is needed to make the builder, so it gets no retry function of its own; its
    // button is found by object name and connected below.
    auto* summary = new AiReviewStatusSummary({});
    auto* builder = new AiReviewStatusBuilder(std::move(reloadKey), summary, {}, {}, parent);
    QPointer<AiReviewStatusBuilder> guard(builder);
    // The retry button reaches the builder through its own guard.
    QObject::connect(builder, &AiReviewStatusBuilder::statusChanged, summary,
        [guard, summary] { summary->setStatus(guard->status()); });
    auto* retry = summary->findChild<AppButton*>(QStringLiteral("ai.review.retry"));
    QObject::connect(retry, &QAbstractButton::clicked, builder, [guard] {
        if (guard)
            guard->retry();
    });
    return builder;
}

} // namespace tarnwick
