/*
 * Shows two modal dialogs: one follows an install session from the server check to its result, the
 * other lets the user choose how an agent is updated. Each dialog's form rebuilds its rows from
 * current state whenever that state changes; in the install form only the name and password fields
 * outlive a rebuild. Buttons and Enter call into the session, whose change signal leads back to a
 * rebuild. The two show functions are coroutines that open the dialog, wait for it to close, read
 * the choice the form recorded and only then call the caller's callbacks. Either dialog can vanish
 * during that wait, so both are held through guarded pointers.
 */
#include "beacon_install_dialog.h"

#include "backend/connection_pool.h"
#include "beacon_code_box.h"
#include "beacon_focus_keeper.h"
#include "beacon_install_session.h"
#include "beacon_parts.h"
#include "beacon_session.h"
#include "beacon_target_picker.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/route_result.h"
#include "widgets/wrapping_text.h"
#include "widgets/retire_later.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace tarnwick {

namespace {

using protocol::BeaconPrivilege;

constexpr AppIcon kCross {0xE1B2};
constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kChevronRight {0xE06F};
constexpr int kNameLimit = 64;
constexpr qint64 kSlowAfter = 30; // Seconds of downloading before the slow hint.

// How far a step is, in words, for those who cannot see its mark.
QString stepStateText(BeaconStepState state)
{
    switch (state) {
    case BeaconStepState::pending:
        return tx(u"Waiting", u"等待中");
    case BeaconStepState::running:
        return tx(u"In progress", u"进行中");
    case BeaconStepState::done:
        return tx(u"Done", u"已完成");
    case BeaconStepState::failed:
        return tx(u"Failed", u"失败");
    // A skipped step has no words; addSteps() leaves such steps out of the list.
    case BeaconStepState::skipped:
        break;
    }
    return {};
}

// The mark of one step: a spinner while running, a check, a cross, or an empty circle. Read as
// the state it draws.
class StepMark final : public QWidget, public AccessibleControl {
public:
    StepMark(BeaconStepState state, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_state(state)
    {
        // The 14-pixel spinner sits at (1, 1) in the 16-pixel box, which leaves one pixel on every
        // side. The state is fixed for the mark's life: a new state gets a new mark at the next
        // rebuild.
        setFixedSize(16, 16);
        if (state == BeaconStepState::running) {
            auto* spinner = beaconSpinner(14, this);
            spinner->move(1, 1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The spinner child draws itself; painting here as well would put a second mark under it.
        if (m_state == BeaconStepState::running)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = kitPalette();
        if (m_state == BeaconStepState::pending) {
            p.setPen(QPen(palette.textMuted(), 1.5));
            // The inset of 2 leaves a circle 12 across, so that its 1.5-wide stroke is not cut off
            // at the widget's edge.
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
            return;
        }
        p.setFont(AppIcons::font(14));
        // Whatever is neither running, pending nor done is drawn as the red cross, so a skipped
        // step must not be given a mark.
        p.setPen(m_state == BeaconStepState::done ? palette.success() : palette.danger());
        p.drawText(rect(), Qt::AlignCenter,
            (m_state == BeaconStepState::done ? AppIcons::check : kCross).glyph());
    }

public:
    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
    [[nodiscard]] QString accessibleLabel() const override { return stepStateText(m_state); }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.busy = m_state == BeaconStepState::running;
        return state;
    }
    [[nodiscard]] bool accessibleLeaf() const override { return true; }

private:
    BeaconStepState m_state;
};

// A thin bar filled to `fraction`.
class ThinBar final : public QWidget {
public:
    // Out-of-range fractions are clamped, so the fill cannot run past the track: 1.2 is kept as
    // 1.0. The bar has no setter, because each rebuild makes a new one.
    ThinBar(double fraction, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_fraction(std::clamp(fraction, 0.0, 1.0))
    {
        setFixedHeight(4);
        // Rounded down, so that 0.996 is read as 99% and 100% is heard only when the bar is full.
        setAccessibleName(QString::number(int(std::floor(m_fraction * 100))) + QLatin1Char('%'));
    }
    [[nodiscard]] double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kitPalette().border());
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        p.setBrush(kitPalette().accent());
        p.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 2, 2);
    }

private:
    double m_fraction;
};

QString stepLabel(BeaconInstallStep step)
{
    switch (step) {
    case BeaconInstallStep::create:
        return tx(u"Create the agent in your account", u"在账号里创建探针");
    case BeaconInstallStep::download:
        return tx(u"Download and verify", u"下载并校验");
    case BeaconInstallStep::setup:
        return tx(u"Install and start", u"安装并启动");
    case BeaconInstallStep::report:
        return tx(u"Wait for the first report", u"等待第一次上报");
    }
    return {};
}

} // namespace

// Builds one line of the step list and returns it without a parent, so the caller's layout has to
// take it. `detail` is shown for a running step only; in the other states it is dropped.
QWidget* beaconStepRow(BeaconInstallStep step, BeaconStepState state, const QString& detail)
{
    const QString key = QStringLiteral("beacon.install.step.") + beaconStepName(step);
    auto* row = new QWidget;
    // The state is part of the row's name, so the same step has another name once it moves from
    // running to done. The detail label's name below leaves the state out.
    row->setObjectName(key + QLatin1Char('.') + beaconStepStateName(state));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new StepMark(state));
    auto* label = static_cast<QLabel*>(kitLabel(stepLabel(step), kitFont(14),
        state == BeaconStepState::pending ? InkRole::textMuted : InkRole::text));
    line->addWidget(label, 1);
    row->setAccessibleName(stepLabel(step));
    // The mark's state is repeated as the row's description, so the row can be understood without
    // its drawing.
    row->setAccessibleDescription(stepStateText(state));
    if (state == BeaconStepState::running && !detail.isEmpty()) {
        auto* text
            = static_cast<QLabel*>(kitLabel(detail, kitSmallBodyFont(), InkRole::textSecondary));
        text->setFont(kitMonoFont(11)); // Digits of one width while they tick.
        text->setObjectName(key + QStringLiteral(".detail"));
        line->addWidget(text);
    }
    return row;
}

namespace {

// Empties the form before a rebuild. A rebuild can run inside the clicked signal of a button it is
// about to remove (the output toggle does this), so the old widgets must not be destroyed before
// that signal has returned.
void clearLayout(QVBoxLayout* layout, std::initializer_list<QWidget*> keep)
{
    // The kept fields stay the form's own: a field shown in a row must not go with the row.
    for (QWidget* field : keep) {
        // Hidden here, so whichever phase puts a kept field into a row must call show() on it
        // again.
        field->hide();
        field->setParent(layout->parentWidget());
    }
    clearLayoutLater(layout, keep);
}

// The install dialog's content in every phase. It holds no progress of its own: what it shows is
// read from the session at each rebuild, and it keeps only the user's input, the output's open
// state, the focus and the choice made on closing.
class InstallForm final : public QWidget {
public:
    InstallForm(BeaconInstallSession* session, BeaconInstallDialogOptions options,
        QWidget* parent = nullptr)
        : QWidget(parent)
        , m_session(session)
        , m_options(std::move(options))
        , m_name(new AppTextField(QStringLiteral("beacon.install.name"), QString(), this))
        , m_tick(new QTimer(this))
    {
        // The form becomes the session's owner, so the session is destroyed with the form even
        // when the dialog goes without closeDown() having run.
        m_session->setParent(this);
        m_name->edit()->setText(QString::fromStdString(m_session->server().name));
        // QLineEdit cuts text that is already longer than a new limit, so a server name of 70
        // characters is offered as its first 64.
        m_name->edit()->setMaxLength(kNameLimit);
        m_name->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        // Enter in the name runs the form's main action, as the button beside it does.
        connect(m_name->edit(), &QLineEdit::returnPressed, this, [this] {
            // canInstall() is asked here because Enter does not pass through the Install button,
            // whose disabled state would otherwise stop it. In phases other than these two, Enter
            // in the name does nothing.
            if (m_session->phase() == BeaconInstallPhase::ready && canInstall())
                installAction();
            else if (m_session->phase() == BeaconInstallPhase::rejected)
                m_session->rebind(chosenName());
        });
        PasswordFieldOptions password;
        password.key = QStringLiteral("beacon.install.password");
        password.hint = tx(u"Used once, not saved", u"只用这一次,不保存");
        password.onSubmitted = [this] { installAction(); };
        // Made once, with the form as parent, so that what was typed survives the rebuilds.
        // buildReady() shows it only when sudo asks for a password.
        m_password = new PasswordField(password, this);
        m_password->hide();
        m_name->hide();
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
        m_tick->setInterval(1000);
        // The elapsed time and the slow hint depend on the clock and not only on the session, so
        // the form is rebuilt each second even when the session reports nothing.
        connect(m_tick, &QTimer::timeout, this, [this] { rebuild(); });
        connect(m_session, &BeaconInstallSession::changed, this, [this] {
            if (m_session->phase() == BeaconInstallPhase::installing) {
                // Starting a running timer would begin its second anew, and a quick run of changes
                // could then keep putting the next tick off.
                if (!m_tick->isActive())
                    m_tick->start();
            } else {
                // Outside the installing phase no row depends on the clock, so the ticking ends
                // with it.
                m_tick->stop();
            }
            rebuild();
        });
        // Shows the session's phase as it is before start(). The dialog is not known yet, so
        // m_dialog is null during this first rebuild.
        rebuild();
    }

    // To be called before the dialog opens: the form is built first and handed to the dialog, and
    // without this pointer the form's own buttons close nothing.
    void setDialog(AppDialog* dialog) { m_dialog = dialog; }
    [[nodiscard]] BeaconInstallSession* session() const { return m_session; }

    // Every way of closing ends here: the timer stops, the password goes, the session closes.
    void closeDown()
    {
        m_tick->stop();
        // Cut off before dispose(), so that a change reported while the session closes cannot
        // rebuild a form that is on its way out.
        disconnect(m_session, nullptr, this, nullptr);
        m_password->edit()->clear();
        m_session->dispose();
    }

private:
    [[nodiscard]] QString serverName() const
    {
        return QString::fromStdString(m_session->server().name);
    }

    // The name for the agent to install or rebind. Blanks around it are dropped, and a field left
    // empty or holding only blanks gives the server's name, so the session gets an empty name only
    // if the server itself has none.
    [[nodiscard]] QString chosenName() const
    {
        const QString name = m_name->edit()->text().trimmed();
        return name.isEmpty() ? serverName() : name;
    }

    // False while the changed key is not yet trusted and while the request to trust it is still
    // running. The Install button, Enter in the name field and the choice of the first focus all
    // ask this.
    [[nodiscard]] bool canInstall() const
    {
        return !m_session->keyChanged() && !m_session->trustingKey();
    }
    // The password field's text goes along whatever the server's privilege is; it is empty when
    // nothing was typed there.
    void installAction() { m_session->install(chosenName(), m_password->edit()->text()); }

    // Records what should follow and then closes the dialog. It always rejects: the install
    // dialog's result code is not read, and the follow-up travels in m_after and m_openId instead.
    // Choosing again wins over an agent to open, and an empty `open` means that nothing follows.
    void close(bool thenChooseAgain = false, std::optional<QString> open = std::nullopt)
    {
        m_after = thenChooseAgain ? After::chooseAgain : open ? After::open : After::nothing;
        m_openId = open;
        if (m_dialog)
            m_dialog->reject();
    }

public:
    // What showBeaconInstallDialog() does once the dialog has closed: nothing, call the
    // chooseAgain callback, or call openAgent with openId().
    enum class After { nothing, chooseAgain, open };
    [[nodiscard]] After after() const { return m_after; }
    [[nodiscard]] const std::optional<QString>& openId() const { return m_openId; }

private:
    // The key becomes the object name. Besides naming the button, it is what the focus keeper
    // looks for to find the same button again after a rebuild.
    AppButton* button(const QString& key, AppButton::Kind kind, const QString& text)
    {
        auto* b = new AppButton(kind, text);
        b->setObjectName(key);
        return b;
    }

    // Replaces all rows with those of the session's current phase. The order matters: the focus is
    // noted before the old controls are hidden, since hiding moves it, and settled only once the
    // new controls are in the layout.
    void rebuild()
    {
        m_focus.note();
        clearLayout(m_layout, {m_name, m_password});
        const BeaconInstallSession& s = *m_session;
        QList<AppButton*> buttons;
        // Where the keyboard goes when this phase is shown: its field, else its main button.
        QWidget* preferred = nullptr;
        switch (s.phase()) {
        // Nothing has been changed on the server from this form yet, so Cancel simply closes the
        // dialog; closeDown() then disposes of the session.
        case BeaconInstallPhase::checking: {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("beacon.install.checking"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            line->addWidget(beaconSpinner(14));
            line->addWidget(
                beaconText(tx(u"Checking ", u"正在检查 ") + serverName() + QStringLiteral("…")), 1);
            m_layout->addWidget(row);
            auto* cancel = button(QStringLiteral("beacon.install.dismiss"), AppButton::Kind::text,
                tx(u"Cancel", u"取消"));
            connect(cancel, &QAbstractButton::clicked, this, [this] { close(); });
            buttons << cancel;
            preferred = cancel;
            break;
        }
        // This phase needs the session's check to be present: both buildReady() and the focus
        // choice below read it without testing.
        case BeaconInstallPhase::ready: {
            buildReady();
            auto* cancel = button(QStringLiteral("beacon.install.dismiss"), AppButton::Kind::text,
                tx(u"Cancel", u"取消"));
            connect(cancel, &QAbstractButton::clicked, this, [this] { close(); });
            auto* go = button(QStringLiteral("beacon.install.go"), AppButton::Kind::filled,
                s.createsAgent() ? tx(u"Install", u"安装") : tx(u"Update", u"更新"));
            go->setEnabled(canInstall());
            connect(go, &QAbstractButton::clicked, this, [this] { installAction(); });
            buttons << cancel << go;
            // The first control that still needs input gets the keyboard. A new agent on a server
            // whose sudo asks for a password starts in the password field, although the name
            // stands above it, because the name already has a default.
            if (s.check()->privilege == BeaconPrivilege::sudoPassword)
                preferred = m_password->edit();
            else if (s.createsAgent())
                preferred = m_name->edit();
            else if (canInstall())
                preferred = go;
            else
                // A changed key is trusted by its own button only, never by a reflex Enter:
                // Enter cancels, as it does when a server's host key has changed.
                preferred = cancel;
            break;
        }
        case BeaconInstallPhase::blocked: {
            // The reason comes from the session. The server rows below it appear only if the check
            // got far enough to leave a result.
            auto* banner = new AppBanner(s.blocker().value_or(QString()), AppTone::danger);
            banner->setObjectName(QStringLiteral("beacon.install.blocker"));
            m_layout->addWidget(banner);
            addServerRows();
            auto* closeButton = button(QStringLiteral("beacon.install.dismiss"),
                AppButton::Kind::text, tx(u"Close", u"关闭"));
            connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
            auto* manual = button(QStringLiteral("beacon.install.manual"), AppButton::Kind::filled,
                s.update() ? tx(u"Choose again", u"重新选择")
                           : tx(u"Use the install command", u"改用安装命令"));
            // Both labels lead to the same callback; only the wording differs between an update
            // and a new install.
            connect(manual, &QAbstractButton::clicked, this, [this] { close(true); });
            buttons << closeButton << manual;
            preferred = manual;
            break;
        }
        case BeaconInstallPhase::installing: {
            addSteps();
            addSlowHint();
            addOutput();
            // The button changes within the phase. While the session can be cancelled, or is
            // cancelling, it is Cancel; after that it is Close under another key. If the keyboard
            // was on Cancel when it went, the focus keeper finds no control with that key and
            // takes it to Close.
            if (s.canCancel() || s.cancelling()) {
                auto* cancel
                    = button(QStringLiteral("beacon.install.cancel"), AppButton::Kind::text,
                        s.cancelling() ? tx(u"Cancelling…", u"正在取消…") : tx(u"Cancel", u"取消"));
                // Disabled once cancelling, so a second click cannot ask again.
                cancel->setEnabled(!s.cancelling());
                // This asks the session to stop and leaves the dialog open, unlike Cancel in the
                // earlier phases, which closes it.
                connect(cancel, &QAbstractButton::clicked, this, [this] { m_session->cancel(); });
                buttons << cancel;
                preferred = cancel;
            } else {
                auto* closeButton = button(QStringLiteral("beacon.install.close"),
                    AppButton::Kind::text, tx(u"Close", u"关闭"));
                connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
                buttons << closeButton;
                preferred = closeButton;
            }
            break;
        }
        case BeaconInstallPhase::rejected: {
            addSteps();
            auto* banner = new AppBanner(
                tx(u"Updated, but the token on this server no longer works (its agent was deleted "
                   u"or belongs to another account).",
                    u"更新完成,但这台服务器用的令牌已经失效(原来的探针被删了,或者属于别的账号)。"),
                AppTone::warning, AppIcons::alert);
            banner->setObjectName(QStringLiteral("beacon.install.rejected"));
            m_layout->addWidget(banner);
            // The name is asked for here too, even though this was an update, because the way on
            // from here is to register a new agent.
            m_layout->addWidget(new FormRow(tx(u"Name", u"名称"), m_name));
            m_name->show();
            addOutput();
            auto* closeButton = button(QStringLiteral("beacon.install.dismiss"),
                AppButton::Kind::text, tx(u"Close", u"关闭"));
            connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
            auto* rebind = button(QStringLiteral("beacon.install.rebind"), AppButton::Kind::filled,
                tx(u"Add as a new agent", u"添加为新探针"));
            connect(rebind, &QAbstractButton::clicked, this,
                [this] { m_session->rebind(chosenName()); });
            buttons << closeButton << rebind;
            preferred = m_name->edit();
            break;
        }
        case BeaconInstallPhase::done: {
            addSteps();
            // Tone and text are chosen together; success gets the check icon and everything else
            // the alert icon.
            const auto [message, tone] = doneMessage();
            auto* banner = new AppBanner(
                message, tone, tone == AppTone::success ? AppIcons::check : AppIcons::alert);
            banner->setObjectName(QStringLiteral("beacon.install.result"));
            banner->setAccessibleName(message);
            m_layout->addWidget(banner);
            addOutput();
            // A probe id means there is an agent to open, so Open is the main button. Without one,
            // Done is the main button and has its own key.
            if (s.probeId()) {
                auto* done = button(QStringLiteral("beacon.install.dismiss"), AppButton::Kind::text,
                    tx(u"Done", u"完成"));
                connect(done, &QAbstractButton::clicked, this, [this] { close(); });
                auto* open = button(QStringLiteral("beacon.install.open"), AppButton::Kind::filled,
                    tx(u"Open agent", u"打开探针"));
                // The id is read at the click and handed on through m_openId; the agent is opened
                // only after the dialog has closed.
                connect(open, &QAbstractButton::clicked, this,
                    [this] { close(false, m_session->probeId()); });
                buttons << done << open;
                preferred = open;
            } else {
                auto* done = button(QStringLiteral("beacon.install.done"), AppButton::Kind::filled,
                    tx(u"Done", u"完成"));
                connect(done, &QAbstractButton::clicked, this, [this] { close(); });
                buttons << done;
                preferred = done;
            }
            break;
        }
        case BeaconInstallPhase::failed: {
            // Without a check the failure came before any step could be laid out, so only the
            // error is shown.
            if (s.check())
                addSteps();
            auto* banner = new AppBanner(s.error().value_or(QString()), AppTone::danger);
            banner->setObjectName(QStringLiteral("beacon.install.error"));
            banner->setAccessibleName(s.error().value_or(QString()));
            m_layout->addWidget(banner);
            addOutput();
            auto* closeButton = button(QStringLiteral("beacon.install.dismiss"),
                AppButton::Kind::text, tx(u"Close", u"关闭"));
            connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
            auto* retry = button(QStringLiteral("beacon.install.retry"), AppButton::Kind::filled,
                tx(u"Retry", u"重试"));
            // Starts the session over in the same dialog. The typed name and password are still in
            // their fields, and the session's changes bring the form to the next phase.
            connect(retry, &QAbstractButton::clicked, this, [this] { m_session->start(); });
            buttons << closeButton << retry;
            preferred = retry;
            break;
        }
        }
        // Added after the switch so that the buttons stand below the rows of whichever phase was
        // built.
        m_layout->addWidget(beaconButtonRow(buttons));
        // The ready form with a changed key is a view of its own: once the key is trusted, the
        // keyboard goes to the form's field or its main button again.
        const std::pair view(s.phase(), s.keyChanged());
        m_focus.settle(preferred, view != m_shownView);
        // Compared at the next rebuild. A tick during the install gives the same pair and leaves
        // the focus alone, while (ready, changed key) followed by (ready, same key) counts as a
        // new view. The first rebuild has nothing to compare with and is always fresh.
        m_shownView = view;
        beaconRefit(m_dialog);
    }

    // Fills the form for the ready phase: the tag, the name for a new agent, the server, the
    // signing key and, if needed, the sudo password. The session's check must be present.
    void buildReady()
    {
        const BeaconInstallSession& s = *m_session;
        const protocol::BeaconServerCheck& check = *s.check();
        // The tag tells what is on the server, which is a separate question from whether the
        // account gets a new agent: a server can be tagged as installed and still show the name
        // field.
        auto* tag = check.installed
            ? new AppTag(tx(u"Installed ", u"已安装 ") + QString::fromStdString(*check.installed),
                AppTone::success)
            : new AppTag(tx(u"New install", u"首次安装"), AppTone::accent);
        tag->setObjectName(QStringLiteral("beacon.install.tag"));
        auto* tagRow = new QWidget;
        auto* tagLine = new QHBoxLayout(tagRow);
        tagLine->setContentsMargins(0, 0, 0, 0);
        tagLine->addWidget(tag);
        // Takes up the spare width, so the tag keeps its own size at the left.
        tagLine->addStretch(1);
        m_layout->addWidget(tagRow);
        // An agent the account no longer has is installed over as a new one, named here.
        if (s.createsAgent()) {
            m_layout->addWidget(new FormRow(tx(u"Name", u"名称"), m_name));
            m_name->show();
        }
        addServerRows();
        addSigningKey();
        if (check.privilege == BeaconPrivilege::sudoPassword) {
            // Set at every rebuild, not only after a failure: the field outlives its rows and
            // would otherwise go on showing an old error.
            m_password->setError(s.passwordError().value_or(QString()));
            m_layout->addWidget(new FormRow(tx(u"sudo password", u"sudo 密码"), m_password));
            // clearLayout() hid the field, and putting it into a row does not undo that.
            m_password->show();
        }
        m_layout->addWidget(beaconNote(s.createsAgent()
                ? tx(u"The name defaults to the server's name and is stored by Tarnwick. The "
                     u"server's address and account are not uploaded.",
                    u"名称默认用服务器的名称,会保存到 Tarnwick;服务器的地址和账号不会上传。")
                : tx(u"Updates to the latest version. The agent and its history stay as they are.",
                    u"更新到最新版本。探针和历史数据保持不变。")));
    }

    // A fingerprint: one width per character, selectable to compare it elsewhere, and shown
    // whole: it breaks between any two characters when the row is narrower than it.
    WrappingText* fingerprintText(const QString& key, const QString& text)
    {
        auto* view = new WrappingText(text, LineBreaks::anywhere, kitMonoFont(12));
        view->setObjectName(key);
        return view;
    }

    // The key the agent files are checked with; when the service changed it, the old and the
    // new fingerprint and the way to trust the new one.
    void addSigningKey()
    {
        const BeaconInstallSession& s = *m_session;
        // Before the session has a key to show, the form simply has no key row.
        if (!s.signingKey())
            return;
        const protocol::BeaconSigningKey& key = *s.signingKey();
        const QString trusted = QString::fromStdString(key.fingerprint);
        // The usual case is one row with the trusted fingerprint, marked when the key is the
        // built-in one. The banner, both fingerprints and the trust button are for a changed key
        // only.
        if (!s.keyChanged()) {
            m_layout->addWidget(new FormRow(tx(u"Signing key", u"签名密钥"),
                fingerprintText(QStringLiteral("beacon.install.signingKey"),
                    key.builtIn ? trusted + tx(u" · built in", u" · 内置") : trusted),
                true));
            return;
        }
        const QString changed
            = tx(u"The online service now signs the agent files with another key. Trust it only "
                 u"if you know why it changed (for example, the service's operator replaced the "
                 u"key); until then nothing is installed.",
                u"在线服务现在用另一把密钥签名探针文件。只有确知更换原因(例如服务的运营者换了"
                u"密钥)时才信任它;在此之前不会安装任何东西。");
        auto* banner = new AppBanner(changed, AppTone::danger, AppIcons::alert);
        banner->setObjectName(QStringLiteral("beacon.install.keyChanged"));
        banner->setAccessibleName(changed);
        m_layout->addWidget(banner);
        m_layout->addWidget(new FormRow(tx(u"Trusted key", u"已信任的密钥"),
            fingerprintText(QStringLiteral("beacon.install.keyTrusted"), trusted), true));
        // Relies on the session having an offered key whenever keyChanged() is true; the value is
        // read without a test.
        m_layout->addWidget(new FormRow(tx(u"New key", u"新密钥"),
            fingerprintText(
                QStringLiteral("beacon.install.keyOffered"), QString::fromStdString(*key.offered)),
            true));
        auto* trust = button(QStringLiteral("beacon.install.trustKey"), AppButton::Kind::text,
            s.trustingKey() ? tx(u"Trusting…", u"正在信任…")
                            : tx(u"Trust the new key", u"信任新密钥"));
        // Disabled while the request runs, so it is sent once. canInstall() is false for the same
        // time, which also holds back the Install button.
        trust->setEnabled(!s.trustingKey());
        connect(trust, &QAbstractButton::clicked, this, [this] { m_session->trustSigningKey(); });
        m_layout->addWidget(beaconButtonRow({trust}));
    }

    // Adds the server's description and the kind of access found on it. The blocked phase calls
    // this too, where there may be no check, and then no rows are added.
    void addServerRows()
    {
        const std::optional<protocol::BeaconServerCheck>& check = m_session->check();
        if (!check)
            return;
        // Only the parts that have text are joined, so a label without a detail shows no stray
        // separator, and with neither there is no Server row at all.
        QStringList parts;
        if (!check->label.empty())
            parts << QString::fromStdString(check->label);
        if (!check->detail.empty())
            parts << QString::fromStdString(check->detail);
        if (!parts.isEmpty()) {
            auto* text = beaconText(parts.join(QStringLiteral(" · ")));
            text->setObjectName(QStringLiteral("beacon.install.serverRow"));
            m_layout->addWidget(new FormRow(tx(u"Server", u"服务器"), text, true));
        }
        const QString user = QString::fromStdString(check->user);
        QString access;
        // Lists every privilege the form knows. Only the root text leaves the user name out.
        switch (check->privilege) {
        case BeaconPrivilege::root:
            access = tx(u"Logged in as root", u"root 登录");
            break;
        case BeaconPrivilege::sudoNoPassword:
            access = user + tx(u", passwordless sudo", u",可以免密码 sudo");
            break;
        case BeaconPrivilege::sudoPassword:
            access = user + tx(u", sudo needs a password", u",sudo 需要密码");
            break;
        case BeaconPrivilege::unavailable:
            access = user + tx(u", no sudo", u",没有 sudo");
            break;
        }
        auto* text = beaconText(access);
        text->setObjectName(QStringLiteral("beacon.install.access"));
        m_layout->addWidget(new FormRow(tx(u"Access", u"权限"), text, true));
    }

    // Lists the steps in the fixed order of kBeaconInstallSteps, leaving out those the session
    // skips. Only a running step gets figures, so the others keep still while the form is rebuilt
    // every second.
    void addSteps()
    {
        const BeaconInstallSession& s = *m_session;
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("beacon.install.steps"));
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const QDateTime now = QDateTime::currentDateTime();
        for (const BeaconInstallStep step : kBeaconInstallSteps) {
            const BeaconStepState state = s.stepState(step);
            if (state == BeaconStepState::skipped)
                continue;
            QStringList detail;
            if (state == BeaconStepState::running) {
                // Rounded down, so 42.9 is shown as "42%" and 100% appears only when it has been
                // reached. With 65 seconds elapsed the whole detail reads "42% · 1m 5s".
                if (const auto percent = s.percent())
                    detail << QString::number(qint64(std::floor(*percent))) + QLatin1Char('%');
                // A clock set back during the step would give a negative time; it is shown as 0.
                if (const auto since = s.runningSince())
                    detail << beaconElapsedText(std::max<qint64>(0, since->secsTo(now)));
            }
            column->addWidget(beaconStepRow(step, state, detail.join(QStringLiteral(" · "))));
            // A bar is drawn only for the download, and only once a percentage is known; until
            // then the row shows just the elapsed time.
            if (state == BeaconStepState::running && step == BeaconInstallStep::download) {
                if (const auto percent = s.percent()) {
                    auto* bar = new ThinBar(*percent / 100.0);
                    bar->setObjectName(QStringLiteral("beacon.install.progress"));
                    auto* indent = new QWidget;
                    auto* barLine = new QHBoxLayout(indent);
                    // The 16 pixels of the step's mark and the 8 of spacing after it, so the bar
                    // starts under the step's label.
                    barLine->setContentsMargins(24, 0, 0, 0);
                    barLine->addWidget(bar);
                    column->addWidget(indent);
                }
            }
        }
        m_layout->addWidget(list);
    }

    // Explains a download that has run for 30 seconds or more. Nothing needs to report that
    // moment: the one-second rebuild brings the hint at 30 s, and it is gone at the first rebuild
    // after the download step ends.
    void addSlowHint()
    {
        const BeaconInstallSession& s = *m_session;
        const auto since = s.runningSince();
        if (s.running() != BeaconInstallStep::download || !since
            || since->secsTo(QDateTime::currentDateTime()) < kSlowAfter)
            return;
        auto* hint = beaconNote(beaconSlowDownloadText());
        hint->setObjectName(QStringLiteral("beacon.install.slow"));
        m_layout->addWidget(hint);
    }

    // Adds the toggle for the server's output and, when it is open, the output itself. Output that
    // is empty or only blanks gets no toggle.
    void addOutput()
    {
        const QString output = m_session->output().trimmed();
        if (output.isEmpty())
            return;
        auto* toggle
            = new AppButton(AppButton::Kind::text, m_outputShown ? kChevronDown : kChevronRight,
                tx(u"Output on the server", u"服务器上的输出"));
        toggle->setObjectName(QStringLiteral("beacon.install.output.toggle"));
        toggle->setCheckable(true);
        // The button is new at each rebuild, so its checked state is taken from m_outputShown,
        // which is what really remembers it.
        toggle->setChecked(m_outputShown);
        // The click rebuilds the whole form, this toggle included. The new toggle has the same
        // key, so the keyboard returns to it and the user can press it again.
        connect(toggle, &QAbstractButton::clicked, this, [this] {
            m_outputShown = !m_outputShown;
            rebuild();
        });
        auto* toggleRow = new QWidget;
        auto* toggleLine = new QHBoxLayout(toggleRow);
        toggleLine->setContentsMargins(0, 0, 0, 0);
        toggleLine->addWidget(toggle);
        toggleLine->addStretch(1);
        m_layout->addWidget(toggleRow);
        if (!m_outputShown)
            return;
        auto* box = new QPlainTextEdit;
        box->setObjectName(QStringLiteral("beacon.install.output"));
        box->setAccessibleName(tx(u"Output on the server", u"服务器上的输出"));
        box->setReadOnly(true);
        box->setPlainText(output);
        box->setFont(kitMonoFont(12));
        // As high as its lines, 200 at most; a longer output scrolls.
        const int lines = int(output.count(u'\n') + 1);
        // With a line spacing of 15, 3 lines give 12 + 45 = 57, while 20 lines would give 312 and
        // are held at 200. Only line breaks in the text are counted, so long lines that wrap can
        // also make it scroll.
        box->setFixedHeight(
            std::min(200, 12 + QFontMetrics(kitMonoFont(12)).lineSpacing() * lines));
        followPalette(box, [=](QPalette& pal, const AppPalette& theme) {
            pal.setColor(QPalette::Base, theme.field());
            pal.setColor(QPalette::Text, theme.text());
        });
        // A new box starts at its top, but the latest lines are the ones of interest.
        box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
        // Done once more from the event loop, because the scroll range may not be right until the
        // box has been laid out. With the box as context, the call is dropped if a rebuild has
        // destroyed the box by then.
        QTimer::singleShot(0, box,
            [box] { box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum()); });
        m_layout->addWidget(box);
    }

    // Chooses the closing message. A probe id marks an agent the session set up in the account,
    // and what counts then is whether it has reported; without one it was an update of an existing
    // agent, and what counts is whether its token was accepted.
    [[nodiscard]] std::pair<QString, AppTone> doneMessage() const
    {
        const BeaconInstallSession& s = *m_session;
        if (s.probeId()) {
            if (s.reported())
                return {tx(u"Installed. The first report has arrived.",
                            u"安装完成,已经收到第一次上报。"),
                    AppTone::success};
            return {tx(u"Installed, but no report has arrived yet. The agent keeps retrying; check "
                       u"the agent page later.",
                        u"安装完成,但还没收到上报。探针会一直重试,稍后可以在探针页查看。"),
                AppTone::warning};
        }
        // Any status but accepted is worded as not yet confirmed. It is tested before the version,
        // so the version is named only when the token is known to work.
        if (s.tokenStatus() != protocol::BeaconTokenStatus::accepted)
            return {
                tx(u"Updated, but the token could not be confirmed yet (the server cannot reach "
                   u"Tarnwick right now). The agent keeps retrying.",
                    u"更新完成,但暂时确认不了令牌(服务器现在连不上 Tarnwick)。探针会一直重试。"),
                AppTone::warning};
        // Without a known version the message just leaves the number out.
        if (!s.version())
            return {tx(u"Updated.", u"更新完成。"), AppTone::success};
        return {
            tx(u"Updated to ", u"已更新到 ") + *s.version() + tx(u".", u"。"), AppTone::success};
    }

    BeaconInstallSession* m_session; // Child.
    BeaconInstallDialogOptions m_options;
    AppTextField* m_name; // Child.
    PasswordField* m_password; // Child.
    QTimer* m_tick; // Child.
    QVBoxLayout* m_layout;
    // Null until setDialog() and again once the dialog is destroyed, so each use tests it first.
    QPointer<AppDialog> m_dialog;
    // Kept here because the toggle and the box are thrown away at every rebuild.
    bool m_outputShown = false;
    // Its queued calls have the form as their context, so Qt drops those still waiting when the
    // form is destroyed.
    BeaconFocusKeeper m_focus {this};
    // The phase and changed-key state last shown; empty until the first rebuild.
    std::optional<std::pair<BeaconInstallPhase, bool>> m_shownView;
    // Stays at nothing when the dialog is closed by something other than the form's own buttons.
    After m_after = After::nothing;
    std::optional<QString> m_openId;
};

// The update dialog's content.
class UpdateForm final : public QWidget {
public:
    UpdateForm(BeaconSession& agents, BeaconProbe probe, std::vector<protocol::Server> servers,
        QWidget* parent = nullptr)
        : QWidget(parent)
        , m_agents(&agents)
        , m_probe(std::move(probe))
        , m_servers(std::move(servers))
    {
        // Picks a server in advance only when exactly one has the agent's name. With two servers
        // called "web" the match would be a guess, so the form starts with the update command
        // instead. The comparison is exact, upper and lower case included.
        int same = 0;
        for (const protocol::Server& server : m_servers)
            if (QString::fromStdString(server.name) == m_probe.name) {
                ++same;
                m_target = server;
            }
        // The loop leaves the last match in m_target, so with several matches it has to be taken
        // back.
        if (same != 1)
            m_target.reset();
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
        rebuild();
    }

    void setDialog(AppDialog* dialog) { m_dialog = dialog; }
    // Empty when the user is to run the command. The caller reads it only after the dialog was
    // accepted.
    [[nodiscard]] const std::optional<protocol::Server>& target() const { return m_target; }

private:
    // Fetches the update command and shows it or the error. It is static and holds guarded
    // pointers because the dialog may be closed while the request is under way, and a member
    // coroutine would then resume on a destroyed form.
    static QCoro::Task<void> fetchCommand(QPointer<UpdateForm> form, QPointer<BeaconSession> agents)
    {
        std::optional<QString> command;
        QString failure;
        try {
            // The session is used only up to this wait. rebuild() has tested the pointer just
            // before the call, and a QCoro task runs at once up to its first suspension.
            command = co_await agents->updateCommand();
        } catch (...) {
            failure = BeaconSession::errorText(std::current_exception());
        }
        // The dialog was closed during the wait, so there is nobody left to show the result to.
        if (!form)
            co_return;
        // Cleared before the rebuild, together with storing the command or the failure; rebuild()
        // reads all three to decide whether it must ask.
        form->m_fetching = false;
        if (command)
            form->m_command = command;
        else
            form->m_failure = failure;
        form->rebuild();
    }

    // Lays out the versions, the choice of the way and what belongs to the chosen way. It runs
    // from the constructor, after a change of the choice and when the command has arrived.
    void rebuild()
    {
        m_focus.note();
        clearLayout(m_layout, {});
        auto* current = beaconText(m_probe.version.value_or(QStringLiteral("—")));
        current->setObjectName(QStringLiteral("beacon.update.current"));
        m_layout->addWidget(new FormRow(tx(u"Current version", u"当前版本"), current, true));
        // The latest version comes with the session's agent list. Without a session or a list, a
        // dash is shown.
        const std::optional<QString> latest
            = m_agents && m_agents->list() ? m_agents->list()->latestVersion : std::nullopt;
        auto* latestText = beaconText(latest.value_or(QStringLiteral("—")));
        latestText->setObjectName(QStringLiteral("beacon.update.latest"));
        m_layout->addWidget(new FormRow(tx(u"Latest version", u"最新版本"), latestText, true));
        // With no saved servers there is nothing to choose; m_target is then empty and the command
        // is the only way.
        if (!m_servers.empty()) {
            BeaconTargetPicker::Options options;
            options.keyPrefix = QStringLiteral("beacon.update.target");
            options.servers = m_servers;
            options.chosen = m_target;
            options.tooltip = [] { return tx(u"How to update", u"更新方式"); };
            options.commandLabel = [] { return tx(u"Copy the update command", u"复制更新命令"); };
            options.serverLabel = [](const QString& name) {
                return currentLocalizations().beaconUpdateWhereServer(name);
            };
            options.onChanged = [this](std::optional<protocol::Server> server) {
                m_target = std::move(server);
                // Queued because this callback is called from within the picker, which the rebuild
                // replaces; the picker must finish its own work first. The choice itself is stored
                // at once. If the form is destroyed before its turn, the call is dropped.
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            };
            m_layout->addWidget(new FormRow(
                tx(u"How to update", u"更新方式"), new BeaconTargetPicker(std::move(options))));
        }
        QList<AppButton*> buttons;
        QWidget* preferred = nullptr;
        if (!m_target) {
            // Asked for only when the command way is first shown, and once per dialog: a request
            // under way, a command or a failure each stop another one, so switching back and forth
            // between the ways does not fetch again.
            if (!m_command && !m_failure && !m_fetching && m_agents) {
                m_fetching = true;
                (void)fetchCommand(QPointer<UpdateForm>(this), m_agents);
            }
            // While the request is still running neither branch applies, and the form shows only
            // its Done button.
            if (m_failure) {
                auto* banner = new AppBanner(*m_failure, AppTone::danger);
                banner->setObjectName(QStringLiteral("beacon.update.error"));
                m_layout->addWidget(banner);
            } else if (m_command) {
                auto* box = new QWidget;
                auto* column = new QVBoxLayout(box);
                column->setContentsMargins(0, 0, 0, 0);
                column->setSpacing(6);
                column->addWidget(
                    new BeaconCodeBox(QStringLiteral("beacon.update.command"), *m_command));
                column->addWidget(beaconNote(tx(
                    u"The command downloads the install script to a temporary file, checks its "
                    u"SHA-256 against the checksum in its address, and runs it with sudo only when "
                    u"they match.",
                    u"这条命令先把安装脚本下载到临时文件,用地址里的校验值核对它的 SHA-256,一致才用 "
                    u"sudo 运行。")));
                column->addWidget(beaconNote(
                    tx(u"Run the command above on the agent's server (omit sudo if you are already "
                       u"root). When the script asks for a token, press Enter to keep the current "
                       u"one.",
                        u"在探针所在的服务器上运行上面的命令(已经是 root 可省略 "
                        u"sudo)。脚本询问令牌时直接按回车,保留原来的令牌。")));
                m_layout->addWidget(new FormRow(tx(u"Update command", u"更新命令"), box));
            }
            auto* done = new AppButton(AppButton::Kind::filled, tx(u"Done", u"完成"));
            done->setObjectName(QStringLiteral("beacon.update.done"));
            // Rejecting tells showBeaconUpdateDialog() that no server is to be updated, so
            // onServer is not called.
            connect(done, &QAbstractButton::clicked, this, [this] {
                if (m_dialog)
                    m_dialog->reject();
            });
            buttons << done;
            preferred = done;
        } else {
            m_layout->addWidget(beaconNote(tx(u"Tarnwick updates the agent on this server over "
                                              u"the saved SSH connection. The agent and its "
                                              u"history stay as they are.",
                u"Tarnwick 用保存的 SSH 连接更新这台服务器上的探针。探针和历史数据保持不变。")));
            auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
            cancel->setObjectName(QStringLiteral("beacon.update.cancel"));
            connect(cancel, &QAbstractButton::clicked, this, [this] {
                if (m_dialog)
                    m_dialog->reject();
            });
            auto* next = new AppButton(AppButton::Kind::filled, tx(u"Next", u"下一步"));
            next->setObjectName(QStringLiteral("beacon.update.next"));
            // Accepting is the one way that leads to onServer. This branch is built only while a
            // server is chosen, so there is a target to hand over.
            connect(next, &QAbstractButton::clicked, this, [this] {
                if (m_dialog)
                    m_dialog->accept();
            });
            buttons << cancel << next;
            preferred = next;
        }
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 0);
        line->setSpacing(8);
        line->addStretch(1);
        for (AppButton* b : buttons)
            line->addWidget(b);
        m_layout->addWidget(row);
        // The dialog opens on its main button, so that Enter goes on; later the focus stays on
        // the control of the same key (the way chosen), and where that went, on the main button.
        m_focus.settle(preferred, !m_focusSettled);
        m_focusSettled = true;
        beaconRefit(m_dialog);
    }

    // Null once the session is gone; the form then shows no latest version and starts no request.
    QPointer<BeaconSession> m_agents;
    BeaconProbe m_probe;
    std::vector<protocol::Server> m_servers;
    QVBoxLayout* m_layout;
    QPointer<AppDialog> m_dialog;
    // The server to update over SSH; empty stands for the update command.
    std::optional<protocol::Server> m_target;
    // At most one of the command and the failure is set, and it is kept for the dialog's life.
    std::optional<QString> m_command;
    std::optional<QString> m_failure;
    bool m_fetching = false;
    BeaconFocusKeeper m_focus {this};
    bool m_focusSettled = false;
};

} // namespace

QString beaconSlowDownloadText()
{
    return tx(u"The download is slow, perhaps because this computer has trouble reaching the "
              u"service or the SSH connection to the server is slow: this computer fetches the "
              u"files from the service and copies them to the server over SSH. It stops by "
              u"itself if nothing moves for a while.",
        u"下载较慢,可能是这台电脑访问服务不顺畅,或者到服务器的 SSH "
        u"连接较慢:文件由这台电脑从服务下载,再通过 SSH 复制到服务器。长时间没有进展会自动停止。");
}

// Seconds alone below a minute, then minutes and seconds without hours: 59 gives "59 s", 125 gives
// "2m 5s" and 3725 gives "62m 5s". A negative time counts as 0.
QString beaconElapsedText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60)
        return QString::number(seconds) + tx(u" s", u" 秒");
    const QString minutes = QString::number(seconds / 60);
    const QString rest = QString::number(seconds % 60);
    return tx(u"%1m %2s", u"%1 分 %2 秒").arg(minutes, rest);
}

// Runs the install dialog from opening to closing. The options and the server are taken by value,
// so they live in the coroutine for as long as it waits; `agents` is a reference that goes on to
// the session. Without a context widget nothing is created and no callback is called.
QCoro::Task<void> showBeaconInstallDialog(QWidget* context, BeaconSession& agents,
    BeaconInstallDialogOptions options, protocol::Server server, bool update)
{
    if (!context)
        co_return;
    // A caller may supply its own session through makeSession; otherwise one is made from the
    // options. Either way it has no owner until the form below takes it as its child.
    BeaconInstallSession* session = options.makeSession
        ? options.makeSession(agents, server, update)
        : new BeaconInstallSession(agents, options.confirmHostKey, options.pool, server, update);
    // Copied before the options are moved into the form: they are needed after the dialog has
    // closed, when the form may no longer exist.
    const std::function<void()> chooseAgain = options.chooseAgain;
    const std::function<void(QString)> openAgent = options.openAgent;
    auto* form = new InstallForm(session, std::move(options));
    AppDialog::Options frame;
    frame.width = 460;
    frame.scrollable = false; // The box follows the content as the phases change.
    QPointer<AppDialog> dialog
        = new AppDialog(context, QString::fromStdString(server.name), form, frame);
    dialog->setObjectName(QStringLiteral("beacon.installDialog"));
    dialog->setBarrierDismissible(false);
    form->setDialog(dialog);
    QPointer<InstallForm> guard(form);
    dialog->open();
    // Started only after the form knows its dialog and the dialog is open, so that even a change
    // reported straight away is shown and fitted.
    session->start();
    co_await RouteResult(dialog);
    InstallForm::After after = InstallForm::After::nothing;
    std::optional<QString> openId;
    // If the window went away during the wait, the form is gone and its session with it; there is
    // nothing to close and no follow-up.
    if (guard) {
        guard->closeDown();
        after = guard->after();
        openId = guard->openId();
    }
    // Deleted later rather than at once, since the code that resumed this coroutine may still be
    // running inside the dialog.
    if (dialog)
        dialog->deleteLater();
    // Last, and from local copies only, because the callback may open another dialog and neither
    // the form nor its session is needed any more.
    if (after == InstallForm::After::chooseAgain && chooseAgain)
        chooseAgain();
    else if (after == InstallForm::After::open && openId && openAgent)
        openAgent(*openId);
}

// Runs the update dialog and calls onServer with the chosen server if the user went on with one.
// The update itself does not happen here, and closing the dialog in any other way calls nothing.
QCoro::Task<void> showBeaconUpdateDialog(QWidget* context, BeaconSession& agents, BeaconProbe probe,
    std::function<void(protocol::Server)> onServer, std::vector<protocol::Server> servers)
{
    if (!context)
        co_return;
    // The title is made first, because the next line moves the probe, and its name with it, into
    // the form.
    const QString title = tx(u"Update agent “", u"更新探针“") + probe.name + tx(u"”", u"”");
    auto* form = new UpdateForm(agents, std::move(probe), std::move(servers));
    AppDialog::Options frame;
    frame.width = 460;
    frame.scrollable = false; // The box follows the content as the phases change.
    QPointer<AppDialog> dialog = new AppDialog(context, title, form, frame);
    dialog->setObjectName(QStringLiteral("beacon.updateDialog"));
    dialog->setBarrierDismissible(false);
    form->setDialog(dialog);
    QPointer<UpdateForm> guard(form);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<protocol::Server> target;
    // Copied out while the form still exists. A rejected dialog can have a target too, so the
    // result code must be tested as well.
    if (guard && code == QDialog::Accepted)
        target = guard->target();
    if (dialog)
        dialog->deleteLater();
    if (target && onServer)
        onServer(*target);
}

} // namespace tarnwick
