// The whole window over a real sshd: the shell fixture's application state, an sshd whose host
// key is trusted, servers that sign in with its key, and helpers to read a terminal's screen.
#pragma once

#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "support/sshd_saved_server.h"
#include "support/sshd_server.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarnwick::test {

class WindowSshdTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!SshdServer::available(&why))
            GTEST_SKIP() << why;
        useLocalizations(AppLocalizationsEn());
        sshd.start(); // Its shells start in an empty home of their own.
        trustSshdHostKey(sshd);
    }

    void TearDown() override
    {
        delete window;
        if (f.state)
            f.state->sessions().dispose();
        test::settle();
    }

    // Saves a server that signs in to the fixture's sshd (or `host`) with its key, and reloads
    // the state.
    protocol::Server saveKeyServer(const std::string& name) { return saveKeyServer(name, sshd); }
    protocol::Server saveKeyServer(const std::string& name, SshdServer& host)
    {
        protocol::Server saved = saveSshdServer(name, host);
        run(f.state->load());
        return saved;
    }

    AppShell* showShell()
    {
        window = new QWidget;
        window->resize(1200, 760);
        shell = new AppShell(*f.state, *f.themes, &f.window, window);
        shell->resize(window->size());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return shell;
    }

    static QString screenText(const TerminalSession& session)
    {
        session.terminal().drain();
        return session.terminal().rowsAsText().join(u'\n');
    }

    // The line of the cursor ends with a shell prompt's "$" or "#".
    static bool showsPrompt(const TerminalSession& session)
    {
        session.terminal().drain();
        const QStringList rows = session.terminal().rowsAsText();
        const int line = session.terminal().scrollbackRows() + session.terminal().cursorRow();
        const QString text = rows.value(line).trimmed();
        return text.endsWith(u'$') || text.endsWith(u'#');
    }

    ShellFixture f;
    SshdServer sshd;
    QWidget* window = nullptr;
    AppShell* shell = nullptr;
};

} // namespace tarnwick::test
