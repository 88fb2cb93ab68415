// The shell's station pages (the station page tab and the preview tabs of station files) and
// its hook that sends station items to servers.
#include "shell/app_shell.h"

#include "cloud/file_station.h"
#include "cloud/station_actions.h"
#include "cloud/station_page.h"
#include "cloud/station_preview_content.h"
#include "cloud/station_preview_view.h"
#include "cloud/station_send_dialog.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "widgets/dialogs.h"

#include <algorithm>

namespace tarnwick {

// The page may call either callback long after this method returns, so both hold the shell through
// a QPointer and do nothing once it is gone.
QWidget* AppShell::makeStationPage()
{
    QPointer<AppShell> self(this);
    // The same hook as the cloud sidebar's: the content is fetched first, then the send dialog.
    auto* page = new StationPage(&m_state, [self](std::vector<StationItem> items) {
        if (self)
            self->sendFromStation(std::move(items));
    });
    page->setOpenTab([self](StationFile file) {
        if (self)
            self->change([&] { self->m_pages.openPreview(file.id, true); });
    });
    return page;
}

// Finds the tab, then the file it points to, and gives null when either is missing.
// appendPreviewTabs skips a tab without a file in the same way, so the tab strip and the page
// agree.
QWidget* AppShell::buildPreviewPage(int tabId)
{
    const auto tab = std::find_if(m_pages.previewTabs.begin(), m_pages.previewTabs.end(),
        [&](const FileTab& t) { return t.id == tabId; });
    if (tab == m_pages.previewTabs.end())
        return nullptr;
    const StationFile* file = m_state.station().byId(tab->fileId);
    if (!file)
        return nullptr;
    // The key comes from the tab's id, not the file's, so turning to another picture keeps it: tab
    // 7 stays "preview-7". appendPreviewTabs builds the same string; change both together.
    const QString key = QStringLiteral("preview-") + QString::number(tabId);
    const auto images = stationImagesIn(m_state.station(), file->folder);
    QPointer<AppShell> self(this);
    auto* view = static_cast<StationPreviewView*>(keyedPage(key, [&]() -> QWidget* {
        auto* made = new StationPreviewView(&m_state, images, *file, [self, tabId](StationFile f) {
            if (self)
                self->change([&] { self->m_pages.turnPreview(tabId, f.id); });
        });
        made->setObjectName(key);
        return made;
    }));
    // Runs even when the factory above did not, so a view made earlier shows the file its tab has
    // since turned to, with the folder's current pictures.
    view->setFile(*file, images);
    return view;
}

void AppShell::appendPreviewTabs(std::vector<PageTab>& tabs) const
{
    auto* self = const_cast<AppShell*>(this);
    const ShellPage page = m_pages.page;
    for (const FileTab& fileTab : m_pages.previewTabs) {
        const StationFile* file = m_state.station().byId(fileTab.fileId);
        // The tab is only left out of the strip; its entry stays in previewTabs.
        if (!file)
            continue;
        PageTab tab;
        tab.key = QStringLiteral("preview-") + QString::number(fileTab.id);
        tab.icon = isStationImage(file->name) ? AppIcon {0xE0F6} : AppIcon {0xE0C0};
        tab.title = file->name;
        tab.selected = page == ShellPage::preview && m_pages.previewId == fileTab.id;
        // Copied because the callbacks outlive fileTab, which is a reference into previewTabs.
        const int id = fileTab.id;
        tab.select = [self, id] { self->change([&] { self->m_pages.showPreview(id); }); };
        tab.close = [self, id] { self->change([&] { self->m_pages.dropPreview(id); }); };
        tabs.push_back(std::move(tab));
    }
}

QCoro::Task<void> AppShell::sendFromStation(std::vector<StationItem> items)
{
    if (items.empty())
        co_return;
    QPointer<AppShell> self(this);
    AppState& state = m_state;
    // The content must be on this device first: the station's download dialog fetches it.
    const bool ready = co_await ensureStationContent(this, &state, items);
    // The shell may have been deleted during the wait, so self is checked before anything below
    // uses its state again.
    if (!ready || !self)
        co_return;
    QPointer<SessionRegistry> registry(&state.sessions());
    auto confirm = [registry](protocol::Server host, protocol::HostKeyInfo info,
                       bool changed) -> QCoro::Task<bool> {
        // With no registry, or no function to ask the user with, the host key is refused.
        if (!registry || !registry->confirmHostKey)
            co_return false;
        // The copy keeps the function alive through the wait, even if the registry is deleted or
        // given another one meanwhile.
        auto ask = registry->confirmHostKey;
        const bool trusted = co_await ask(std::move(host), std::move(info), changed);
        co_return trusted;
    };
    if (!self)
        co_return;
    co_await showStationSendDialog(this, confirm, std::move(items), state);
}

} // namespace tarnwick
