// The MCP service on chosen local-network links: applied, saved, restored after a start, and
// withdrawn when a link vanishes. An exposure never outlives its check: a failure after the
// backend opened the links withdraws them again.
#include "mcp/mcp_controller.h"

#include "app_api.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"

#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace api = bindings::api;

namespace {

// A link that vanishes is noticed after at most about this long, plus the time the search takes.
constexpr auto kNetworkCheck = std::chrono::seconds(10);

std::vector<QString> keysOf(const LanNetwork& network)
{
    std::vector<QString> keys;
    for (const auto& link : network.links)
        keys.push_back(link.key());
    return keys;
}

bool contains(const std::vector<QString>& keys, const QString& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An empty list closes the links. Errors are swallowed because the callers are either switching
// the exposure off or already have a failure to report.
QCoro::Task<void> withdrawQuietly()
{
    try {
        co_await api::mcp::mcpSetLan({});
    } catch (...) {
    }
}

} // namespace

QCoro::Task<void> McpController::openLan(std::vector<LanLink> links)
{
    // The controller may be destroyed during a co_await, so members are touched again only after
    // self has been checked.
    QPointer<McpController> self(this);
    co_await load();
    if (!self || m_disposed)
        co_return;
    m_lanError.reset();
    m_lanDropped.clear();
    if (links.empty()) {
        m_lanError = WordedText::words(u"No local network address was found on this device. "
                                       u"Connect to your home or work network first.",
            u"找不到本机的局域网地址:连接家里或公司的网络后再开启。");
    } else {
        co_await applyLan(std::move(links));
        if (!self)
            co_return;
    }
    notify();
}

QCoro::Task<void> McpController::closeLan()
{
    QPointer<McpController> self(this);
    co_await load();
    if (!self || m_disposed)
        co_return;
    m_lanError.reset();
    m_lanDropped.clear();
    co_await applyLan({});
    if (self)
        notify();
}

void McpController::dismissLanDropped()
{
    m_lanDropped.clear();
    notify();
}

// An empty list switches the exposure off and erases the saved keys. Otherwise the order is open,
// save, start the timer and only then fill m_lanLinks, so a failure after opening is undone by one
// withdrawal. Errors go to m_lanError, and calling notify is left to the callers.
QCoro::Task<void> McpController::applyLan(std::vector<LanLink> links)
{
    QPointer<McpController> self(this);
    // Stopped first, so that the timer starts no check of the old links while the new list is
    // being applied.
    m_lanTimer.reset();
    if (links.empty()) {
        const bool wasOn = !m_lanLinks.empty();
        m_lanLinks.clear();
        if (wasOn && running())
            co_await withdrawQuietly();
        if (!self)
            co_return;
        try {
            // Erased even when no link was open, so that a later restore finds nothing to reopen.
            co_await m_settings->set(kLanKey, std::nullopt);
        } catch (...) {
            if (self)
                m_lanError = failureWords(std::current_exception());
        }
        co_return;
    }
    if (!running())
        co_return;
    // Compared after the wait, as running() alone could not tell a service that was stopped and
    // started again from the same run.
    const int run = m_run;
    std::vector<std::string> addresses;
    QStringList keys;
    for (const auto& link : links) {
        addresses.push_back(link.address.toStdString());
        keys << link.key();
    }
    std::vector<std::string> urls;
    try {
        urls = co_await api::mcp::mcpSetLan(addresses);
    } catch (...) {
        if (self)
            m_lanError = failureWords(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    if (run != m_run || !running()) {
        // The service stopped meanwhile; the stop already ended the run's exposure.
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Addresses are paired with links by position further down, so the counts must match. The
        // throw leads into the same withdrawal as a failed save.
        if (urls.size() != links.size())
            throw std::runtime_error("the service answered another number of addresses");
        co_await m_settings->set(kLanKey, keys.join(u','));
    } catch (...) {
        // Only kept here, because co_await is not allowed inside a catch block and the withdrawal
        // needs one.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        try {
            m_lanTimer = m_clock->start(kNetworkCheck, true, [this] { checkNetwork(); });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Nothing stays exposed without its watchdog.
        m_lanTimer.reset();
        m_lanLinks.clear();
        co_await withdrawQuietly();
        if (self)
            m_lanError = failureWords(failure);
        co_return;
    }
    m_lanLinks.clear();
    for (size_t i = 0; i < links.size(); ++i)
        m_lanLinks.emplace_back(links[i], QString::fromStdString(urls[i]));
}

QCoro::Task<void> McpController::restoreLan()
{
    QPointer<McpController> self(this);
    std::optional<QString> stored;
    try {
        stored = co_await m_settings->get(kLanKey);
    } catch (...) {
        co_return;
    }
    if (!self || !stored || stored->isEmpty())
        co_return;
    std::vector<LanLink> saved;
    // A key that cannot be parsed is skipped and does not appear among the dropped links.
    for (const QString& part : stored->split(u','))
        if (auto link = LanLink::fromKey(part))
            saved.push_back(*link);
    // A copy in the coroutine's frame, so the finder stays alive during its search even if the
    // controller is destroyed.
    const LanFinder find = m_findLan;
    const LanNetwork network = co_await find();
    if (!self || !running())
        co_return;
    const auto now = keysOf(network);
    std::vector<LanLink> kept;
    for (const auto& link : saved) {
        if (contains(now, link.key()))
            kept.push_back(link);
        else
            m_lanDropped.push_back(link);
    }
    // A successful apply also saves the shorter list: with two links saved and one present, only
    // that one is tried at the next start. With none left, the setting is erased.
    co_await applyLan(std::move(kept));
    if (self)
        notify();
}

QCoro::Task<void> McpController::checkNetwork()
{
    QPointer<McpController> self(this);
    if (m_lanLinks.empty())
        co_return;
    const LanFinder find = m_findLan;
    const LanNetwork network = co_await find();
    // Checked again because the links may have been closed during the search.
    if (!self || m_lanLinks.empty())
        co_return;
    const auto now = keysOf(network);
    std::vector<LanLink> gone;
    std::vector<LanLink> kept;
    for (const auto& [link, url] : m_lanLinks) {
        if (contains(now, link.key()))
            kept.push_back(link);
        else
            gone.push_back(link);
    }
    if (gone.empty())
        co_return;
    // The service is given the full list of remaining links, not the difference, and an empty one
    // switches the exposure off.
    co_await applyLan(std::move(kept));
    if (!self)
        co_return;
    // Added to the earlier drops, which stay listed until they are dismissed or the links are
    // opened or closed by hand.
    m_lanDropped.insert(m_lanDropped.end(), gone.begin(), gone.end());
    notify();
}

} // namespace tarnwick
