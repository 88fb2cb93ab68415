// Seam: the shell's station pages until the station's models are in (app/CMakeLists.txt leaves
// app_shell_station.cpp out meanwhile): the placeholder page, no preview tabs.
#include "shell/app_shell.h"

#if !__has_include("cloud/folder_tree.h")

#include "l10n/localization.h"
#include "shell/shell_placeholders.h"

namespace tarnwick {

QWidget* AppShell::makeStationPage()
{
    return makePlaceholderPage(
        QStringLiteral("shell.station"), AppIcons::cloud, tx(u"File station", u"文件站"));
}

QWidget* AppShell::buildPreviewPage(int)
{
    return nullptr;
}

void AppShell::appendPreviewTabs(std::vector<PageTab>&) const
{
}

} // namespace tarnwick

#endif
