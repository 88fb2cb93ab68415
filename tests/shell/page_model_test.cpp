#include "l10n/localization.h"
#include "mcp/mcp_texts.h"
#include "shell/shell_pages.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(PageModel, PreviewsReplaceReuseAndDrop)
{
    ShellPageModel m;
    m.openPreview("a", false);
    EXPECT_EQ(m.previewTabs, (std::vector<FileTab> {{1, "a"}}));
    // A plain open while a preview is in front replaces it.
    m.openPreview("b", false);
    EXPECT_EQ(m.previewTabs, (std::vector<FileTab> {{1, "b"}}));
    // A new tab is always added with newTab; the same file again only switches.
    m.openPreview("c", true);
    m.openPreview("b", true);
    EXPECT_EQ(m.previewTabs.size(), 2u);
    EXPECT_EQ(m.previewId, 1);
    // Away from the preview page, a plain open adds a tab.
    m.page = ShellPage::server;
    m.openPreview("d", false);
    EXPECT_EQ(m.previewTabs.size(), 3u);
    EXPECT_EQ(m.page, ShellPage::preview);
    // Turning to a file another tab shows switches to that tab.
    m.turnPreview(3, "c");
    EXPECT_EQ(m.previewId, 2);
    m.turnPreview(3, "e");
    EXPECT_EQ(m.previewTabs[2].fileId, "e");
    // Dropping the shown tab shows the last one; dropping all returns to the workspace.
    m.dropPreview(2);
    EXPECT_EQ(m.previewId, 3);
    m.dropPreview(3);
    m.dropPreview(1);
    EXPECT_FALSE(m.previewId);
    EXPECT_EQ(m.page, ShellPage::server);
}

TEST(PageModel, SelectionChangesAndClosedInstancesReturnToTheWorkspace)
{
    ShellPageModel m;
    m.open(ShellPage::credentials);
    m.reconcile(0, {});
    EXPECT_EQ(m.page, ShellPage::credentials);
    m.reconcile(1, {});
    EXPECT_EQ(m.page, ShellPage::server);
    EXPECT_TRUE(m.credentialsOpen);

    m.activityScope = ActivityScope {7, {}};
    m.page = ShellPage::activity;
    m.activityClosed({ActivityScope {7, {}}});
    EXPECT_EQ(m.page, ShellPage::activity);
    m.activityClosed({});
    EXPECT_EQ(m.page, ShellPage::server);
    EXPECT_FALSE(m.activityScope);

    // Each tab remembers its own view; a new tab starts on the terminal.
    const auto* first = reinterpret_cast<const TerminalSession*>(0x10);
    const auto* second = reinterpret_cast<const TerminalSession*>(0x20);
    m.setView(first, WorkspaceView::files);
    EXPECT_EQ(m.viewOf(second), WorkspaceView::terminal);
    EXPECT_EQ(m.viewOf(first), WorkspaceView::files);
    m.setView(nullptr, WorkspaceView::monitor);
    EXPECT_EQ(m.viewOf(nullptr), WorkspaceView::monitor);
}

TEST(McpTexts, ApprovalNoticeAndClientLabel)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(mcpApprovalNotice(McpApprovalKind::command, "Claude", "web"),
        "Claude wants to run a command on web");
    EXPECT_EQ(mcpApprovalNotice(McpApprovalKind::download, "", "web"),
        "An AI tool wants to move a file between this device and web");
    EXPECT_EQ(mcpApprovalNotice(McpApprovalKind::desktop, "Claude", "web"),
        "Claude wants to use the remote desktop of web");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(mcpApprovalNotice(McpApprovalKind::upload, " ", "web"),
        "AI 工具 请求在本机和 web 之间传输文件");
    // The server sits inside the Chinese desktop sentence, as in the command one.
    EXPECT_EQ(mcpApprovalNotice(McpApprovalKind::desktop, "Claude", "web"),
        "Claude 请求使用 web 的远程桌面");
    EXPECT_EQ(mcpClientLabel({{50, 100}, {0, 100}}, {"x"}), "传输文件 25%");
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(mcpClientLabel({{10, 0}}, {}), "transfer 0%");
    EXPECT_EQ(mcpClientLabel({{300, 100}}, {}), "transfer 100%");
    EXPECT_EQ(mcpClientLabel({}, {"Cursor", "Claude"}), "Cursor");
    EXPECT_FALSE(mcpClientLabel({}, {}));
}
