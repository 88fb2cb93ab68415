/*
 * Lays out the start page as one centred column of rows and replaces that column as a whole
 * whenever something changes. The state's changed signal and a language change both end in
 * rebuild(), which reads the recent servers, makes new rows, hands them to the scroll area and
 * gives the focus back to the row of the same name. Clicks go out through the actions passed in at
 * construction; an action left empty makes its row do nothing.
 */
#include "shell/start_page.h"

#include "l10n/localization.h"
#include "shell/start_row.h"
#include "state/app_state.h"
#include "widgets/app_shortcuts.h"
#include "widgets/divider.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The ink is a pointer to an AppPalette getter, so the label asks whichever theme it is handed for
// the colour instead of holding on to a fixed one.
QLabel* plainLabel(const QString& key, const QString& text, const QFont& font, PaletteInk ink)
{
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Captures by value, because the arguments are gone once this function returns.
    followPalette(label, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, (theme.*ink)());
    });
    return label;
}

} // namespace

StartPage::StartPage(AppState& state, StartPageActions actions, QWidget* parent)
    : QScrollArea(parent)
    , m_state(&state)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("start.page"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Only its rows are stops for Tab; the page itself draws no focus.
    setFocusPolicy(Qt::NoFocus);
    makeTransparent(this);
    connect(&state, &AppState::changed, this, &StartPage::rebuild);
    rebuild();
}

// Builds the new content completely before setWidget() swaps it in. If the AppState has been
// destroyed, the last content stays.
void StartPage::rebuild()
{
    if (!m_state)
        return;
    QWidget* focused = focusWidget();
    // The old rows die in setWidget() below, so only the name is kept, not the pointer. Names such
    // as "recent-7" come from the server id and are the same after a rebuild.
    const QString focusKey = focused && isAncestorOf(focused) ? focused->objectName() : QString();

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget;
    column->setMaximumWidth(320);
    // With the 24 px margins the content needs at least 268 px; in a narrower viewport the page
    // scrolls sideways instead of squeezing the rows further.
    column->setMinimumWidth(220);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // The column takes the page's width up to its 320, and what is left is shared on both
    // sides, so it stays centred.
    outer->addStretch(1);
    outer->addWidget(column, 1000);
    outer->addStretch(1);

    const auto recent = m_state->recentServers();
    if (!recent.empty()) {
        rows->addWidget(plainLabel(QStringLiteral("start.recent"),
            tx(u"Recent connections", u"最近连接"), kitFont(11, 500), &AppPalette::textSecondary));
        rows->addSpacing(4);
        for (const protocol::Server& server : recent) {
            auto* row = new StartRow(QStringLiteral("recent-") + QString::number(server.id),
                AppIcons::history, QString::fromStdString(server.name), m_state->hostLabel(server));
            // The handler copies the server, as `recent` is a local list that ends with this call.
            connect(row, &QAbstractButton::clicked, this, [this, server] {
                if (m_actions.connect)
                    m_actions.connect(server);
            });
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(row, &QWidget::customContextMenuRequested, this, [this, row, server] {
                if (m_actions.serverMenu)
                    m_actions.serverMenu(row, server);
            });
            rows->addWidget(row);
        }
        rows->addWidget(new Divider(Qt::Horizontal, nullptr, Divider::Tone::border, 4));
    } else {
        // Without recent connections the hint depends on whether there is a server to pick at all.
        const QString hint = m_state->servers().empty()
            ? tx(u"Add a server first", u"先添加一台服务器")
            : tx(u"Pick a server on the left", u"在左侧选择一台服务器");
        auto* label = plainLabel(
            QStringLiteral("start.hint"), hint, kitSmallBodyFont(), &AppPalette::textSecondary);
        label->setContentsMargins(10, 0, 0, 8);
        rows->addWidget(label);
    }

    // Adds one of the fixed rows. The click handler holds its own copy of the action.
    auto addRow = [&](const QString& key, AppIcon icon, const QString& text,
                      const QString& trailing, std::function<void()> action) {
        auto* row = new StartRow(key, icon, text, trailing);
        connect(row, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        rows->addWidget(row);
    };
    addRow(QStringLiteral("start.add"), AppIcons::add, tx(u"Add server", u"添加服务器"), {},
        m_actions.addServer);
    // value(0) yields an empty default when the command has no keys, and StartRow then leaves out
    // the trailing part.
    addRow(QStringLiteral("start.local"), AppIcons::terminal, tx(u"Local terminal", u"本地终端"),
        AppShortcuts::keysOf(AppCommand::newTerminal).value(0), m_actions.openLocalTerminal);
    addRow(QStringLiteral("start.settings"), AppIcons::settings, tx(u"Settings", u"设置"), {},
        m_actions.openSettings);

    auto* centred = new QWidget;
    auto* vertical = new QVBoxLayout(centred);
    vertical->setContentsMargins(0, 0, 0, 0);
    // Spare height is split one to two, so the column sits above the middle: of 300 px left over,
    // 100 go above and 200 below.
    vertical->addStretch(1);
    vertical->addWidget(content);
    vertical->addStretch(2);
    // Deletes the previous widget with all its rows. The layout is set up beforehand because
    // QScrollArea does not show a widget properly whose layout is added later.
    setWidget(centred);
    // Has to come after setWidget(), which turns autoFillBackground on and would paint over the
    // page's transparent ground.
    centred->setAutoFillBackground(false);
    m_column = column;
    if (!focusKey.isEmpty()) {
        // A server that has left the recent list has no row any more; the focus is then not
        // restored.
        if (auto* again = centred->findChild<QWidget*>(focusKey))
            again->setFocus();
    }
}

void StartPage::changeEvent(QEvent* event)
{
    // The labels are translated while they are built, so a new language needs new rows.
    if (event->type() == QEvent::LanguageChange)
        rebuild();
    QScrollArea::changeEvent(event);
}

void StartPage::paintEvent(QPaintEvent* event)
{
    QScrollArea::paintEvent(event);
}

} // namespace tarnwick
