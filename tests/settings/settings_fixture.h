// A settings page over an in-memory theme controller and a scripted application state.
#pragma once

#include "l10n/localization.h"
#include "settings/settings_page.h"
#include "settings/settings_state.h"
#include "settings/update_source.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {

// An updater whose state the tests write directly. The setters change it and then emit changed(),
// in that order, so a listener that reads updateState() gets the new value; a test that writes
// state itself has to emit the signal.
class ScriptedUpdates final : public UpdateSource {
public:
    UpdateCardState updateState() const override { return state; }
    QCoro::Task<void> check() override
    {
        ++checks;
        co_return;
    }
    QCoro::Task<void> setAutomaticChecks(bool on) override
    {
        state.automaticChecks = on;
        emit changed();
        co_return;
    }
    QCoro::Task<void> setAutomaticDownloads(bool on) override
    {
        state.automaticDownloads = on;
        emit changed();
        co_return;
    }

    UpdateCardState state;
    int checks = 0;
};

class ScriptedState final : public SettingsState {
public:
    bool autoProbe() const override { return probe; }
    QCoro::Task<void> setAutoProbe(bool on) override
    {
        probe = on;
        emit changed();
        co_return;
    }
    int sshServerCount() const override { return servers; }
    // Stores nothing and reports one server per index, so the arguments can't be read back here.
    QCoro::Task<int> applyImport(QString, std::vector<int> indexes, std::optional<QString>) override
    {
        co_return int(indexes.size());
    }
    QCoro::Task<QString> exportServers(std::optional<QString>) override { co_return QString(); }
    QCoro::Task<bool> canConfirmUser() override { co_return true; }
    QString appVersion() const override { return version; }
    QString systemLabel() const override { return system; }
    UpdateSource* updates() const override { return &m_updates; }
    ScriptedUpdates& scriptedUpdates() { return m_updates; }

    bool probe = true;
    int servers = 0;
    QString version = QStringLiteral("1.2.3");
    QString system = QStringLiteral("Debian 12");

private:
    // mutable because updates() is const but hands out a pointer through which the updater can be
    // changed.
    mutable ScriptedUpdates m_updates;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        applyThemeData(buildThemeData(builtInLight()));
    }

    // A shown page on `category` in a window of its own.
    SettingsPage* open(SettingsCategory category)
    {
        // A second call builds the new page before the old one is destroyed; pointers into the
        // earlier page are no longer valid after it.
        page = std::make_unique<SettingsPage>(&state, themes, category);
        page->resize(1000, 760);
        page->show();
        QApplication::setActiveWindow(page.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page.get();
    }

    // Looks below the page, so open() has to come first. A missing key fails the test and returns
    // null.
    template <class T> T* find(const QString& key) const
    {
        auto* found = page->findChild<T*>(key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }

    // Declared in the order they are needed: themes is built on the store, and the page is given
    // state and themes, so it comes last and is destroyed first.
    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    ThemeController themes {store};
    ScriptedState state;
    std::unique_ptr<SettingsPage> page;
};

} // namespace tarnwick::test
