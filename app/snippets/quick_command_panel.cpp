/*
 * Takes a typed command to one or more terminals. Edits in the field go straight to the shared
 * QuickCommandState, which does not signal them, while fills, target changes and toggles come back
 * through its changed signal to onState(). Both paths end in refresh(), which recounts the targets
 * and enables or disables the run button. run() takes the text and the targets, may stop for a
 * confirmation and then narrows the targets, and hands each the same key string through send. The
 * menu and the question both suspend a coroutine, so code after a co_await checks that the panel
 * still exists.
 */
#include "snippets/quick_command_panel.h"

#include "snippets/snippet_menu_button.h"
#include "snippets/snippet_store.h"

#include "l10n/localization.h"
#include "terminal/terminal_session.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/scroll_bar_thickness.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kTrash {0xE18E};
constexpr int kFieldLines = 4;

// A header button of the box: an icon before the label, or (`trailing`) a small one after it,
// a hover fill; Space, Enter or a click presses it.
class HeaderButton final : public QAbstractButton {
public:
    HeaderButton(AppIcon icon, bool trailing, const QString& label)
        : m_icon(icon)
        , m_trailing(trailing)
    {
        setText(label);
        setAccessibleName(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(26);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // The 40 covers either layout: with a leading icon the text starts at 28, leaving 12 after
        // it; with a trailing one the icon ends 26 past the text's width.
        return {QFontMetrics(kitSmallBodyFont()).horizontalAdvance(text()) + 40, 26};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.hover());
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        const qreal mid = height() / 2.0;
        const QColor ink = isEnabled() ? palette.textSecondary() : palette.textMuted();
        const int textWidth = QFontMetrics(kitSmallBodyFont()).horizontalAdvance(text());
        qreal x = 8;
        if (!m_trailing) {
            AppIcons::paint(painter, QRectF(x, mid - 7, 14, 14), m_icon, ink);
            x += 20;
        }
        painter.setFont(kitSmallBodyFont());
        painter.setPen(ink);
        painter.drawText(QRectF(x, 0, textWidth + 2, height()), Qt::AlignVCenter, text());
        if (m_trailing)
            AppIcons::paint(painter, QRectF(x + textWidth + 6, mid - 6, 12, 12), m_icon, ink);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            click();
        else
            QAbstractButton::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent* event) override
    {
        // paintEvent() reads underMouse(), so entering must ask for a repaint, as must leaving.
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
    bool m_trailing;
};

} // namespace

// Collects candidates by target, then keeps the live, connected ones. A missing session, server or
// callback yields an empty list, which the panel treats as nothing to send to. The pointers are
// plain, so they must not be held across a wait; run() keeps QPointers for that.
std::vector<TerminalSession*> quickCommandTargets(
    QuickTarget target, const QuickCommandInputs& inputs)
{
    std::vector<TerminalSession*> candidates;
    switch (target) {
    case QuickTarget::current:
        if (inputs.session)
            candidates.push_back(inputs.session);
        break;
    case QuickTarget::server:
        if (inputs.serverId && inputs.terminalsOf)
            candidates = inputs.terminalsOf(*inputs.serverId);
        break;
    case QuickTarget::all:
        if (inputs.allTerminals)
            candidates = inputs.allTerminals();
        break;
    }
    std::vector<TerminalSession*> out;
    for (TerminalSession* session : candidates)
        if (session && !session->disposed() && session->status() == SessionStatus::connected)
            out.push_back(session);
    return out;
}

QString quickCommandKeys(const QString& command)
{
    QString keys = command;
    // CR LF goes first: with only the LF replaced it would become two CRs, an extra Enter. "ls",
    // CR LF, "pwd" ends as "ls", CR, "pwd", CR.
    keys.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    keys.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    keys.append(QLatin1Char('\r'));
    return keys;
}

QString quickCommandCountText(int count)
{
    if (count == 1)
        return tx(u"1 terminal connected", u"已连接 1 个终端");
    return tx(u"%1 terminals connected", u"已连接 %1 个终端").arg(count);
}

// Starts from the state's current fill count, so a fill made before the panel existed is not taken
// as new; its text is loaded here directly. That happens before textChanged is connected, so
// loading does not write back to the state.
QuickCommandPanel::QuickCommandPanel(QuickCommandState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_scripts(new HeaderButton(AppIcons::scripts, false, tx(u"Scripts", u"脚本库")))
    , m_clear(new HeaderButton(kTrash, false, tx(u"Clear", u"清空")))
    , m_target(new HeaderButton(kChevronDown, true, QString()))
    , m_countSlot(new QWidget)
    , m_hide(new AppIconButton(kChevronDown, 14, tx(u"Hide quick command", u"收起快捷命令")))
    , m_fieldFrame(new QWidget)
    , m_field(new QPlainTextEdit)
    , m_run(new AppButton(AppButton::Kind::filled, tx(u"Run  Ctrl+Enter", u"执行  Ctrl+Enter")))
    , m_seenFill(state.fillCount())
{
    setObjectName(QStringLiteral("quick.panel"));
    setAccessibleName(tx(u"Quick command", u"快捷命令"));
    setAutoFillBackground(false);
    send = [](TerminalSession* session, const QString& keys) { session->sendInput(keys); };

    m_scripts->setObjectName(QStringLiteral("quick.library"));
    m_clear->setObjectName(QStringLiteral("quick.clear"));
    m_target->setObjectName(QStringLiteral("quick.target"));
    m_target->setToolTip(tx(u"Send to", u"发送到"));
    m_hide->setObjectName(QStringLiteral("quick.hide"));
    m_run->setObjectName(QStringLiteral("quick.run"));
    auto* countLayout = new QHBoxLayout(m_countSlot);
    countLayout->setContentsMargins(0, 0, 0, 0);

    m_field->setObjectName(QStringLiteral("quick.command"));
    m_field->setAccessibleName(tx(u"Quick command", u"快捷命令"));
    m_field->setFont(kitMonoFont(13));
    m_field->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setScrollBarThickness(m_field, kFieldBarThickness);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setTabChangesFocus(true);
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_field->setPlaceholderText(tx(u"Type a command. Enter for a new line, Ctrl+Enter to run",
        u"输入命令,Enter 换行,Ctrl+Enter 执行"));
    {
        followPalette(m_field, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::Base, theme.field());
            p.setColor(QPalette::Text, theme.text());
            p.setColor(QPalette::PlaceholderText, theme.textMuted());
        });
    }
    // Room for four lines, 12 more, and the horizontal bar that is always there. With a line
    // spacing of 17 and a 4-high bar that is 68 + 12 + 4 = 84; large fonts stop at
    // kMaxFieldHeight.
    const int lines = QFontMetrics(m_field->font()).lineSpacing() * kFieldLines + 12
        + m_field->horizontalScrollBar()->sizeHint().height();
    m_field->setFixedHeight(std::min(kMaxFieldHeight, lines));
    m_field->setPlainText(state.command());
    m_field->installEventFilter(this);
    auto* frameLayout = new QVBoxLayout(m_fieldFrame);
    // The one-pixel margin is where eventFilter() draws the focus frame; without it the field
    // would cover the line.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(m_field);
    m_fieldFrame->installEventFilter(this);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(m_scripts);
    header->addWidget(m_clear);
    header->addWidget(m_target);
    header->addWidget(m_countSlot);
    header->addStretch(1);
    header->addWidget(m_hide);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch(1);
    footer->addWidget(m_run);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(8);
    column->addLayout(header);
    column->addWidget(m_fieldFrame);
    column->addLayout(footer);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_scripts, &QAbstractButton::clicked, this, [this] { chooseScript(); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_field->clear();
        m_field->setFocus();
    });
    // The returned task is dropped here and for run() below; a QCoro coroutine starts at once and
    // runs on without it.
    connect(m_target, &QAbstractButton::clicked, this, [this] { chooseTarget(); });
    connect(m_hide, &QAbstractButton::clicked, this, [this] { m_state.toggle(); });
    connect(m_run, &QAbstractButton::clicked, this, [this] { run(); });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        // setCommand() does not signal, so refresh() has to be called here as well.
        m_state.setCommand(m_field->toPlainText());
        refresh();
    });
    connect(&m_state, &QuickCommandState::changed, this, &QuickCommandPanel::onState);
    refresh();
    m_field->setFocus();
}

void QuickCommandPanel::chooseScript()
{
    if (!m_inputs.scripts)
        return;
    // A chosen script replaces the text, to be read and sent by hand.
    QPointer<QuickCommandPanel> self(this);
    SnippetPicker::open(
        m_scripts, m_inputs.scripts,
        [self](const Snippet& snippet) {
            if (!self)
                return;
            // Fires textChanged, which stores the text in the state and refreshes the run button.
            self->m_field->setPlainText(snippet.command);
            self->m_field->moveCursor(QTextCursor::End);
            self->m_field->setFocus();
        },
        m_inputs.onManage);
}

void QuickCommandPanel::setInputs(QuickCommandInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

std::vector<TerminalSession*> QuickCommandPanel::targets() const
{
    return quickCommandTargets(m_state.target(), m_inputs);
}

void QuickCommandPanel::onState()
{
    // Only a new fill replaces the field's text; a target change or toggle leaves the user's text
    // and cursor alone. setPlainText() writes the text back to the state through textChanged, but
    // setCommand() does not signal, so there is no loop.
    if (m_state.fillCount() != m_seenFill) {
        m_seenFill = m_state.fillCount();
        m_field->setPlainText(m_state.command());
        m_field->setFocus();
    }
    refresh();
}

void QuickCommandPanel::refresh()
{
    const QString label = tx(u"Send to: ", u"发送到:") + quickTargetLabel(m_state.target());
    m_target->setText(label);
    m_target->updateGeometry();
    m_target->setAccessibleName(label);
    const int count = int(targets().size());
    const QString countText = quickCommandCountText(count);
    const AppTone tone = count > 0 ? AppTone::neutral : AppTone::warning;
    // The tag is replaced only when its text or tone differs, so typing, which refreshes on each
    // edit, does not rebuild it.
    if (!m_count || m_count->label() != countText || m_count->tone() != tone) {
        delete m_count;
        m_count = new AppTag(countText, tone, m_countSlot);
        m_count->setObjectName(QStringLiteral("quick.count"));
        m_countSlot->layout()->addWidget(m_count);
    }
    m_run->setEnabled(!m_field->toPlainText().trimmed().isEmpty() && count > 0);
}

// Offers the targets with a check icon on the current one and waits for a choice. A menu that ends
// without a value changes nothing; a choice goes to the state, whose signal brings it back to
// refresh().
QCoro::Task<void> QuickCommandPanel::chooseTarget()
{
    std::vector<AppMenuEntry<QuickTarget>> entries;
    for (const QuickTarget target : {QuickTarget::current, QuickTarget::server, QuickTarget::all}) {
        AppMenuItem<QuickTarget> item;
        item.value = target;
        item.label = quickTargetLabel(target);
        if (target == m_state.target())
            item.icon = AppIcons::check;
        entries.push_back(std::move(item));
    }
    QPointer<QuickCommandPanel> self(this);
    QCoro::Task<std::optional<QuickTarget>> menu = showMenuAbove(m_target, std::move(entries));
    const std::optional<QuickTarget> chosen = co_await std::move(menu);
    if (!self || !chosen)
        co_return;
    self->m_state.setTarget(*chosen);
}

QCoro::Task<void> QuickCommandPanel::run()
{
    // A copy, so what is sent is what the question showed, even if the field is edited meanwhile.
    const QString command = m_field->toPlainText().trimmed();
    std::vector<TerminalSession*> targets = this->targets();
    // Ctrl+Enter reaches here even while the button is disabled, so its conditions are checked
    // again. m_running keeps a second press from opening another question.
    if (command.isEmpty() || targets.empty() || m_running)
        co_return;
    // Exactly one target with terminalShown set goes without a question; two targets, or one with
    // no terminal shown, ask.
    if (targets.size() != 1 || !m_inputs.terminalShown) {
        QStringList titles;
        // Weak pointers, as a terminal may be deleted while the question is up.
        std::vector<QPointer<TerminalSession>> asked;
        for (TerminalSession* session : targets) {
            titles << session->title();
            asked.emplace_back(session);
        }
        ConfirmDialogOptions options;
        options.title = targets.size() == 1
            ? tx(u"Run in 1 terminal?", u"发送到 1 个终端执行?")
            : tx(u"Run in %1 terminals?", u"发送到 %1 个终端执行?").arg(targets.size());
        options.message = command + QStringLiteral("\n\n") + titles.join(tx(u", ", u"、"));
        options.confirmLabel = tx(u"Run", u"执行");
        QPointer<QuickCommandPanel> self(this);
        m_running = true;
        QCoro::Task<bool> asking = showConfirmDialog(this, std::move(options));
        const bool confirmed = co_await std::move(asking);
        // The panel may have been deleted during the wait, so no member is touched before this
        // check.
        if (!self)
            co_return;
        // Reset before the answer is looked at, or a refusal would block every later run.
        self->m_running = false;
        if (!confirmed)
            co_return;
        // Terminals closed, dropped or no longer aimed at while the question was up get nothing.
        const std::vector<TerminalSession*> now = self->targets();
        // Keeps what is in both lists. Asked about A, B and C, with B closed and D opened
        // meanwhile, A and C get the command; D was never named in the question.
        targets.clear();
        for (const QPointer<TerminalSession>& session : asked)
            if (session && std::find(now.begin(), now.end(), session.data()) != now.end())
                targets.push_back(session);
    }
    const QString keys = quickCommandKeys(command);
    for (TerminalSession* session : targets)
        if (send)
            send(session, keys);
    // Clearing also empties the state's command through textChanged, and refresh() then disables
    // the run button.
    m_field->clear();
    m_field->setFocus();
}

bool QuickCommandPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // On macOS Qt reports Command as ControlModifier and the Control key as MetaModifier,
            // so either works with Enter.
            if (enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
                run();
                // Consumed, so the field does not also insert a line break; plain Enter falls
                // through and does.
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The frame's colour follows the field's focus, and the frame widget gets no focus
            // event of its own from that.
            m_fieldFrame->update();
        }
    } else if (watched == m_fieldFrame && event->type() == QEvent::Paint) {
        QPainter painter(m_fieldFrame);
        const QColor frame = m_field->hasFocus() ? kitPalette().accent() : QColor(Qt::transparent);
        painter.setPen(frame);
        painter.setBrush(Qt::NoBrush);
        // Half a pixel in puts the one-pixel pen on pixel centres: a 100-wide frame is drawn from
        // 0.5 to 99.5.
        painter.drawRect(QRectF(m_fieldFrame->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QuickCommandPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
    painter.fillRect(QRect(0, 0, width(), 1), kitPalette().border());
}

} // namespace tarnwick
