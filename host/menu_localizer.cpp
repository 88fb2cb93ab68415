/*
 * Switches menu titles between English and Chinese in place, walking a menu bar or a single menu
 * down through its submenus. The first time an item is met, its English title is recorded on the
 * item itself, and later passes translate from that record, not from the text on display. Titles
 * are looked up in a fixed table in which a placeholder stands for the program's name, so one row
 * serves whatever the name is.
 */
#include "menu_localizer.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QMenu>
#include <QMenuBar>

namespace tarnwick::host {

namespace {

// Name of the dynamic property that keeps an item's English title on the action, so the record
// goes when the action does.
constexpr const char* kRecordedTitle = "tarnwickRecordedTitle";
const QString kPlaceholder = QStringLiteral("APP_NAME");

// Built on the first call and shared from then on. A title has to match its key exactly, down to
// the single character "…"; three full stops would not be found.
const QHash<QString, QString>& chineseTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // Room for the 53 rows below. It is only a hint: the table still grows if rows are added
        // without changing it.
        t.reserve(53);
        const std::pair<const char16_t*, const char16_t*> rows[] = {
            {u"About APP_NAME", u"关于 APP_NAME"},
            {u"Check for Updates…", u"检查更新…"},
            {u"Preferences…", u"设置…"},
            {u"Services", u"服务"},
            {u"Hide APP_NAME", u"隐藏 APP_NAME"},
            {u"Hide Others", u"隐藏其他"},
            {u"Show All", u"全部显示"},
            {u"Quit APP_NAME", u"退出 APP_NAME"},
            {u"Edit", u"编辑"},
            {u"Undo", u"撤销"},
            {u"Redo", u"重做"},
            {u"Cut", u"剪切"},
            {u"Copy", u"拷贝"},
            {u"Paste", u"粘贴"},
            {u"Paste and Match Style", u"粘贴并匹配样式"},
            {u"Delete", u"删除"},
            {u"Select All", u"全选"},
            {u"Find", u"查找"},
            {u"Find…", u"查找…"},
            {u"Find and Replace…", u"查找和替换…"},
            {u"Find Next", u"查找下一个"},
            {u"Find Previous", u"查找上一个"},
            {u"Use Selection for Find", u"使用所选内容查找"},
            {u"Jump to Selection", u"跳到所选内容"},
            {u"Spelling and Grammar", u"拼写和语法"},
            {u"Spelling", u"拼写"},
            {u"Show Spelling and Grammar", u"显示拼写和语法"},
            {u"Check Document Now", u"立即检查文稿"},
            {u"Check Spelling While Typing", u"键入时检查拼写"},
            {u"Check Grammar With Spelling", u"检查拼写和语法"},
            {u"Correct Spelling Automatically", u"自动纠正拼写"},
            {u"Substitutions", u"替换"},
            {u"Show Substitutions", u"显示替换"},
            {u"Smart Copy/Paste", u"智能拷贝/粘贴"},
            {u"Smart Quotes", u"智能引号"},
            {u"Smart Dashes", u"智能破折号"},
            {u"Smart Links", u"智能链接"},
            {u"Data Detectors", u"数据检测器"},
            {u"Text Replacement", u"文本替换"},
            {u"Transformations", u"转换"},
            {u"Make Upper Case", u"变为大写"},
            {u"Make Lower Case", u"变为小写"},
            {u"Capitalize", u"首字母大写"},
            {u"Speech", u"语音"},
            {u"Start Speaking", u"开始朗读"},
            {u"Stop Speaking", u"停止朗读"},
            {u"View", u"显示"},
            {u"Enter Full Screen", u"进入全屏幕"},
            {u"Window", u"窗口"},
            {u"Minimize", u"最小化"},
            {u"Zoom", u"缩放"},
            {u"Bring All to Front", u"前置全部窗口"},
            {u"Help", u"帮助"},
        };
        for (const auto& [en, zh] : rows)
            t.insert(QString::fromUtf16(en), QString::fromUtf16(zh));
        return t;
    }();
    return table;
}

} // namespace

MenuLocalizer::MenuLocalizer(QMenuBar* menuBar, QString appName)
    : m_menuBar(menuBar)
    , m_appName(std::move(appName))
{
    // The name must not end up empty: replacing an empty string in chineseTitle would put the
    // placeholder between all the letters, and no title would match.
    if (m_appName.isEmpty())
        m_appName = QCoreApplication::applicationName();
    if (m_appName.isEmpty())
        m_appName = QStringLiteral("Tarnwick");
}

// "Quit Tarnwick" becomes the key "Quit APP_NAME", finds "退出 APP_NAME" and returns "退出 Tarnwick".
// The replacement is case-sensitive, so the name has to be spelled as in the titles. A title
// without a row gives nothing, which leaves the choice of a fallback to the caller.
std::optional<QString> MenuLocalizer::chineseTitle(const QString& english) const
{
    QString key = english;
    key.replace(m_appName, kPlaceholder);
    const auto& table = chineseTable();
    const auto it = table.constFind(key);
    if (it == table.constEnd())
        return std::nullopt;
    QString title = *it;
    title.replace(kPlaceholder, m_appName);
    return title;
}

void MenuLocalizer::apply(const QString& language)
{
    // Remembered even when the menu bar is gone, so that items added later can be given the same
    // language. Only exactly "zh" selects Chinese; "zh-CN" would give English.
    m_language = language;
    if (m_menuBar)
        walk(m_menuBar->actions(), language == u"zh");
}

// Translates one menu and leaves the remembered language as it is.
void MenuLocalizer::apply(QMenu* menu, bool chinese)
{
    if (menu)
        walk(menu->actions(), chinese);
}

template <class Actions> void MenuLocalizer::walk(const Actions& actions, bool chinese)
{
    for (QAction* item : actions) {
        if (item->isSeparator())
            continue;
        // After a pass in Chinese the item reads "编辑", which is no key in the table; the recorded
        // "Edit" is what makes the way back possible. It is recorded once, so a title changed
        // elsewhere later is overwritten by the next pass.
        QVariant recorded = item->property(kRecordedTitle);
        if (!recorded.isValid()) {
            recorded = item->text();
            item->setProperty(kRecordedTitle, recorded);
        }
        const QString english = recorded.toString();
        // A title the table doesn't know stays in English instead of going blank.
        const QString title = chinese ? chineseTitle(english).value_or(english) : english;
        item->setText(title);
        // A submenu's title is its item's text, so it follows by itself.
        if (QMenu* submenu = item->menu())
            walk(submenu->actions(), chinese);
    }
}

} // namespace tarnwick::host
