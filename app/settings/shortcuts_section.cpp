// The shortcuts category: the window's keyboard commands and their keys, shown only.
#include "settings/settings_sections.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"
#include "widgets/setting_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

struct ShortcutRow {
    QString label;
    QStringList keys;
};

// The twelve commands in their order, with the keys they have here.
QList<ShortcutRow> shortcutRows()
{
    return {
        {tx(u"New terminal (on the current server, or a local one)",
             u"新建终端(当前服务器,或者本地终端)"),
            {QStringLiteral("Ctrl+Shift+T")}},
        {tx(u"Close the current terminal", u"关闭当前终端"), {QStringLiteral("Ctrl+Shift+W")}},
        {tx(u"Next tab", u"下一个标签"),
            {QStringLiteral("Ctrl+Tab"), QStringLiteral("Ctrl+PageDown")}},
        {tx(u"Previous tab", u"上一个标签"),
            {QStringLiteral("Ctrl+Shift+Tab"), QStringLiteral("Ctrl+PageUp")}},
        {tx(u"Go to a tab by number", u"按编号切换标签"), {QStringLiteral("Alt+1 – Alt+9")}},
        {tx(u"Larger terminal text", u"放大终端字号"), {QStringLiteral("Ctrl+=")}},
        {tx(u"Smaller terminal text", u"缩小终端字号"), {QStringLiteral("Ctrl+-")}},
        {tx(u"Reset terminal text size", u"终端字号恢复默认"), {QStringLiteral("Ctrl+0")}},
        {tx(u"Clear the terminal screen", u"清空终端屏幕"), {QStringLiteral("Ctrl+Shift+K")}},
        {tx(u"Show or hide the AI assistant", u"打开或关闭 AI 助手"),
            {QStringLiteral("Ctrl+Shift+I")}},
        {tx(u"Show or hide the sidebar", u"展开或收起侧栏"), {QStringLiteral("Ctrl+Shift+B")}},
        {tx(u"Open settings", u"打开设置"), {QStringLiteral("Ctrl+,")}},
    };
}

class KeyCap final : public QWidget {
public:
    explicit KeyCap(QString text)
        : m_text(std::move(text))
    {
        setObjectName(QStringLiteral("settings.keyCap"));
        setFont(kitMonoFont(12));
        setAccessibleName(m_text);
        const QFontMetrics metrics(font());
        setFixedSize(metrics.horizontalAdvance(m_text) + 16, metrics.height() + 4);
    }

    [[nodiscard]] const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette.text();
        fill.setAlphaF(palette.isDark() ? 0.11 : 0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        painter.setPen(palette.text());
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

class Divider final : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), kitPalette().border());
    }
};

class ShortcutsSection final : public SettingsSection {
public:
    ShortcutsSection()
    {
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        int index = 0;
        for (const ShortcutRow& shortcut : shortcutRows()) {
            if (index > 0)
                column->addWidget(new Divider);
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("settings.shortcut.") + QString::number(index));
            row->setAccessibleName(
                shortcut.label + QStringLiteral(": ") + shortcut.keys.join(QStringLiteral(", ")));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            line->setSpacing(8);
            auto* label = kitLabel(shortcut.label, kitFont(12), InkRole::text);
            line->addWidget(label, 1);
            for (const QString& key : shortcut.keys)
                line->addWidget(new KeyCap(key));
            column->addWidget(row);
            ++index;
        }
        addCards(this,
            {new SettingCard(tx(u"Keyboard shortcuts", u"快捷键"),
                tx(u"They work anywhere in the app, including while a terminal has focus. They "
                   u"cannot be customized yet.",
                    u"在应用的任何地方都能用,包括焦点在终端里时。目前还不能自定义。"),
                {.body = list})});
    }
};

class PlaceholderSection final : public SettingsSection {
public:
    explicit PlaceholderSection(SettingsCategory category)
    {
        auto* card = new SettingCard(settingsCategoryLabel(category),
            tx(u"These settings come with a later version of Tarnwick.",
                u"这部分设置会在 Tarnwick 之后的版本里提供。"),
            {.descriptionKey = QStringLiteral("settings.placeholder")});
        card->setObjectName(
            QStringLiteral("settings.placeholder.") + settingsCategoryName(category));
        addCards(this, {card});
    }
};

} // namespace

SettingsSection* makeShortcutsSection()
{
    return new ShortcutsSection();
}

SettingsSection* makePlaceholderSection(SettingsCategory category)
{
    return new PlaceholderSection(category);
}

} // namespace tarnwick
