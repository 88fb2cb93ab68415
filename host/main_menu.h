// The program's menu bar: the program menu (About, Check for Updates… once the updater runs,
// Preferences… on Ctrl+,, Quit), Edit, View, Window and Help, in English until a language is
// applied through its localizer. Edit commands act on the focused text field; Window and View
// commands on the window given. GUI thread only.
#pragma once

#include "menu_localizer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace tarnwick::host {

class MainMenu final : public QObject {
    Q_OBJECT

public:
    // Builds the menu bar; `window` is what the Window and View commands act on (not owned).
    explicit MainMenu(QWidget* window, QObject* parent = nullptr);
    ~MainMenu() override;

    // The menu bar, owned by this object until a window takes it (QMainWindow::setMenuBar).
    [[nodiscard]] QMenuBar* menuBar() const { return m_menuBar; }
    [[nodiscard]] QMenu* programMenu() const { return m_programMenu; }
    [[nodiscard]] MenuLocalizer& localizer() { return m_localizer; }

    // Relabels the menu bar ("zh" for Chinese, anything else English).
    void setLanguage(const QString& language) { m_localizer.apply(language); }

    // Inserts "Check for Updates…" after the program menu's first item, once; later calls
    // change nothing. Re-applies the language so the new item follows it.
    void addCheckForUpdatesItem(std::function<void()> check);

    // What the menu's commands run; each may be left empty.
    std::function<void()> onOpenSettings;
    std::function<void()> onAbout;
    // Defaults to ending the application's event loop.
    std::function<void()> onQuit;

private:
    void buildProgramMenu();
    void buildEditMenu();
    void buildViewMenu();
    void buildWindowMenu();
    void buildHelpMenu();
    QAction* addItem(QMenu* menu, const QString& title, const char* key, std::function<void()> run);

    QPointer<QMenuBar> m_menuBar; // Owned until a window adopts it.
    QPointer<QWidget> m_window; // Not owned.
    QMenu* m_programMenu = nullptr;
    QAction* m_checkForUpdates = nullptr;
    MenuLocalizer m_localizer;
};

} // namespace tarnwick::host
