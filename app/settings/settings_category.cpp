/*
 * Maps each settings category to its label, its fixed name and its icon, and a name back to its
 * category. Labels follow the language at the time of the call, so callers fetch them again after
 * a change, while names stay the same and can serve as keys. A new category needs a case in the
 * three switches and a place in kSettingsCategories.
 */
#include "settings/settings_category.h"

#include "l10n/localization.h"

namespace tarnwick {

QString settingsCategoryLabel(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return tx(u"General", u"通用");
    case SettingsCategory::sync:
        return tx(u"Sync", u"同步");
    case SettingsCategory::appearance:
        return tx(u"Appearance", u"外观");
    case SettingsCategory::terminal:
        return tx(u"Terminal", u"终端");
    case SettingsCategory::ai:
        return tx(u"AI assistant", u"AI 助手");
    case SettingsCategory::mcp:
        return tx(u"MCP server", u"MCP 服务");
    case SettingsCategory::shortcuts:
        return tx(u"Shortcuts", u"快捷键");
    case SettingsCategory::about:
        return tx(u"About", u"关于");
    }
    // Reached only by a value outside the enumeration, as each category returns above. Leaving out
    // a default lets the compiler warn about a category without a case.
    return {};
}

QString settingsCategoryName(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return QStringLiteral("general");
    case SettingsCategory::sync:
        return QStringLiteral("sync");
    case SettingsCategory::appearance:
        return QStringLiteral("appearance");
    case SettingsCategory::terminal:
        return QStringLiteral("terminal");
    case SettingsCategory::ai:
        return QStringLiteral("ai");
    case SettingsCategory::mcp:
        return QStringLiteral("mcp");
    case SettingsCategory::shortcuts:
        return QStringLiteral("shortcuts");
    case SettingsCategory::about:
        return QStringLiteral("about");
    }
    return {};
}

std::optional<SettingsCategory> settingsCategoryFromName(const QString& name)
{
    // Searches through settingsCategoryName, so the two directions cannot drift apart. The match
    // is exact: "about" finds its category, "About" finds nothing.
    for (SettingsCategory category : kSettingsCategories)
        if (settingsCategoryName(category) == name)
            return category;
    return std::nullopt;
}

// The navigation item asks for this on each paint and keeps no copy.
AppIcon settingsCategoryIcon(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return {0xE29A};
    case SettingsCategory::sync:
        return {0xE088};
    case SettingsCategory::appearance:
        return {0xE1DD};
    case SettingsCategory::terminal:
        return {0xE20A};
    case SettingsCategory::ai:
        return {0xE412};
    case SettingsCategory::mcp:
        return {0xE37F};
    case SettingsCategory::shortcuts:
        return {0xE284};
    case SettingsCategory::about:
        return {0xE0F9};
    }
    return {};
}

} // namespace tarnwick
