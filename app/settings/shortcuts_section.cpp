// The shortcuts category: the window's keyboard commands and their keys, shown only.
#include "settings/settings_sections.h"

#include "l10n/localization.h"
#include "widgets/app_shortcuts.h"
#include "terminal/terminal_menu.h"
#include "widgets/adaptive_row.h"
#include "widgets/kit_theme.h"
#include "widgets/setting_card.h"
#include "widgets/divider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// The narrowest a shortcut's name gets before its keys move under it.
constexpr int kReadableNameWidth = 160;

// One line of the list. Each string in `keys` is a whole combination and gets one cap, so
// "Ctrl+Shift+V" is a single cap and two strings are two alternatives.
struct ShortcutRow {
    QString label;
    QStringList keys;
};

// The window's commands in their order, with the keys they have here, then the keys a terminal
// handles itself.
QList<ShortcutRow> shortcutRows()
{
    QList<ShortcutRow> rows;
    // The cast needs the commands to be numbered from 0 without gaps up to `kAppCommandCount`; a
    // command added within that range appears here by itself.
    for (int i = 0; i < kAppCommandCount; ++i) {
        const auto command = static_cast<AppCommand>(i);
        rows.append({appCommandLabel(command), AppShortcuts::keysOf(command)});
    }
    // The copy and paste keys are spelled out here and tied to nothing else, so a change to them
    // must be repeated in this list. The pane keys below come from shared constants.
    rows.append({tx(u"Copy in a terminal", u"在终端里复制"), {QStringLiteral("Ctrl+Shift+C")}});
    rows.append({tx(u"Paste in a terminal", u"在终端里粘贴"),
        {QStringLiteral("Ctrl+Shift+V"), QStringLiteral("Shift+Insert")}});
    rows.append(
        {tx(u"Split the terminal right", u"向右拆分终端"), {QLatin1String(kSplitRightKeys)}});
    rows.append({tx(u"Split the terminal down", u"向下拆分终端"), {QLatin1String(kSplitDownKeys)}});
    rows.append({tx(u"Close the terminal pane", u"关闭终端窗格"), {QLatin1String(kClosePaneKeys)}});
    return rows;
}

// Draws one key combination as centred text on a rounded, faintly tinted box.
class KeyCap final : public QWidget {
public:
    explicit KeyCap(QString text)
        : m_text(std::move(text))
    {
        setObjectName(QStringLiteral("settings.keyCap"));
        setFont(kitMonoFont(12));
        setAccessibleName(m_text);
        const QFontMetrics metrics(font());
        // Measured once, after the font is set: 8 of padding at each side and 2 above and below,
        // so text 40 wide and 16 high gives a cap of 56 by 20.
        setFixedSize(metrics.horizontalAdvance(m_text) + 16, metrics.height() + 4);
    }

    [[nodiscard]] const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The palette is read at each paint and no colour is stored, so a repaint is enough to
        // follow a new theme.
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette.text();
        // The fill is the text colour made nearly transparent, a little stronger on a dark theme.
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

// Builds its rows once and leaves `refresh` as the base's empty one. New texts therefore come only
// from making the section again, which the page does when the language changes.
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
            // Dividers go between rows, so none stands above the first.
            if (index > 0)
                column->addWidget(new Divider);
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("settings.shortcut.") + QString::number(index));
            // Gives the row one spoken name, such as "Paste in a terminal: Ctrl+Shift+V,
            // Shift+Insert".
            row->setAccessibleName(
                shortcut.label + QStringLiteral(": ") + shortcut.keys.join(QStringLiteral(", ")));
            auto* line = new QVBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            // The cast is unchecked and relies on `kitLabel` making a QLabel. Wrapping lets a long
            // name grow downwards in a narrow column.
            auto* label
                = static_cast<QLabel*>(kitLabel(shortcut.label, kitFont(12), InkRole::text));
            label->setWordWrap(true);
            // The keys stand right of the name while the name keeps a readable width, and
            // under it in a narrow column.
            auto* keys = new QWidget;
            auto* caps = new QHBoxLayout(keys);
            caps->setContentsMargins(0, 0, 0, 0);
            caps->setSpacing(8);
            for (const QString& key : shortcut.keys)
                caps->addWidget(new KeyCap(key));
            // The width needed for one line: with caps 120 wide in all, 160 + 8 + 120 = 288, and
            // below that the keys go under the name.
            auto* both = new AdaptiveRow(
                [keys] { return kReadableNameWidth + 8 + keys->sizeHint().width(); }, 8);
            both->addPart(label, 1, Qt::AlignVCenter);
            both->addPart(keys, 0, Qt::AlignVCenter);
            line->addWidget(both);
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

// One card saying that the category's settings are still to come; the page falls back to it when
// neither the state nor a feature supplies a section.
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

// The section is returned without a parent; the page's frame adopts it when it is added to the
// layout there.
SettingsSection* makeShortcutsSection()
{
    return new ShortcutsSection();
}

SettingsSection* makePlaceholderSection(SettingsCategory category)
{
    return new PlaceholderSection(category);
}

} // namespace tarnwick
