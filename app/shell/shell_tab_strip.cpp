/*
 * Draws the tab strip from one set of inputs and reports clicks back through the callbacks in
 * them. Each setInputs() call throws the old row away and builds a new one, so a tab never changes
 * its title or selection in place: a click runs a callback, and the strip looks different only
 * after the owner calls setInputs() again. Page tabs carry their own callbacks, while terminal
 * tabs share the `show` and `close` of the inputs.
 */
#include "shell/shell_tab_strip.h"

#include "l10n/localization.h"
#include "terminal/terminal_session.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

constexpr AppIcon kCloseIcon {0xE1B2};
constexpr AppIcon kSparkles {0xE412};

// One tab, with its icon, title and selection fixed at construction. It leaves the right end free
// for the close button, which setInputs() places on top of it.
class TabButton final : public QAbstractButton {
public:
    TabButton(const QString& key, AppIcon icon, const QString& title, bool selected)
        : m_icon(icon)
        , m_selected(selected)
    {
        setObjectName(QStringLiteral("tab.") + key);
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::StrongFocus);
        // A click must not toggle the look of the tab; selection comes only from the constructor
        // argument.
        setCheckable(false);
        // The 34 and 24 px hold the icon with its gaps and the close button. A title of 100 px
        // gives a tab of 158; from 142 px on the tab stays at 200 and a title too long for the 144
        // px text area is elided.
        const int w = QFontMetrics(kitFont(12)).horizontalAdvance(title) + 34 + 24;
        setFixedSize(std::min(w, 200), 30);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        if (m_selected)
            painter.fillPath(path, palette.currentSurface());
        else if (underMouse() || hasFocus())
            painter.fillPath(path, palette.hover());
        // Drawn over the fill, so a selected tab shows its keyboard focus as well.
        if (hasFocus()) {
            painter.setPen(QPen(palette.accent(), 1));
            painter.drawPath(path);
        }
        const QColor ink = m_selected ? palette.currentText() : palette.textSecondary();
        AppIcons::paint(painter, QRectF(10, 8, 14, 14), m_icon, ink);
        painter.setFont(kitFont(12));
        painter.setPen(ink);
        paintElidedText(painter, QRectF(30, 0, width() - 30 - 26, height()), text(),
            Qt::AlignLeft | Qt::AlignVCenter);
    }
    void enterEvent(QEnterEvent* event) override
    {
        // The fill depends on underMouse(), so entering and leaving each have to ask for a
        // repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    AppIcon m_icon;
    bool m_selected;
};

} // namespace

ShellTabStrip::ShellTabStrip(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("shell.tabs"));
    setAccessibleName(tx(u"Tabs", u"标签"));
    setFixedHeight(kHeight);
    new QHBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

// Replaces everything the strip shows. The sessions are dereferenced here and must be valid,
// non-null pointers; the click handlers keep the same pointers until the next call.
void ShellTabStrip::setInputs(ShellTabStripInputs inputs)
{
    m_inputs = std::move(inputs);
    // Deletes the old tabs and buttons with their connections, as all of them are children of this
    // row. On the first call the pointer is null and nothing happens.
    delete m_row;
    m_row = new QWidget(this);
    layout()->addWidget(m_row);
    auto* row = new QHBoxLayout(m_row);
    // The inset only widens the left margin: 48 gives 56 px. With 4 px above and below, the 30 px
    // tabs fill the strip's 38.
    row->setContentsMargins(8 + m_inputs.leadingInset, 4, 8, 4);
    row->setSpacing(2);
    // Shared by both kinds of tab. The handlers hold copies of `select` and `close`, and an empty
    // one makes the click do nothing.
    auto addTab = [&](const QString& key, AppIcon icon, const QString& title, bool selected,
                      std::function<void()> select, std::function<void()> close) {
        auto* tab = new TabButton(key, icon, title, selected);
        connect(tab, &QAbstractButton::clicked, this, [select] {
            if (select)
                select();
        });
        // Being a child of the tab, the closer receives the clicks on its own area, so closing a
        // tab does not also select it.
        auto* closer = new AppIconButton(kCloseIcon, 12, tx(u"Close", u"关闭"), tab);
        closer->setObjectName(QStringLiteral("tab.") + key + QStringLiteral(".close"));
        closer->setAccessibleName(tx(u"Close", u"关闭") + QLatin1Char(' ') + title);
        closer->setBoxSize(20);
        // A box of 20 px at width - 24 leaves 4 px to the right edge, and 5 px above and below
        // centre it in the 30 px tab.
        closer->move(tab->width() - 24, 5);
        connect(closer, &QAbstractButton::clicked, this, [close] {
            if (close)
                close();
        });
        row->addWidget(tab);
    };
    for (const PageTab& page : m_inputs.pageTabs)
        addTab(page.key, page.icon, page.title, page.selected, page.select, page.close);
    for (TerminalSession* session : m_inputs.sessions) {
        // The address in hex keeps two sessions with the same title apart. A null `current`
        // matches no session, so no terminal tab is drawn as selected.
        addTab(QStringLiteral("terminal-") + QString::number(quintptr(session), 16),
            AppIcons::terminal, session->title(), session == m_inputs.current,
            [this, session] {
                if (m_inputs.show)
                    m_inputs.show(session);
            },
            [this, session] {
                if (m_inputs.close)
                    m_inputs.close(session);
            });
    }
    auto* add = new AppIconButton(AppIcons::add, 14, tx(u"New local terminal", u"新建本地终端"));
    add->setObjectName(QStringLiteral("tabs.newLocal"));
    add->setAccessibleName(add->toolTip());
    connect(add, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.newLocal)
            m_inputs.newLocal();
    });
    row->addWidget(add);
    // Takes up the spare width, which keeps the assistant button at the right edge.
    row->addStretch(1);
    auto* ai = new AppIconButton(kSparkles, 14,
        m_inputs.assistantOpen ? tx(u"Hide the AI assistant", u"收起 AI 助手")
                               : tx(u"Show the AI assistant", u"打开 AI 助手"));
    ai->setObjectName(QStringLiteral("tabs.assistant"));
    ai->setAccessibleName(ai->toolTip());
    connect(ai, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.toggleAssistant)
            m_inputs.toggleAssistant();
    });
    row->addWidget(ai);
    // A child made after its parent is already on screen starts hidden.
    m_row->show();
}

void ShellTabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick
