/*
 * Shows a button that opens a menu of the saved servers and hands the pick to m_onChoose. The menu
 * is awaited in a coroutine that outlives openMenu, so it has to allow for this widget being gone
 * when the answer comes. Choosing does not change the button's label here; button() lets the owner
 * do that.
 */
#include "activity/server_filter.h"

#include "activity/filter_button.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_menu.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QPointer>

namespace tarnwick {

ServerFilter::ServerFilter(std::vector<protocol::Server> servers,
    std::function<void(std::optional<int64_t>)> onChoose, QWidget* parent)
    : QWidget(parent)
    , m_servers(std::move(servers))
    , m_onChoose(std::move(onChoose))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new FilterButton(tx(u"All servers", u"全部服务器"),
        tx(u"Filter by server", u"按服务器筛选"), kitSmallTitleFont());
    m_button->setObjectName(QStringLiteral("ai.serverFilter"));
    m_button->onPress = [this] { openMenu(); };
    layout->addWidget(m_button, 0, Qt::AlignLeft);
}

void ServerFilter::openMenu()
{
    // 0 stands for "All servers"; saved server ids start at 1.
    std::vector<AppMenuEntry<int64_t>> entries;
    entries.push_back(AppMenuItem<int64_t> {0, tx(u"All servers", u"全部服务器"), AppIcons::check,
        {}, {}, false, true, QStringLiteral("ai.serverFilter.all")});
    for (const protocol::Server& server : m_servers)
        entries.push_back(
            AppMenuItem<int64_t> {server.id, QString::fromStdString(server.name), std::nullopt, {},
                {}, false, true, QStringLiteral("ai.serverFilter.") + QString::number(server.id)});
    // The lower left corner of the button in window coordinates, so the menu opens just below it.
    const QPoint at = m_button->mapTo(window(), QPoint(0, m_button->height()));
    // Captures nothing on purpose: the lambda object dies when openMenu returns, while its
    // parameters live on in the coroutine's frame.
    const auto run = [](QPointer<ServerFilter> self,
                         QCoro::Task<std::optional<int64_t>> menu) -> QCoro::Task<void> {
        const std::optional<int64_t> chosen = co_await std::move(menu);
        if (!chosen || !self || !self->m_onChoose)
            co_return;
        // Called through a copy, since the callback may delete this filter and m_onChoose with it.
        const auto callback = self->m_onChoose;
        callback(*chosen == 0 ? std::nullopt : std::optional<int64_t>(*chosen));
    };
    run(QPointer<ServerFilter>(this), showAppMenu<int64_t>(this, at, std::move(entries)));
}

} // namespace tarnwick
