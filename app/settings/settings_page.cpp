#include "settings/settings_page.h"

#include "settings/settings_nav_item.h"
#include "settings/settings_sections.h"
#include "settings/settings_state.h"

#include "l10n/localization.h"
#include "theme/theme_controller.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"
#include "widgets/into_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

constexpr int kNavWidth = 196;
// Narrow, the navigation shows its icons only, each item 40 wide.
constexpr int kCompactNavWidth = 56;
constexpr int kContentMaxWidth = 720;
// A page narrower than this (beside the assistant panel, in a small window) keeps its content
// column wide enough for the cards by narrowing the navigation and the padding; narrower than
// the second (beside the assistant in the smallest window), by narrowing the padding further.
constexpr int kCompactBelow = 640;
constexpr int kTightBelow = 400;

// Holds the section at most 720 wide, aligned top-left, padded 32, 24, 32, 32 (16, 16, 16, 24
// on a compact page, 8 at the sides on a tight one).
class ContentFrame final : public QWidget {
public:
    ContentFrame(QWidget* section, bool compact, bool tight)
    {
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(margins(compact, tight));
        outer->setSpacing(0);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        section->setMaximumWidth(kContentMaxWidth);
        column->addWidget(section);
        column->addStretch(1);
        outer->addLayout(column, 1);
        outer->addStretch(0);
    }

    void setCompact(bool compact, bool tight)
    {
        layout()->setContentsMargins(margins(compact, tight));
    }

private:
    static QMargins margins(bool compact, bool tight)
    {
        if (tight)
            return {8, 16, 8, 24};
        return compact ? QMargins(16, 16, 16, 24) : QMargins(32, 24, 32, 32);
    }
};

} // namespace

SettingsPage::SettingsPage(
    SettingsState* state, ThemeController& themes, SettingsCategory category, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_themes(themes)
    , m_category(category)
    , m_builtLanguage(currentLocalizations().localeName())
    , m_title(kitLabel(tx(u"Settings", u"设置"), kitFont(24), InkRole::text))
    , m_content(new QScrollArea)
{
    setObjectName(QStringLiteral("settings.page"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* nav = new QWidget;
    auto* navColumn = new QVBoxLayout(nav);
    navColumn->setContentsMargins(20, 24, 12, 20);
    navColumn->setSpacing(6);
    m_title->setObjectName(QStringLiteral("settings.title"));
    navColumn->addWidget(m_title);
    navColumn->addSpacing(10);
    for (SettingsCategory c : kSettingsCategories) {
        auto* item = new SettingsNavItem(c, c == category);
        connect(item, &SettingsNavItem::activated, this,
            [this](SettingsCategory chosen) { emit categoryRequested(chosen); });
        m_nav.append(item);
        navColumn->addWidget(item);
    }
    navColumn->addStretch(1);
    m_navColumn = navColumn;
    auto* navScroll = new QScrollArea;
    navScroll->setObjectName(QStringLiteral("settings.navigation"));
    navScroll->setWidget(nav);
    navScroll->setWidgetResizable(true);
    navScroll->setFrameShape(QFrame::NoFrame);
    navScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navScroll->setFixedWidth(kNavWidth);
    makeTransparent(navScroll);
    m_navScroll = navScroll;
    row->addWidget(navScroll);
    row->addWidget(new Divider(Qt::Vertical, nullptr, Divider::Tone::raised));

    m_content->setObjectName(QStringLiteral("settings.content"));
    m_content->setWidgetResizable(true);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(m_content);
    row->addWidget(m_content, 1);

    connect(&themes, &ThemeController::changed, this, [this] { refresh(); });
    if (state)
        connect(state, &SettingsState::changed, this, [this] {
            if (m_section)
                m_section->refresh();
        });
    buildSection();
}

SettingsNavItem* SettingsPage::navItem(SettingsCategory category) const
{
    for (SettingsNavItem* item : m_nav)
        if (item->category() == category)
            return item;
    return nullptr;
}

void SettingsPage::setCategory(SettingsCategory category)
{
    if (category == m_category && m_section)
        return;
    m_category = category;
    for (SettingsNavItem* item : m_nav)
        item->setSelected(item->category() == category);
    buildSection();
}

void SettingsPage::buildSection()
{
    SettingsSection* section = nullptr;
    switch (m_category) {
    case SettingsCategory::general:
        section = makeGeneralSection(m_state, m_themes);
        break;
    case SettingsCategory::appearance:
        section = makeAppearanceSection(m_themes, *this);
        break;
    case SettingsCategory::terminal:
        section = makeTerminalSection(m_themes);
        break;
    case SettingsCategory::shortcuts:
        section = makeShortcutsSection();
        break;
    case SettingsCategory::about:
        section = makeAboutSection(m_state);
        break;
    case SettingsCategory::sync:
    case SettingsCategory::ai:
    case SettingsCategory::mcp:
        // The features' own sections, made by whoever composed this window's state.
        if (m_state)
            section = m_state->featureSection(m_category, *this);
        if (!section)
            section = makePlaceholderSection(m_category);
        break;
    }
    section->setObjectName(QStringLiteral("settings.section.") + settingsCategoryName(m_category));
    m_section = section;
    // A new frame: the new category starts at its top.
    QWidget* old = m_content->takeWidget();
    m_content->setWidget(new ContentFrame(section, m_compact, m_tight));
    m_content->verticalScrollBar()->setValue(0);
    if (old)
        old->deleteLater();
}

void SettingsPage::showStatus(const QString& message, bool error)
{
    m_status = message;
    m_statusIsError = error;
    if (!m_section)
        return;
    m_section->refresh();
    // The line stands under the themes, below the window's bottom edge in a small window: what
    // the user just did is told where it can be read.
    auto* line = m_section->findChild<QWidget*>(QStringLiteral("settings.status"));
    if (line && !message.isEmpty())
        bringIntoView(line);
}

void SettingsPage::refresh()
{
    if (currentLocalizations().localeName() != m_builtLanguage) {
        m_builtLanguage = currentLocalizations().localeName();
        static_cast<QLabel*>(m_title)->setText(tx(u"Settings", u"设置"));
        for (SettingsNavItem* item : m_nav)
            item->retranslate();
        // Texts are set when a section is made: a new language makes it anew, scroll kept.
        const int scroll = m_content->verticalScrollBar()->value();
        buildSection();
        m_content->widget()->adjustSize();
        m_content->verticalScrollBar()->setValue(scroll);
    } else if (m_section) {
        m_section->refresh();
    }
    update();
}

void SettingsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    setCompact(width() < kCompactBelow, width() < kTightBelow);
}

void SettingsPage::setCompact(bool compact, bool tight)
{
    if (compact == m_compact && tight == m_tight)
        return;
    m_tight = tight;
    if (auto* frame = dynamic_cast<ContentFrame*>(m_content->widget()))
        frame->setCompact(compact, tight);
    if (compact == m_compact)
        return;
    m_compact = compact;
    m_title->setVisible(!compact);
    m_navColumn->setContentsMargins(compact ? QMargins(8, 16, 8, 20) : QMargins(20, 24, 12, 20));
    m_navScroll->setFixedWidth(compact ? kCompactNavWidth : kNavWidth);
    for (SettingsNavItem* item : m_nav)
        item->setCompact(compact);
}

void SettingsPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().background());
}

void SettingsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new language rebuilds the texts; a new theme re-colours what is coloured by hand.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ApplicationPaletteChange)
        refresh();
}

} // namespace tarnwick
