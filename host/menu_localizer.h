// Switches the titles of the program's menu bar between English and Chinese.
//
// Every item's first title (the English one it had when a walk first met it) is recorded on the
// item itself, so the record dies with the item. Chinese titles come from one fixed table keyed
// by those English titles, with the program's name written as "APP_NAME". GUI thread only.
#pragma once

#include <QPointer>
#include <QMenuBar>
#include <QString>

#include <optional>

class QMenu;
class QMenuBar;

namespace tarnwick::host {

class MenuLocalizer {
public:
    // `appName` is the name menu titles contain; empty means the application's name, or
    // "Tarnwick" when that is empty too.
    explicit MenuLocalizer(QMenuBar* menuBar, QString appName = {});

    // Remembers `language` and relabels the whole menu bar: Chinese when it is exactly "zh",
    // English otherwise. Without a menu bar only the code is remembered.
    void apply(const QString& language);
    // The walk over one menu and its submenus.
    void apply(QMenu* menu, bool chinese);

    [[nodiscard]] const std::optional<QString>& language() const { return m_language; }
    [[nodiscard]] const QString& appName() const { return m_appName; }
    // The Chinese title of a recorded English title, or nothing when the table has none.
    [[nodiscard]] std::optional<QString> chineseTitle(const QString& english) const;

private:
    template <class Actions> void walk(const Actions& actions, bool chinese);

    QPointer<QMenuBar> m_menuBar; // Not owned.
    QString m_appName;
    std::optional<QString> m_language;
};

} // namespace tarnwick::host
