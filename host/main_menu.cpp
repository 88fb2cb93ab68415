/*
 * Builds the program's menu bar and connects each item to what it runs: a replaceable callback, a
 * call on the window, or an edit command sent to the widget with the focus. The constructor
 * creates the bar and fills it menu by menu. Callbacks are looked up when an item is triggered, so
 * the owner can set them after construction. Titles are written in English with the program's name
 * in them, and the localizer later finds its translations from exactly those titles. The window
 * and the bar are held through guarded pointers, since either may be deleted before this object.
 */
#include "main_menu.h"

#include "widgets/modal_route.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace tarnwick::host {

namespace {

// The fallback keeps the name from being empty: it goes into the titles and also to the localizer,
// and both must use the same text for translations to be found.
QString programName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Tarnwick") : name;
}

// Edit commands go to the focused widget when it has the slot (line edits, text edits and
// every widget that offers copy/paste the same way); otherwise they are disabled.
bool focusHas(const char* slot)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    // "del" is judged by widget type because the text edits offer no such slot to look up. It
    // needs a selection in a field that can be edited, so a line edit with only a cursor in it
    // gives false.
    if (qstrcmp(slot, "del") == 0) {
        if (auto* line = qobject_cast<QLineEdit*>(focus))
            return line->hasSelectedText() && !line->isReadOnly();
        if (auto* text = qobject_cast<QTextEdit*>(focus))
            return text->textCursor().hasSelection() && !text->isReadOnly();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
            return plain->textCursor().hasSelection() && !plain->isReadOnly();
        return false;
    }
    // Method lookup wants the full signature: "copy" becomes "copy()", and a negative index means
    // there is none. This tells only that the widget has the method, so Copy is enabled even with
    // nothing selected.
    const QByteArray signature = QByteArray(slot) + "()";
    return focus->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

void sendToFocus(const char* slot)
{
    // Checked again at the moment of the command, because the enabled state dates from when the
    // menu was last opened and the focus may have moved since.
    if (!focusHas(slot))
        return;
    QWidget* focus = QApplication::focusWidget();
    if (qstrcmp(slot, "del") != 0) {
        QMetaObject::invokeMethod(focus, slot);
    } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // focusHas has already required a selection here, so this removes the selected text rather
        // than the one character after the cursor.
        line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        // textCursor() returns a copy, but an edit made through the copy still changes the
        // document.
        text->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->textCursor().removeSelectedText();
    }
}

} // namespace

// m_localizer is given m_menuBar, so the bar has to stay declared before it in the class: members
// are initialised in the order of declaration.
MainMenu::MainMenu(QWidget* window, QObject* parent)
    : QObject(parent)
    , m_menuBar(new QMenuBar)
    , m_window(window)
    , m_localizer(m_menuBar, programName())
{
    m_menuBar->setObjectName(QStringLiteral("menu.bar"));
    onQuit = [] { QCoreApplication::quit(); };
    buildProgramMenu();
    buildEditMenu();
    buildViewMenu();
    buildWindowMenu();
    buildHelpMenu();
}

MainMenu::~MainMenu()
{
    // A menu bar no window has taken is ours to delete.
    if (m_menuBar && !m_menuBar->parent())
        delete m_menuBar;
}

// `key` becomes the action's object name, which stays the same whatever language the title is
// shown in. The text is copied, so a temporary buffer will do. An empty `run` leaves an item that
// does nothing.
QAction* MainMenu::addItem(
    QMenu* menu, const QString& title, const char* key, std::function<void()> run)
{
    auto* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(key));
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run)
            run();
    });
    return action;
}

void MainMenu::buildProgramMenu()
{
    const QString name = programName();
    m_programMenu = m_menuBar->addMenu(name);
    m_programMenu->setObjectName(QStringLiteral("menu.program"));
    addItem(m_programMenu, QStringLiteral("About %1").arg(name), "menu.about", [this] {
        if (onAbout)
            onAbout();
    });
    auto* settings
        = addItem(m_programMenu, QStringLiteral("Preferences…"), "menu.settings", [this] {
              if (onOpenSettings)
                  onOpenSettings();
          });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_programMenu->addSeparator();
    // Ctrl+Q belongs to the shells in the terminals; the program's own commands take Ctrl+Shift.
    auto* quit = addItem(m_programMenu, QStringLiteral("Quit %1").arg(name), "menu.quit", [this] {
        if (onQuit)
            onQuit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    // Quitting stays within reach while a dialog or the file editor covers the window; it asks
    // about unsaved text first.
    ModalRoute::letThrough(quit->shortcut());
}

void MainMenu::buildEditMenu()
{
    QMenu* edit = m_menuBar->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("menu.edit"));
    // No shortcuts: the focused field and the terminals handle their own keys.
    const std::pair<const char*, const char*> rows[] = {
        {"Undo", "undo"},
        {"Redo", "redo"},
        {nullptr, nullptr},
        {"Cut", "cut"},
        {"Copy", "copy"},
        {"Paste", "paste"},
        {"Delete", "del"},
        {"Select All", "selectAll"},
    };
    QList<std::pair<QAction*, const char*>> commands;
    for (const auto& [title, slot] : rows) {
        // A row with a null title stands for a separator and has no command.
        if (!title) {
            edit->addSeparator();
            continue;
        }
        // For example, the slot "selectAll" gives the object name "menu.edit.selectAll".
        const QByteArray key = "menu.edit." + QByteArray(slot);
        auto* action = addItem(edit, QString::fromLatin1(title), key.constData(),
            [slot = slot] { sendToFocus(slot); });
        commands.append({action, slot});
    }
    // The commands are enabled or disabled each time the menu is about to show, for whatever has
    // the focus then. The list is captured by value because the local one ends with this method;
    // its slot names are string literals and stay valid.
    connect(edit, &QMenu::aboutToShow, this, [commands] {
        for (const auto& [action, slot] : commands)
            action->setEnabled(focusHas(slot));
    });
}

void MainMenu::buildViewMenu()
{
    QMenu* view = m_menuBar->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("menu.view"));
    auto* fullScreen
        = addItem(view, QStringLiteral("Enter Full Screen"), "menu.fullScreen", [this] {
              if (!m_window)
                  return;
              if (m_window->isFullScreen())
                  m_window->showNormal();
              else
                  m_window->showFullScreen();
          });
    fullScreen->setShortcut(QKeySequence::FullScreen);
}

void MainMenu::buildWindowMenu()
{
    QMenu* window = m_menuBar->addMenu(QStringLiteral("Window"));
    window->setObjectName(QStringLiteral("menu.window"));
    addItem(window, QStringLiteral("Minimize"), "menu.minimize", [this] {
        if (m_window)
            m_window->showMinimized();
    });
    addItem(window, QStringLiteral("Zoom"), "menu.zoom", [this] {
        if (!m_window)
            return;
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
    });
    window->addSeparator();
    addItem(window, QStringLiteral("Bring All to Front"), "menu.bringAllToFront", [this] {
        if (!m_window)
            return;
        // Shown first, since a hidden window can be neither raised nor activated.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    });
}

void MainMenu::buildHelpMenu()
{
    QMenu* help = m_menuBar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("menu.help"));
    // Same title and callback as the program menu's item, but an object name of its own, so a
    // lookup by name can tell the two apart.
    addItem(help, QStringLiteral("About %1").arg(programName()), "menu.help.about", [this] {
        if (onAbout)
            onAbout();
    });
}

void MainMenu::addCheckForUpdatesItem(std::function<void()> check)
{
    if (m_checkForUpdates || !m_programMenu)
        return;
    // Made by hand rather than with addItem, which can only append to the end of the menu.
    auto* action = new QAction(QStringLiteral("Check for Updates…"), m_programMenu);
    action->setObjectName(QStringLiteral("menu.checkForUpdates"));
    connect(action, &QAction::triggered, this, [check = std::move(check)] {
        if (check)
            check();
    });
    // With About, Preferences…, a separator and Quit in the menu, index 1 is Preferences…, so the
    // new item lands between it and About. With fewer than two items the null position appends it.
    const auto items = m_programMenu->actions();
    m_programMenu->insertAction(items.size() > 1 ? items.at(1) : nullptr, action);
    m_checkForUpdates = action;
    if (const auto& language = m_localizer.language())
        m_localizer.apply(*language);
}

} // namespace tarnwick::host
