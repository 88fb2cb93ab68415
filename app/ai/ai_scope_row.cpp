/*
 * Shows a chat's execution scope as a one-line chip and opens a picker to change it. The picker
 * keeps no scope of its own: it builds its rows from the controller's scope and the source
 * callbacks, a click hands a changed copy to the controller, and the controller's changed signal
 * builds the rows again. The chip is redrawn by its owner calling refresh(). Depending on the
 * window's width the picker opens in a dialog or in a popover placed above the chip.
 */
#include "ai_scope_row.h"

#include "ai/ai_controller.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/check_line.h"
#include "widgets/dialog_surface.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/retire_later.h"
#include "widgets/route_result.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace tarnwick {

namespace {

constexpr AppIcon kLocalIcon {0xE11D}; // a screen: this computer
constexpr AppIcon kServerIcon {0xE153};
constexpr AppIcon kEmptyIcon {0xE1B0};
constexpr AppIcon kChevronUp {0xE070};

// One row of the picker: an optional check box, an optional icon, the title with an optional
// subtitle, and an optional text at the right. A row with a box is one check box to assistive
// technology, named by its title and described by the rest of its texts; the box and texts
// inside only draw it. A row without a box reads as a link when it acts, else as text.
class PickerRow final : public CheckLine {
public:
    struct Look {
        // Becomes the row's object name. It has to stay the same from one rebuild to the next,
        // since the picker uses it to give the keyboard focus back.
        QString key;
        std::optional<bool> checked; // none: no check box
        // Draws the box at half strength, for a server that is checked through its group and not
        // by itself.
        bool checkFaded = false;
        std::optional<AppIcon> icon;
        bool iconAccent = false;
        QString title;
        QString subtitle;
        QString right;
        bool rightMono = false;
        bool rightWarning = false;
        QString tag;
        bool header = false;
        bool indented = false;
    };

    // The look is fixed for the row's lifetime; a change of scope is shown by new rows. An empty
    // onTap makes the row inert: disabled, out of the tab order and without the hand cursor.
    PickerRow(Look look, std::function<void()> onTap, QWidget* parent = nullptr)
        : CheckLine(parent)
        , m_look(std::move(look))
        , m_onTap(std::move(onTap))
    {
        setObjectName(m_look.key);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // As its layout asks.
        setCheckable(m_look.checked.has_value());
        setChecked(m_look.checked.value_or(false));
        setEnabled(bool(m_onTap));
        setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
        if (m_onTap)
            setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_look.title);
        // Collects the texts that the check box role would otherwise hide from a screen reader,
        // leaving out the empty ones so that no stray commas are read.
        QStringList described;
        for (const QString& text : {m_look.subtitle, m_look.tag, m_look.right})
            if (!text.isEmpty())
                described << text;
        setAccessibleDescription(described.join(tx(u", ", u",")));
        connect(this, &QAbstractButton::clicked, this, [this] {
            // Taken first: the change it makes rebuilds the picker, and this row with it.
            const std::function<void()> tap = m_onTap;
            if (tap)
                tap();
        });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(m_look.indented ? 24 : 8, 5, 8, 5);
        row->setSpacing(8);
        if (m_look.checked) {
            auto* box = new AppCheckbox(*m_look.checked);
            if (m_look.checkFaded) {
                auto* fade = new QGraphicsOpacityEffect(box);
                fade->setOpacity(0.5);
                box->setGraphicsEffect(fade);
            }
            row->addWidget(box, 0, Qt::AlignVCenter);
        } else {
            // An empty square stands where the check box would be, so that a row without one still
            // starts its title after a gap.
            auto* blank = new QWidget;
            blank->setFixedSize(16, 16);
            row->addWidget(blank);
        }
        if (m_look.icon) {
            const bool accent = m_look.iconAccent;
            row->addWidget(new GlyphView(*m_look.icon, 14, [accent] {
                return accent ? kitPalette().accent() : kitPalette().textSecondary();
            }));
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // The cast holds only as long as kitLabel makes a QLabel; the title needs one for its
        // elided text.
        auto* title = static_cast<QLabel*>(
            kitLabel(m_look.title, m_look.header ? kitFont(12, 600) : kitFont(13), InkRole::text));
        title->setObjectName(QStringLiteral("title"));
        m_title = title;
        texts->addWidget(title);
        if (!m_look.subtitle.isEmpty()) {
            auto* sub = static_cast<QLabel*>(
                kitLabel(m_look.subtitle, kitSmallBodyFont(), InkRole::textSecondary));
            sub->setWordWrap(true);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        if (!m_look.tag.isEmpty()) {
            auto* tag = kitLabel(m_look.tag, kitFont(11, 500), InkRole::textSecondary);
            row->addWidget(tag);
        }
        if (!m_look.right.isEmpty()) {
            auto* right = new QLabel(m_look.right);
            right->setTextFormat(Qt::PlainText);
            right->setFont(m_look.rightMono ? kitMonoFont(11) : kitSmallBodyFont());
            followPalette(right, [=, this](QPalette& pal, const AppPalette& theme) {
                pal.setColor(QPalette::WindowText,
                    m_look.rightWarning ? theme.warningText() : theme.textSecondary());
            });
            right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row->addWidget(right, 0);
            // Beside right-hand text the title keeps to 55 % of the row (see resizeEvent) and
            // ends with an ellipsis when cut; the right-hand text is never cut for it.
            title->setSizePolicy(QSizePolicy::Ignored, title->sizePolicy().verticalPolicy());
            title->installEventFilter(this);
        }
        // The box, icon and labels let the mouse through, so a click anywhere lands on the row.
        // This has to come after the layouts are filled, because findChildren sees only widgets
        // that already have the row as an ancestor.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        if (m_look.checked)
            return QAccessible::CheckBox;
        return m_onTap ? QAccessible::Link : QAccessible::StaticText;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        // A row without a box gives an empty state, so that a link or plain text is not announced
        // with the state of a check box.
        return m_look.checked ? CheckLine::accessibleState() : QAccessible::State();
    }
    [[nodiscard]] bool accessibleLeaf() const override { return m_look.checked.has_value(); }

protected:
    // What the row shows comes from the scope alone: a click asks for the change, and the
    // picker, rebuilt from the new scope, shows it.
    void nextCheckState() override { }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const auto& palette = kitPalette();
        if (m_look.header)
            p.fillRect(rect(), palette.field());
        // Painted after the header's fill, so that a header row under the mouse or with the focus
        // shows the hover colour too.
        if (m_onTap && (underMouse() || hasFocus()))
            p.fillRect(rect(), palette.hover());
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Return and Enter act like a click and go through the same clicked handler, so there is
        // one path for a change.
        if (m_onTap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
            click();
        else
            CheckLine::keyPressEvent(e);
    }
    void enterEvent(QEnterEvent* e) override
    {
        // The hover fill depends on underMouse(), so the row has to be painted again when the
        // mouse comes in, and likewise when it leaves.
        update();
        CheckLine::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        update();
        CheckLine::leaveEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        CheckLine::resizeEvent(e);
        // A row 300 pixels wide gives its title at most 165, and the rest is left to the box, the
        // icon and the right-hand text.
        if (!m_look.right.isEmpty())
            m_title->setMaximumWidth(width() * 55 / 100);
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Cuts from the full title in m_look, not from the label's present text, which may already
        // be shortened; so a row made wider gets its letters back. The label's ignored width
        // policy keeps the new text from changing the width again.
        if (watched == m_title && e->type() == QEvent::Resize)
            m_title->setText(
                m_title->fontMetrics().elidedText(m_look.title, Qt::ElideRight, m_title->width()));
        return CheckLine::eventFilter(watched, e);
    }

private:
    Look m_look;
    QLabel* m_title = nullptr; // Child.
    std::function<void()> m_onTap;
};

QString serverCount(qsizetype n)
{
    return QString::number(n) + txPlural(n, u" server", u" servers", u" 台");
}

// The popover: a box above the scope row; a click outside closes it.
class ScopePopover final : public ModalRoute {
public:
    // The row's rectangle is in window coordinates and is taken once, when the popover is made.
    ScopePopover(QWidget* context, QWidget* content, QRect rowRect)
        : ModalRoute(context)
        , m_surface(new DialogSurface(this))
        , m_row(rowRect)
    {
        setObjectName(QStringLiteral("ai.scope.popover"));
        setAccessibleName(tx(u"Where the AI can run commands", u"AI 能在哪里执行命令"));
        auto* layout = new QVBoxLayout(m_surface);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(content);
    }

protected:
    void placeContent(const QRect& area) override
    {
        // Sizes the box to its content within the room above the row. In an 800 by 600 area, with
        // the row at left 700 and top 500 and content 700 high, the width is 372, the height 492,
        // the left edge 424 and the top 4.
        const int width = std::min(372, area.width() - 8);
        const int wanted = m_surface->sizeHint().height();
        // The height never goes under 120. If the row sits too near the top for that, the box
        // starts at 4 and covers the row. The upper limit is also held to at least 120, because
        // std::clamp needs its low bound not to exceed its high one.
        const int height
            = std::clamp(std::min(wanted, m_row.top() - 8), 120, std::max(120, area.height() - 8));
        // The whole box stays in the window, whatever the row's place.
        const int maxLeft = std::max(4, area.width() - width - 4);
        const int left = std::clamp(m_row.left(), 4, maxLeft);
        const int top = std::max(4, m_row.top() - height - 4);
        // Kept for boxRect(), which has to report the same rectangle the surface was given.
        m_box = QRect(left, top, width, height);
        m_surface->setGeometry(m_box);
    }
    QRect boxRect() const override { return m_box; }

private:
    DialogSurface* m_surface;
    QRect m_row;
    QRect m_box;
};

} // namespace

AiScopePicker::AiScopePicker(
    AiController& controller, AiScopeSources sources, bool focusSearch, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sources(std::move(sources))
    , m_search(new QLineEdit(this))
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
    , m_footer(new QWidget(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_search->setObjectName(QStringLiteral("ai.scope.search"));
    m_search->setPlaceholderText(tx(u"Search names or groups", u"搜索名称或分组"));
    m_search->setAccessibleName(tx(u"Search names or groups", u"搜索名称或分组"));
    column->addWidget(m_search);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // QScrollArea wants the widget's layout in place before this call; m_rowsLayout was set on
    // m_rows when it was made. The scroll area owns m_rows from here on.
    scroll->setWidget(m_rows);
    scroll->setMaximumHeight(340);
    column->addWidget(scroll, 1);
    // Has to exist before the first rebuild, which clears this layout and fills it again.
    auto* footer = new QVBoxLayout(m_footer);
    footer->setContentsMargins(4, 4, 4, 0);
    column->addWidget(m_footer);
    // Typing and a changed chat take the same way: everything is built anew, as the rows depend on
    // the search text, the scope and the server list together.
    connect(m_search, &QLineEdit::textChanged, this, &AiScopePicker::rebuild);
    connect(&m_controller, &AiController::changed, this, &AiScopePicker::rebuild);
    rebuild();
    if (focusSearch)
        m_search->setFocus();
}

void AiScopePicker::rebuild()
{
    // The row the keyboard was on takes the focus again once rebuilt, found by its key.
    QString focusedKey;
    // The search field is left out because it survives a rebuild and keeps its focus by itself.
    if (QWidget* focused = QApplication::focusWidget();
        focused && focused != m_search && isAncestorOf(focused))
        focusedKey = focused->objectName();
    rebuildRows();
    if (!focusedKey.isEmpty()) {
        // The row may be gone, as the reset link is once the scope is the default, or may have
        // become inert; then the focus is not moved.
        if (auto* again = findChild<QWidget*>(focusedKey); again && again->isEnabled()) {
            again->show(); // A new row shows with the next layout; a hidden one takes no focus.
            again->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Builds the list from top to bottom: the two fixed rows, the groups with their servers, the
// servers without a group, the groups that have vanished, and then the footer. A search leaves out
// the fixed rows and the vanished groups.
void AiScopePicker::rebuildRows()
{
    // A row's own click changes the scope, which rebuilds the rows.
    clearLayoutLater(m_rowsLayout);
    clearLayoutLater(m_footer->layout());
    // A copy, because the taps below keep it. Each tap works out its new scope from this snapshot,
    // and the controller's changed signal replaces the rows, and their snapshots with them.
    const AiScope scope = m_controller.scope();
    const auto servers = m_sources.servers ? m_sources.servers() : std::vector<protocol::Server> {};
    const auto current = m_sources.current ? m_sources.current() : std::nullopt;
    const QString typed = m_search->text();
    // Spaces alone count as no search. The text as typed is kept apart for the message that
    // nothing was found.
    const QString needle = typed.trimmed().toLower();
    QPointer<AiController> controller(&m_controller);
    QPointer<QWidget> where(this);
    // The controller and the picker are held through guards, as the tap is copied out of its row
    // and storing the scope may go on after the picker has closed.
    const auto apply = [controller, where](AiScope next) {
        if (!controller)
            return;
        // Runs on by itself; a scope the chat could not store goes back, and the user is told.
        runReporting(where, controller->setScope(std::move(next)));
    };
    const auto add = [this](PickerRow::Look look, std::function<void()> tap) {
        m_rowsLayout->addWidget(new PickerRow(std::move(look), std::move(tap)));
    };
    if (needle.isEmpty()) {
        PickerRow::Look follow;
        follow.key = QStringLiteral("ai.scope.follow");
        follow.checked = scope.follow();
        follow.icon = kServerIcon;
        follow.title = tx(u"Current server", u"当前服务器");
        follow.subtitle = current
            ? tx(u"Follows the server you are viewing, now %1", u"跟着你正在看的那台,现在是 %1")
                  .arg(QString::fromStdString(current->name))
            : tx(u"Follows the server you are viewing; none is open now",
                u"跟着你正在看的那台,现在没有打开服务器");
        add(follow, [apply, scope] { apply(scope.withFollow(!scope.follow())); });
        PickerRow::Look local;
        local.key = QStringLiteral("ai.scope.local");
        local.checked = scope.local();
        local.icon = kLocalIcon;
        local.iconAccent = true;
        local.title = tx(u"This computer", u"本机");
        local.subtitle = tx(u"Runs commands in your login shell", u"用你的登录 shell 执行命令");
        add(local, [apply, scope] { apply(scope.withLocal(!scope.local())); });
        auto* rule = new QWidget;
        rule->setFixedHeight(9);
        m_rowsLayout->addWidget(rule);
    }
    std::map<std::string, std::vector<protocol::Server>> groups; // Sorted by code unit.
    std::vector<protocol::Server> ungrouped;
    // Counted over the whole list, before the search filters it. A group of five with two matches
    // shows two rows but still says five servers, which is what checking its header would take in.
    // It also tells which chosen groups no longer have a server.
    std::map<std::string, int> groupSizes;
    size_t matches = 0;
    for (const auto& s : servers) {
        if (!s.group.empty())
            ++groupSizes[s.group];
        // A match on the group's name brings in each server of that group, even those whose own
        // names do not match.
        const bool match = needle.isEmpty()
            || QString::fromStdString(s.name).toLower().contains(needle)
            || QString::fromStdString(s.group).toLower().contains(needle);
        if (!match)
            continue;
        ++matches;
        (s.group.empty() ? ungrouped : groups[s.group]).push_back(s);
    }
    const auto serverRows = [&](const std::vector<protocol::Server>& list) {
        for (const auto& s : list) {
            // Such a row is shown checked and faded and gets no tap: the group decides, so its
            // header has to be unchecked first. A server that was also picked by itself then stays
            // checked, as its id was in the scope all along.
            const bool byGroup = !s.group.empty() && scope.groups().count(s.group);
            PickerRow::Look row;
            row.key = QStringLiteral("ai.scope.server.%1").arg(s.id);
            row.checked = byGroup || scope.servers().count(s.id);
            row.checkFaded = byGroup;
            row.title = QString::fromStdString(s.name);
            row.right = m_sources.addressLabel ? m_sources.addressLabel(s) : QString();
            row.rightMono = true;
            row.indented = true;
            if (current && current->id == s.id)
                row.tag = tx(u"Viewing", u"正在看");
            // The tap takes the id and not the server, which belongs to a list that is gone by the
            // time of a click.
            const int64_t id = s.id;
            add(row, byGroup ? std::function<void()>() : std::function<void()>([apply, scope, id] {
                apply(scope.toggleServer(id));
            }));
        }
    };
    for (const auto& [name, list] : groups) {
        PickerRow::Look header;
        const QString group = QString::fromStdString(name);
        header.key = QStringLiteral("ai.scope.group.") + group;
        header.checked = scope.groups().count(name) != 0;
        header.title = group;
        header.header = true;
        // Once the group is checked, the count gives way to a warning of its reach: the scope
        // stores the name, so a server put into the group later is covered too.
        header.right = *header.checked
            ? tx(u"Whole group, including servers added later", u"整个分组,包括以后加进来的")
            : serverCount(groupSizes[name]);
        const std::string key = name;
        add(header, [apply, scope, key] { apply(scope.toggleGroup(key)); });
        serverRows(list);
    }
    if (!ungrouped.empty()) {
        PickerRow::Look header;
        // Only a heading: servers without a group cannot be chosen together, so it has neither a
        // box nor a tap.
        header.key = QStringLiteral("ai.scope.ungrouped");
        header.title = tx(u"No group", u"未分组");
        header.header = true;
        add(header, {});
        serverRows(ungrouped);
    }
    // Groups the scope names but no server in the list belongs to. They would have no header
    // above, so they get rows of their own, without which they could not be unchecked one by one.
    std::vector<std::string> vanished;
    for (const auto& g : scope.groups())
        if (!groupSizes.count(g))
            vanished.push_back(g);
    if (matches == 0 && vanished.empty()) {
        auto* note = static_cast<QLabel*>(kitLabel(needle.isEmpty()
                ? tx(u"No servers yet", u"还没有服务器")
                : tx(u"No server name or group contains “%1”", u"没有名称或分组包含“%1”的服务器")
                      .arg(typed),
            kitSmallBodyFont(), InkRole::textSecondary));
        note->setAlignment(Qt::AlignCenter);
        note->setContentsMargins(0, 16, 0, 16);
        m_rowsLayout->addWidget(note);
    }
    if (needle.isEmpty()) {
        for (const auto& g : vanished) {
            PickerRow::Look row;
            row.key = QStringLiteral("ai.scope.group.") + QString::fromStdString(g);
            // Checked by definition, being in the scope. Unchecking removes the name, and with no
            // server and no scope entry left the row is not built again.
            row.checked = true;
            row.title = QString::fromStdString(g);
            row.right = tx(u"This group no longer exists", u"分组已经不存在");
            row.rightWarning = true;
            add(row, [apply, scope, g] { apply(scope.toggleGroup(g)); });
        }
    }
    // Takes the spare height, so that a short list stays at the top instead of spreading out.
    m_rowsLayout->addStretch(1);
    auto* footer = static_cast<QVBoxLayout*>(m_footer->layout());
    // Without this callback the note is the one for the mode that still asks for approval. The
    // mode is read at each rebuild, so the text follows it when the controller reports a change.
    const bool runsEverything = m_sources.runsEverything && m_sources.runsEverything();
    auto* note = static_cast<QLabel*>(kitLabel(runsEverything
            ? tx(u"The AI uses what is checked without asking each time. In Run everything "
                 u"mode, its commands there run without your approval.",
                u"勾进范围的,AI 直接用,不再一台台问你;现在是运行所有模式,那里的命令不经确认直接"
                u"执行。")
            : tx(u"The AI uses what is checked without asking each time. Commands that change "
                 u"the system still need your approval.",
                u"勾进范围的,AI 直接用,不再一台台问你;会修改系统的命令照旧每条确认。"),
        kitSmallBodyFont(), InkRole::textSecondary, m_footer));
    note->setObjectName(QStringLiteral("ai.scope.note"));
    note->setWordWrap(true);
    footer->addWidget(note);
    // Offered only when it would change something. It has no check box, so it reads as a link to
    // assistive technology.
    if (!scope.isDefault()) {
        PickerRow::Look reset;
        reset.key = QStringLiteral("ai.scope.reset");
        reset.title = tx(u"Reset", u"恢复默认");
        auto* link = new PickerRow(
            reset, [apply] { apply(AiScope()); }, m_footer);
        footer->addWidget(link);
    }
}

AiScopeRow::AiScopeRow(AiController& controller, AiScopeSources sources, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sources(std::move(sources))
    , m_summary(new QLabel)
    , m_iconSlot(new QWidget)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(kitLabel(tx(u"Runs on: ", u"执行范围:"), kitFont(12), InkRole::textSecondary));
    // A class inside a function cannot have Q_OBJECT and so no signals of its own; that is why the
    // chip takes a function to call. Mouse, keyboard and assistive technology all end in that
    // function.
    class ChipButton final : public QWidget, public AccessibleControl {
    public:
        ChipButton(std::function<void()> tap)
            : m_tap(std::move(tap))
        {
            setFocusPolicy(Qt::StrongFocus);
            setCursor(Qt::PointingHandCursor);
        }
        QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
        // The tooltip is set to the whole summary by refresh(), so a screen reader gets the text
        // uncut even when the label is elided.
        QString accessibleLabel() const override { return toolTip(); }
        bool canPress() const override { return true; }
        void accessiblePress() override { m_tap(); }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            // Nothing is drawn at rest; the rounded fill appears under the mouse or with the
            // keyboard focus.
            if (!underMouse() && !hasFocus())
                return;
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(kitPalette().hover());
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        void mouseReleaseEvent(QMouseEvent* e) override
        {
            if (e->button() == Qt::LeftButton)
                m_tap();
        }
        void keyPressEvent(QKeyEvent* e) override
        {
            if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return
                || e->key() == Qt::Key_Enter)
                m_tap();
            else
                QWidget::keyPressEvent(e);
        }
        void enterEvent(QEnterEvent*) override { update(); }
        void leaveEvent(QEvent*) override { update(); }

    private:
        std::function<void()> m_tap;
    };
    m_chip = new ChipButton([this] { openPicker(); });
    m_chip->setObjectName(QStringLiteral("ai.scope"));
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(4, 2, 4, 2);
    chipRow->setSpacing(4);
    auto* slot = new QHBoxLayout(m_iconSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    chipRow->addWidget(m_iconSlot);
    m_summary->setObjectName(QStringLiteral("ai.context"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(kitFont(12));
    // Replaces the label's own minimum, which would be the width of its text, so that a long
    // summary cannot keep the panel from getting narrow.
    m_summary->setMinimumWidth(40);
    chipRow->addWidget(m_summary, 1);
    chipRow->addWidget(new GlyphView(kChevronUp, 12, [] { return kitPalette().textSecondary(); }));
    // Leaves the mouse to the chip, so that its hover and click work over the text and the icons
    // too.
    for (QWidget* child : m_chip->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chip, 1);
    refresh(); // Again by its owner on each of the controller's changes.
}

QString AiScopeRow::summaryText() const
{
    return m_controller.scope().summary(
        m_sources.servers ? m_sources.servers() : std::vector<protocol::Server> {},
        m_sources.current ? m_sources.current() : std::nullopt);
}

void AiScopeRow::refresh()
{
    const AiScope& scope = m_controller.scope();
    const QString summary = summaryText();
    const bool empty = scope.isEmpty();
    // True when this computer is all there is in the scope; one followed server, group or picked
    // server makes it false and brings the server icon.
    const bool localOnly
        = scope.local() && !scope.follow() && scope.groups().empty() && scope.servers().empty();
    // Called on every change of the chat: the row is drawn again only when it would differ.
    const QString shown = QStringList {summary, QString::number(m_summary->width()),
        QString::number(empty), QString::number(localOnly),
        kitPalette().text().name(QColor::HexArgb), kitPalette().warningText().name(QColor::HexArgb)}
                              .join(QLatin1Char('\n'));
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_summary->setText(QFontMetrics(m_summary->font())
                           .elidedText(summary, Qt::ElideRight, std::max(40, m_summary->width())));
    // The label may hold a shortened text, so the whole one is kept beside it as a property.
    m_summary->setProperty("fullText", summary);
    m_chip->setToolTip(summary);
    m_chip->setAccessibleName(summary);
    followPalette(m_summary, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, empty ? theme.warningText() : theme.text());
    });
    // Direct children only: deleting a child deletes what is inside it, and a deeper search would
    // list those widgets as well and delete them twice.
    for (QWidget* old : m_iconSlot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete old;
    const AppIcon icon = empty ? kEmptyIcon : localOnly ? kLocalIcon : kServerIcon;
    auto* glyph = new GlyphView(
        icon, 13, [empty] { return empty ? kitPalette().warningText() : kitPalette().text(); });
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_iconSlot->layout()->addWidget(glyph);
}

void AiScopeRow::openPicker()
{
    QWidget* win = window();
    // A window under 600 pixels gets the dialog, and there the search field is not focused at the
    // start.
    if (win->width() < 600) {
        auto* picker = new AiScopePicker(m_controller, m_sources, false);
        AppDialog::Options options;
        options.width = 460;
        auto* dialog = new AppDialog(this, tx(u"Execution scope", u"执行范围"), picker, options);
        dialog->setObjectName(QStringLiteral("ai.scope.dialog"));
        // open() returns at once, so the dialog has to clean up after itself; deleteLater waits
        // until its own finished signal has been dealt with.
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->open();
        return;
    }
    auto* picker = new AiScopePicker(m_controller, m_sources, true);
    // The chip row's place within the window, from which the popover works out its own position.
    const QRect row(mapTo(win, QPoint(0, 0)), size());
    auto* popover = new ScopePopover(this, picker, row);
    popover->setInitialFocus(picker->search());
    connect(popover, &QDialog::finished, popover, &QObject::deleteLater);
    popover->open();
}

} // namespace tarnwick
