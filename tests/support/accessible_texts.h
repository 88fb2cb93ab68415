// What assistive technology reads of a widget and everything inside it, for tests that check
// no icon font's private code point reaches a screen reader.
#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace tarnwick::test {

// The names, values and texts of `root` and of every widget inside it.
inline QStringList accessibleTexts(QWidget* root)
{
    QStringList out;
    QList<QWidget*> all {root};
    all += root->findChildren<QWidget*>();
    for (QWidget* w : all) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface)
            continue;
        out << iface->text(QAccessible::Name) << iface->text(QAccessible::Value);
        if (auto* text = iface->textInterface())
            out << text->text(0, text->characterCount());
    }
    return out;
}

// Whether any of the texts holds a character of the private use area (an icon font's glyph).
inline bool holdsPrivateUse(const QStringList& texts)
{
    for (const QString& t : texts)
        for (const QChar c : t)
            if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF)
                return true;
    return false;
}

} // namespace tarnwick::test
