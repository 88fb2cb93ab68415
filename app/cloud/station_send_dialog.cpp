/*
 * Asks which servers should receive a set of station items and into which directory, then starts
 * the uploads. The dialog and the attempts to send work on one shared state: a line or button
 * changes it, and its redraw function writes it back to the widgets. An attempt first connects to
 * the chosen servers in turn, resolves the directory and looks for names already there, and
 * uploads nothing until that has succeeded for all of them and any overwriting has been agreed to.
 * Since the dialog, the application state or a session can go away during a wait, the code checks
 * its guards after waiting, before it goes on.
 */
#include "cloud/station_send_dialog.h"

#include "bindings/errors.h"
#include "files/file_session.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "backend/core_settings_store.h"
#include "state/app_state.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"
#include "widgets/check_line.h"
#include "widgets/glyph_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

namespace tarnwick {

using protocol::Server;

namespace {

constexpr AppIcon kFileIcon {0xE0C0};

// One server: its check mark, its name and its state; the whole line toggles it.
class ServerLine final : public CheckLine {
public:
    ServerLine(const Server& server, QWidget* parent)
        : CheckLine(parent)
        , m_name(QString::fromStdString(server.name))
    {
        setObjectName(QStringLiteral("station.send.server-") + QString::number(server.id));
        setFocusPolicy(Qt::StrongFocus);
        // A button would not shrink below its text; the line narrows to the list's width and
        // cuts its name and state instead.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        m_check = new AppCheckbox(false, this);
        // The box only mirrors the line's state. Clicks on it fall through to the line, so one
        // click toggles once, wherever it lands.
        m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_check, 0, Qt::AlignTop);
        // The line takes the pointer, so its tooltip stands for the name's (see `present`).
        auto* name = kitElidedLabel(m_name, kitFont(13), InkRole::text, this);
        name->setObjectName(objectName() + QStringLiteral(".name"));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setMinimumWidth(40);
        row->addWidget(name, 1, Qt::AlignTop);
        auto* state = new ElidedLabel(this);
        state->setTextFormat(Qt::PlainText);
        state->setFont(kitSmallBodyFont());
        state->setMaxLines(2);
        state->setAlignment(Qt::AlignRight | Qt::AlignTop);
        m_state = state;
        m_state->setObjectName(objectName() + QStringLiteral(".state"));
        m_state->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The state takes what it needs, up to half the line (see resizeEvent); the name the
        // rest.
        row->addWidget(m_state, 0, Qt::AlignTop);
    }

    void present(bool chosen, const QString& state, bool error)
    {
        {
            // Showing the choice is not making one.
            const QSignalBlocker quiet(this);
            setChecked(chosen);
        }
        m_check->setChecked(chosen);
        m_state->setText(state);
        setInk(m_state, error ? &AppPalette::dangerText : &AppPalette::textSecondary);
        m_error = error;
        setAccessibleName(m_name + QStringLiteral(", ") + state);
        // Both whole, however narrow the line cuts them.
        setToolTip(m_name + QLatin1Char('\n') + state);
    }
    [[nodiscard]] QLabel* stateLabel() const { return m_state; }

    // The content sits in child widgets, not in the button's own text, so the layout gives the
    // size. The height of the dialog's server list is worked out from it.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        CheckLine::resizeEvent(event);
        m_state->setMaximumWidth(std::max(0, width() / 2));
    }
    void paintEvent(QPaintEvent*) override
    {
        // At rest the line has no background of its own. The pointer brings the fill, keyboard
        // focus the fill and an outline.
        if (!hasFocus() && !underMouse())
            return;
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(hasFocus() ? QPen(p.accent(), 1) : Qt::NoPen);
        painter.setBrush(p.field());
        // The half pixel inset puts the one pixel outline on pixel centres, so antialiasing does
        // not smear it over two rows or get it cut at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QString m_name;
    AppCheckbox* m_check;
    QLabel* m_state;
    bool m_error = false;
};

QString joinNames(const QStringList& names)
{
    return names.join(tx(u", ", u"、"));
}

// A server that passed the checks of an attempt. The folder is kept per server because the same
// typed directory can resolve to different paths. The session is guarded because it may end while
// the overwrite question is open.
struct Ready {
    Server server;
    QPointer<FileSession> session;
    std::string folder;
};

// What the dialog and a running attempt share. `app` may be used only while `appGuard` is set, and
// `folder`, `send` and the widgets in `lines` only while the dialog exists, since they belong to
// it.
struct SendState {
    AppState* app = nullptr;
    QPointer<QObject> appGuard;
    SessionRegistry::HostKeyPrompt confirm;
    std::vector<StationItem> items;
    std::set<int64_t> chosen;
    std::map<int64_t, QString> errors;
    bool sending = false;
    bool closed = false;
    QPointer<AppDialog> dialog;
    QPointer<QWidget> context;
    AppTextField* folder = nullptr;
    AppButton* send = nullptr;
    std::vector<std::pair<int64_t, ServerLine*>> lines;
    std::function<void()> redraw;
};

// One attempt; the state is shared with the dialog and outlives it.
QCoro::Task<void> sendAttempt(std::shared_ptr<SendState> s)
{
    // `sending` is set before the first wait below, so a second click or Return during an attempt
    // ends here and two attempts never overlap.
    if (!s->appGuard || s->sending)
        co_return;
    AppState& app = *s->app;
    std::vector<Server> targets;
    // Copies the chosen servers, in the order of the application's list, so that a change to that
    // list during the waits does not disturb the loop.
    for (const Server& server : app.sshServers())
        if (s->chosen.count(server.id))
            targets.push_back(server);
    if (targets.empty())
        co_return;
    std::vector<std::pair<std::string, protocol::StationTree>> trees;
    for (const StationItem& item : s->items) {
        const std::string key = item.key().toStdString();
        auto tree = app.station().treeOf(item);
        // An item given twice is sent once: the later tree replaces the earlier one in its place.
        // Items with the keys file:1, folder:/a, file:1 give two trees.
        const auto same = std::find_if(
            trees.begin(), trees.end(), [&](const auto& p) { return p.first == key; });
        if (same != trees.end())
            same->second = std::move(tree);
        else
            trees.emplace_back(key, std::move(tree));
    }
    // Only the top name of each tree is compared with the server. What lies inside a folder is not
    // looked at, so a folder that exists there is reported as one clash.
    std::set<std::string> itemNames;
    for (const auto& [key, tree] : trees)
        itemNames.insert(tree.name);
    // Read once, before the first wait: the servers all get the same text, and it is still at hand
    // after the dialog's field is gone.
    const QString folder = s->folder->text().trimmed();
    s->sending = true;
    s->errors.clear();
    s->redraw();

    // This pass only collects: servers that are ready, errors by server, and clashes. Uploading
    // waits until the loop is over, so a failure on the last server still stops the first.
    std::vector<Ready> ready;
    QStringList clashLines;
    for (const Server& server : targets) {
        if (!s->appGuard)
            co_return;
        // The session is held weakly, as it can end during any of the waits that follow. `confirm`
        // goes along for a host key that needs the user's answer.
        QPointer<FileSession> session = &app.sessions().filesFor(server, s->confirm);
        const bool ok = co_await session->whenReady();
        if (!s->appGuard || !session) {
            s->sending = false;
            co_return;
        }
        if (!ok) {
            s->errors[server.id] = session->failure()
                ? QString::fromStdString(*session->failure())
                : tx(u"Cannot connect to the server", u"连不上服务器");
            // Goes on to the next server, so that one attempt shows what is wrong with each of
            // them and not just with the first.
            continue;
        }
        try {
            const std::string resolved = co_await session->resolveDir(folder);
            // The session can end while the directory is being resolved. Throwing hands this to
            // the handler below, which makes it the error on this server's line like other
            // failures.
            if (!session)
                throw bindings::StateError(tx(u"Connection lost", u"连接已断开").toStdString());
            const std::set<std::string> there = co_await session->namesIn(resolved);
            QStringList clashes;
            for (const std::string& name : there)
                if (itemNames.count(name)) // Exact: names on the server are case-sensitive.
                    clashes << QString::fromStdString(name);
            if (!clashes.isEmpty()) {
                std::sort(clashes.begin(), clashes.end());
                // Gives one line per server, such as "web: a.txt, logs".
                clashLines << QString::fromStdString(server.name) + tx(u": ", u":")
                        + joinNames(clashes);
            }
            // A server with clashes counts as ready too; the question after the loop decides for
            // all of them together.
            ready.push_back({server, session, resolved});
        } catch (...) {
            s->errors[server.id]
                = QString::fromStdString(bindings::describeError(std::current_exception()));
        }
    }
    // Closing the dialog during the checks cancels the send. It is noticed here, after the loop,
    // so the remaining servers may still be connected to, but nothing is uploaded.
    if (s->closed || !s->appGuard) {
        s->sending = false;
        co_return;
    }
    // One failure holds back the whole send: with three servers chosen and one failing, none gets
    // files. The dialog stays open, so the user can untick that server or try again.
    if (!s->errors.empty()) {
        s->sending = false;
        s->redraw();
        // The servers that failed say why on their lines: the first of them shows.
        for (const auto& [id, line] : s->lines)
            if (s->errors.count(id))
                bringIntoView(line);
        co_return;
    }
    if (!clashLines.isEmpty()) {
        ConfirmDialogOptions ask;
        ask.title = tx(u"Some names already exist on the server", u"服务器上已有同名的项");
        ask.message = clashLines.join(QLatin1Char('\n')) + QLatin1Char('\n')
            + tx(u"Continuing overwrites them; a directory with the same name is merged into.",
                u"继续会覆盖它们,同名的目录会合并。");
        ask.confirmLabel = tx(u"Replace", u"覆盖");
        ask.destructive = true;
        // `sending` stays true while the question is open, which keeps the lines, the field and
        // the send button disabled, so the answer applies to what was checked.
        const bool yes = co_await showConfirmDialog(s->dialog, ask);
        // The question was another wait, so the dialog and the application must be checked again
        // before the uploads.
        if (s->closed || !s->appGuard) {
            s->sending = false;
            co_return;
        }
        // Declining returns to the dialog with the chosen servers and the directory as they were.
        if (!yes) {
            s->sending = false;
            s->redraw();
            co_return;
        }
    }
    QStringList names;
    for (const Ready& r : ready) {
        if (!r.session)
            continue;
        // The upload is started, not waited for. The same trees go to each server, into the path
        // resolved for that server.
        r.session->uploadStation(trees, r.folder);
        names << QString::fromStdString(r.server.name);
    }
    auto settings = app.settings();
    // Saved only once an attempt has got this far, so a directory that failed to resolve does not
    // replace the last one. An empty field is stored as no value.
    settings->set(
        kStationSendDirKey, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
    s->sending = false;
    // The message appears in the window the dialog was opened from, which may itself be gone by
    // now.
    QPointer<QWidget> context = s->context;
    if (s->dialog)
        s->dialog->accept();
    if (context)
        if (auto* host = ToastHost::of(context))
            host->show(new ShortMessage(tx(u"Sending to ", u"正在发送到 ") + joinNames(names)
                + tx(u". Progress is under \"Transfers\" in that server's Files view.",
                    u",进度可以在服务器文件视图的“传输”里查看。")));
}

QCoro::Task<void> loadLastDir(
    std::shared_ptr<SendState> s, std::shared_ptr<CoreSettingsStore> settings)
{
    std::optional<QString> last;
    try {
        last = co_await settings->get(kStationSendDirKey);
    } catch (...) {
        // The remembered directory is a convenience: if it cannot be read, the field simply stays
        // empty.
        co_return;
    }
    // The dialog is already open when the answer arrives, so text typed in the meantime wins. The
    // dialog must be checked before the field, which goes with it.
    if (last && !s->closed && s->dialog && s->folder->text().isEmpty())
        s->folder->edit()->setText(*last);
}

} // namespace

QCoro::Task<void> showStationSendDialog(QWidget* context, SessionRegistry::HostKeyPrompt confirm,
    std::vector<StationItem> items, AppState& app)
{
    if (!context)
        co_return;
    auto s = std::make_shared<SendState>();
    s->app = &app;
    s->appGuard = &app;
    s->confirm = std::move(confirm);
    s->items = std::move(items);
    s->context = context;
    // The server selected in the application starts out chosen; the others are left for the user
    // to tick.
    if (const auto selected = app.selected())
        s->chosen.insert(selected->id);

    auto* body = new QWidget;
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);

    // What is sent.
    auto* what = new QWidget;
    what->setObjectName(QStringLiteral("station.send.what"));
    auto* whatRow = new QHBoxLayout(what);
    whatRow->setContentsMargins(0, 0, 0, 0);
    whatRow->setSpacing(8);
    const bool oneFolder = s->items.size() == 1 && s->items.front().isFolder();
    // Painted, so that a screen reader meets the name beside it, not the icon font's glyph.
    whatRow->addWidget(new GlyphView(oneFolder ? AppIcons::folderOpen : kFileIcon, 16,
        [] { return kitPalette().textSecondary(); }));
    QString label;
    if (!s->items.empty())
        label = s->items.size() == 1 ? s->items.front().name()
                                     : s->items.front().name() + tx(u" and ", u" 等 ")
                + QString::number(s->items.size()) + tx(u" items in total", u" 项");
    int64_t total = 0;
    for (const StationItem& item : s->items)
        total += app.station().sizeOf(item);
    auto* whatName = kitElidedLabel(label, kitFont(13), InkRole::text);
    whatName->setObjectName(QStringLiteral("station.send.what.name"));
    whatName->setMinimumWidth(40);
    whatRow->addWidget(whatName, 1);
    whatRow->addWidget(plainLabel(formatBytes(total), kitMonoFont(12), &AppPalette::textSecondary));
    what->setAccessibleName(label + QStringLiteral(", ") + formatBytes(total));
    form->addWidget(new FormRow(tx(u"Files", u"文件"), what));

    // The servers.
    const std::vector<Server> servers = app.sshServers();
    QWidget* to = nullptr;
    if (servers.empty()) {
        to = plainLabel(tx(u"No servers saved yet", u"还没有保存过服务器"), kitFont(13),
            &AppPalette::textSecondary);
    } else {
        auto* list = new QWidget;
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        for (const Server& server : servers) {
            auto* line = new ServerLine(server, list);
            lines->addWidget(line);
            s->lines.emplace_back(server.id, line);
            const int64_t id = server.id;
            // Held weakly so that the connection does not keep the state alive after the dialog's
            // task and any attempt have let go of it.
            std::weak_ptr<SendState> weak = s;
            // Whatever toggles the line (a click, the keyboard or an assistive tool's toggle
            // action, which does not click) chooses what its check mark then shows.
            QObject::connect(line, &QAbstractButton::toggled, list, [weak, id](bool on) {
                auto s = weak.lock();
                if (!s)
                    return;
                // A toggle during an attempt leaves the choice alone, and the redraw below sets
                // the check mark back to it.
                if (!s->sending) {
                    if (on)
                        s->chosen.insert(id);
                    else
                        s->chosen.erase(id);
                    // The old error no longer matters once the choice changes; the line goes back
                    // to showing its connection state.
                    s->errors.erase(id);
                }
                s->redraw();
            });
        }
        lines->addStretch();
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        scroll->setMaximumHeight(220);
        // A short list shows whole and a long one scrolls: a list 90 pixels high gets a minimum of
        // 90, one of 400 gets 220.
        scroll->setMinimumHeight(std::min(220, list->sizeHint().height()));
        to = scroll;
    }
    form->addWidget(new FormRow(tx(u"Send to", u"发送到"), to));

    s->folder = new AppTextField(QStringLiteral("station.send.dir"),
        tx(u"The directory you land in after login", u"登录后所在的目录"));
    s->folder->edit()->setFont(kitMonoFont(13));
    s->folder->edit()->setAccessibleName(tx(u"Save to", u"保存到"));
    form->addWidget(new FormRow(tx(u"Save to", u"保存到"), s->folder));

    auto* note = plainLabel(
        tx(u"Every server saves into this directory; you are asked first if something with the "
           u"same name is already there. Watch progress under \"Transfers\" in each server's "
           u"Files view.",
            u"每台服务器都保存到这个目录,"
            u"有同名的会先询问。进度可以在各台服务器文件视图的“传输”里查看。"),
        kitSmallBodyFont(), &AppPalette::textSecondary);
    note->setWordWrap(true);
    form->addWidget(note);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("station.send.cancel"));
    // Has no text yet, because its label depends on the state; the first redraw fills it in.
    s->send = new AppButton(AppButton::Kind::filled, QString());
    s->send->setObjectName(QStringLiteral("station.send.confirm"));
    AppDialog::Options frame;
    frame.actions = {cancel, s->send};
    frame.width = 520;
    frame.scrollable = true;
    s->dialog = new AppDialog(context, tx(u"Send to servers", u"发送到服务器"), body, frame);
    s->dialog->setInitialFocus(s->folder->edit());

    std::weak_ptr<SendState> weak = s;
    // The function is stored in the state itself, so a strong pointer here would be a cycle and
    // the state would never be freed.
    s->redraw = [weak] {
        auto s = weak.lock();
        if (!s || !s->appGuard || !s->dialog)
            return;
        AppState& app = *s->app;
        for (const auto& [id, line] : s->lines) {
            const bool chosen = s->chosen.count(id) != 0;
            QString state;
            bool error = false;
            // An error from the last attempt takes precedence over the connection state, so it
            // stays readable even if the server is connected.
            if (const auto it = s->errors.find(id); it != s->errors.end()) {
                state = it->second;
                error = true;
            } else {
                const FileSession* files = app.sessions().filesOf(id);
                // Either an application connection or a ready file session counts as connected. A
                // server may have no file session yet, hence the null check.
                if (app.isConnected(id) || (files && files->status() == FilesStatus::ready))
                    state = tx(u"Connected", u"已连接");
                else if (chosen)
                    state = tx(
                        u"Not connected; will connect before sending", u"未连接,发送时会先连接");
                else
                    state = tx(u"Not connected", u"未连接");
            }
            line->present(chosen, state, error);
            line->setEnabled(!s->sending);
        }
        s->folder->setEnabled(!s->sending);
        // With two servers chosen the button reads "Send to 2"; the English suffix is empty
        // because only the Chinese text needs a counter word.
        s->send->setText(s->sending ? tx(u"Connecting…", u"正在连接…")
                                    : tx(u"Send to ", u"发送到 ")
                    + QString::number(s->chosen.size()) + tx(u"", u" 台"));
        s->send->setEnabled(!s->sending && !s->chosen.empty());
    };
    s->redraw();

    QObject::connect(cancel, &QAbstractButton::clicked, s->dialog, &AppDialog::reject);
    // The task is left to run by itself. It takes the shared state by value, so the state lasts
    // until the attempt ends, even if the dialog closes first.
    QObject::connect(s->send, &QAbstractButton::clicked, s->dialog, [weak] {
        if (auto s = weak.lock())
            sendAttempt(s);
    });
    QObject::connect(s->folder->edit(), &QLineEdit::returnPressed, s->dialog, [weak] {
        auto s = weak.lock();
        // Return follows the button, so it does nothing while an attempt runs or no server is
        // chosen.
        if (s && s->send->isEnabled())
            sendAttempt(s);
    });
    // Not waited for, so a slow settings store does not delay the dialog.
    loadLastDir(s, app.settings());
    s->dialog->open();
    // The dialog can be destroyed while its result is awaited, for example along with the window
    // it belongs to, so it is checked again before it is released.
    QPointer<AppDialog> dialog = s->dialog;
    co_await RouteResult(dialog);
    // Tells an attempt still in its checks to stop before uploading. After a successful send the
    // attempt closed the dialog itself, and its uploads have already been started.
    s->closed = true;
    if (dialog)
        dialog->deleteLater();
    // The lines and the field go with the dialog; an attempt still running only reads `closed`.
    s->redraw = [] {};
    s->lines.clear();
}

} // namespace tarnwick
