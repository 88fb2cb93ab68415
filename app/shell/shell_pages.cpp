/*
 * Holds the state that decides which page is in front and which page tabs are open, without
 * touching a widget. What is open (flags, ids, session pointers) is kept apart from `page`, which
 * names the one in front. Methods that close something clear its state and fall back to the server
 * page if it was in front, while closing anything else leaves `page` alone.
 */
#include "shell/shell_pages.h"

#include "l10n/localization.h"

#include <algorithm>

namespace tarnwick {

// There is no default case, so a compiler can warn about a view that was added but not labelled; a
// value outside the enum gives an empty string.
QString workspaceViewLabel(WorkspaceView view)
{
    switch (view) {
    case WorkspaceView::terminal: return tx(u"Terminal", u"终端");
    case WorkspaceView::files: return tx(u"Files", u"文件");
    case WorkspaceView::monitor: return tx(u"Monitoring", u"监控");
    case WorkspaceView::containers: return tx(u"Containers", u"容器");
    case WorkspaceView::forwards: return tx(u"Forwarding", u"转发");
    }
    return {};
}

WorkspaceView ShellPageModel::viewOf(const TerminalSession* activeTab) const
{
    if (!activeTab)
        return viewWithoutTab;
    // The pointer is just a map key and is not read. A tab without an entry shows the terminal
    // view, and looking it up adds none.
    const auto it = viewByTab.find(activeTab);
    return it == viewByTab.end() ? WorkspaceView::terminal : it->second;
}

void ShellPageModel::setView(const TerminalSession* activeTab, WorkspaceView view)
{
    if (activeTab)
        viewByTab[activeTab] = view;
    else
        viewWithoutTab = view;
}

void ShellPageModel::reconcile(int selectionCounter, const std::vector<RdpSession*>& desktops)
{
    // A changed counter brings the server page forward once. With 3 seen, a call with 4 switches;
    // a second call with 4 leaves the page as it is.
    if (selectionCounter != selectionSeen) {
        selectionSeen = selectionCounter;
        page = ShellPage::server;
    }
    if (desktopSession
        && std::find(desktops.begin(), desktops.end(), desktopSession.data()) == desktops.end()) {
        desktopSession = nullptr;
        if (page == ShellPage::desktop)
            page = ShellPage::server;
    } else if (!desktopSession && page == ShellPage::desktop) {
        // Covers a desktop page left in front with no session held.
        page = ShellPage::server;
    }
}

namespace {
// Pages without a flag give null: open then just brings them forward, and isOpen reports false
// even for the one in front.
bool* flagOf(ShellPageModel& m, ShellPage page)
{
    switch (page) {
    case ShellPage::forwards: return &m.forwardsOpen;
    case ShellPage::station: return &m.stationOpen;
    case ShellPage::beacon: return &m.beaconOpen;
    case ShellPage::credentials: return &m.credentialsOpen;
    case ShellPage::account: return &m.accountOpen;
    case ShellPage::settings: return &m.settingsOpen;
    default: return nullptr;
    }
}
} // namespace

void ShellPageModel::open(ShellPage p)
{
    if (bool* flag = flagOf(*this, p))
        *flag = true;
    page = p;
}

void ShellPageModel::close(ShellPage p)
{
    if (bool* flag = flagOf(*this, p))
        *flag = false;
    if (p == ShellPage::note)
        noteId.reset();
    if (page == p)
        page = ShellPage::server;
}

bool ShellPageModel::isOpen(ShellPage p) const
{
    if (const bool* flag = flagOf(const_cast<ShellPageModel&>(*this), p))
        return *flag;
    return false;
}

void ShellPageModel::openSettings(const std::optional<QString>& category)
{
    // Must be decided before open() sets settingsOpen. Without a category, closed settings start
    // at "general" and open ones keep their place.
    if (category)
        settingsCategory = *category;
    else if (!settingsOpen)
        settingsCategory = QStringLiteral("general");
    open(ShellPage::settings);
}

// With tabs 1:a and 2:b and tab 2 in front, opening a selects tab 1, opening c turns tab 2 to c,
// and opening c with newTab adds a tab. Ids come from a rising counter, so a dropped id is not
// reused here.
void ShellPageModel::openPreview(const QString& fileId, bool newTab)
{
    const auto showing = std::find_if(previewTabs.begin(), previewTabs.end(),
        [&](const FileTab& t) { return t.fileId == fileId; });
    if (showing != previewTabs.end()) {
        previewId = showing->id;
    } else {
        const auto shown = std::find_if(previewTabs.begin(), previewTabs.end(),
            [&](const FileTab& t) { return previewId && t.id == *previewId; });
        if (newTab || page != ShellPage::preview || shown == previewTabs.end()) {
            previewTabs.push_back({nextPreviewId++, fileId});
            previewId = previewTabs.back().id;
        } else {
            shown->fileId = fileId;
        }
    }
    page = ShellPage::preview;
}

void ShellPageModel::turnPreview(int tabId, const QString& fileId)
{
    const auto other = std::find_if(previewTabs.begin(), previewTabs.end(),
        [&](const FileTab& t) { return t.fileId == fileId && t.id != tabId; });
    // If another tab already shows the file, that tab is selected and this one keeps its own, so
    // turning does not create a duplicate.
    if (other != previewTabs.end()) {
        previewId = other->id;
        return;
    }
    for (FileTab& tab : previewTabs)
        if (tab.id == tabId)
            tab.fileId = fileId;
}

void ShellPageModel::showPreview(int tabId)
{
    previewId = tabId;
    page = ShellPage::preview;
}

void ShellPageModel::dropPreview(int tabId)
{
    std::erase_if(previewTabs, [&](const FileTab& t) { return t.id == tabId; });
    // Dropping the selected tab selects the last one left; dropping another keeps the selection.
    if (previewId == tabId) {
        previewId = previewTabs.empty() ? std::nullopt : std::optional(previewTabs.back().id);
        if (previewTabs.empty() && page == ShellPage::preview)
            page = ShellPage::server;
    }
}

void ShellPageModel::localClosed(const LocalTerminalSession* closed, int position,
    const std::vector<LocalTerminalSession*>& remaining)
{
    // Returns only if a different, live session is held. A null pointer goes on, since the closed
    // session may already be destroyed.
    if (localSession.data() != closed && localSession)
        return;
    if (!remaining.empty()) {
        const int count = static_cast<int>(remaining.size());
        // The next session slides into the freed position; past the end, the last is taken.
        // Closing position 2 of three leaves two, so 2 is clamped to 1.
        localSession = remaining[std::clamp(position, 0, count - 1)];
    } else {
        localSession = nullptr;
        if (page == ShellPage::local)
            page = ShellPage::server;
    }
}

void ShellPageModel::desktopClosed(const RdpSession* closed)
{
    if (desktopSession.data() != closed && desktopSession)
        return;
    desktopSession = nullptr;
    if (page == ShellPage::desktop)
        page = ShellPage::server;
}

void ShellPageModel::activityClosed(const std::vector<ActivityScope>& open)
{
    // `open` lists the scopes that remain; a scope still among them is kept.
    if (activityScope && std::find(open.begin(), open.end(), *activityScope) == open.end()) {
        activityScope.reset();
        if (page == ShellPage::activity)
            page = ShellPage::server;
    }
}

void ShellPageModel::noteGone()
{
    noteId.reset();
    if (page == ShellPage::note)
        page = ShellPage::server;
}

} // namespace tarnwick
