/*
 * Runs the commands a user gives on a remote folder: create, edit, rename, delete, compress,
 * extract, permissions, paste, upload, download and exchange with the file station. The public
 * methods hand a copy of the object to a matching coroutine whose name ends in "In", and the
 * session does the actual file work. A command typically takes the selection or a list of names,
 * asks through a dialog or picker, and then calls the session. The user can close the pane while a
 * dialog or a transfer step is pending, so alive() is tested again after a wait before the pane or
 * the session is used. Name clashes for paste, upload, download and station uploads go through
 * confirmOverwrite first.
 */
#include "file_actions.h"

#include "bindings/errors.h"
#include "files/file_editor.h"
#include "files/file_session.h"
#include "files/files_view_kit.h"
#include "files/permissions.h"
#include "files/permissions_dialog.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::FileEntry;

// Gives the length of the part a name field preselects, so that typing replaces the name and keeps
// the extension. The last dot counts: "notes.txt" gives 5 and "site.tar.gz" gives 8, which selects
// "site.tar". A dot at index 0 is no extension, so ".bashrc" gives its full 7 characters, as does
// a name without a dot.
int namePrefixLength(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 1 ? int(dot) : int(name.size());
}

// Joins at most five names for a dialog text and marks that there are others: with six names the
// first five are shown, followed by " and more". With exactly five nothing is added.
QString nameList(const std::vector<std::string>& names)
{
    const QString sep = tx(u", ", u"、");
    QStringList shown;
    for (size_t i = 0; i < names.size() && i < 5; ++i)
        shown << QString::fromStdString(names[i]);
    QString text = shown.join(sep);
    if (names.size() > 5)
        text += tx(u" and more", u" 等");
    return text;
}

FileActions::FileActions(QWidget* pane, FileSession* session, FilePickers pickers,
    std::shared_ptr<FileStationPort> station)
    : m_pane(pane)
    , m_session(session)
    , m_pickers(std::move(pickers))
    , m_station(std::move(station))
{
}

// This forwarder and those below it, down to fromStation, are plain functions, not coroutines.
// Passing *this by value puts a copy of the object into the coroutine's frame, so a suspended
// command keeps working on its own copy even when the FileActions it was called on is gone. Using
// `this` after a co_await instead would tie the command to the caller's object.
QCoro::Task<std::optional<QString>> FileActions::askFileName(
    QString confirmLabel, std::set<std::string> taken, QString title, QString initial)
{
    return askFileNameIn(
        *this, std::move(confirmLabel), std::move(taken), std::move(title), std::move(initial));
}

QCoro::Task<void> FileActions::newFile()
{
    return newFileIn(*this);
}

QCoro::Task<void> FileActions::newFolder()
{
    return newFolderIn(*this);
}

QCoro::Task<void> FileActions::editFile(FileEntry entry)
{
    return editFileIn(*this, std::move(entry));
}

QCoro::Task<void> FileActions::renameSelected()
{
    return renameSelectedIn(*this);
}

QCoro::Task<void> FileActions::deleteSelected()
{
    return deleteSelectedIn(*this);
}

QCoro::Task<void> FileActions::compressSelected()
{
    return compressSelectedIn(*this);
}

QCoro::Task<void> FileActions::extractEntry(FileEntry entry)
{
    return extractEntryIn(*this, std::move(entry));
}

QCoro::Task<void> FileActions::changePermissions()
{
    return changePermissionsIn(*this);
}

QCoro::Task<bool> FileActions::confirmOverwrite(std::vector<std::string> names, Replacing by)
{
    return confirmOverwriteIn(*this, std::move(names), by);
}

QCoro::Task<void> FileActions::pasteHere()
{
    return pasteHereIn(*this);
}

QCoro::Task<void> FileActions::uploadPaths(QStringList paths)
{
    return uploadPathsIn(*this, std::move(paths));
}

QCoro::Task<void> FileActions::pickAndUpload(bool folder)
{
    return pickAndUploadIn(*this, folder);
}

QCoro::Task<void> FileActions::download()
{
    return downloadIn(*this);
}

QCoro::Task<void> FileActions::toStation()
{
    return toStationIn(*this);
}

QCoro::Task<void> FileActions::fromStation()
{
    return fromStationIn(*this);
}

// Does nothing without a pane or without a toast host for it, so error paths can call it without
// testing alive() first.
void FileActions::toast(const QString& text) const
{
    if (!m_pane)
        return;
    if (auto* host = ToastHost::of(m_pane))
        host->show(new ShortMessage(text));
}

// Shows the name dialog and answers the trimmed name, or nullopt when the dialog was not accepted
// or the pane is gone. `taken` holds the names to refuse; a refused name leaves the dialog open
// with the error at the field. The answer is therefore a name that passed validateFileName and was
// not in `taken` at the time of the call.
QCoro::Task<std::optional<QString>> FileActions::askFileNameIn(FileActions self,
    QString confirmLabel, std::set<std::string> taken, QString title, QString initial)
{
    if (!self.alive())
        co_return std::nullopt;
    auto* field = new AppTextField(QStringLiteral("files.name"), tx(u"Name", u"名称"));
    field->edit()->setAccessibleName(tx(u"Name", u"名称"));
    field->edit()->setText(initial);
    field->edit()->setSelection(0, namePrefixLength(initial));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("files.name-cancel"));
    auto* confirm = new AppButton(AppButton::Kind::filled, confirmLabel);
    confirm->setObjectName(QStringLiteral("files.name-confirm"));
    AppDialog::Options options;
    options.actions = {cancel, confirm};
    options.width = 460;
    // A guarded pointer, because the dialog is created on the pane and may be destroyed with it
    // while this coroutine waits.
    QPointer<AppDialog> dialog = new AppDialog(self.m_pane, title, field, options);
    dialog->setInitialFocus(field->edit());
    // Shared between this frame and the copies of the submit lambda that the two connections
    // store, so what the lambda writes is readable here after the dialog closes.
    auto result = std::make_shared<std::optional<QString>>();
    // Serves both the Enter key and the confirm button. The name is trimmed before the checks, so
    // " a.txt " clashes with an existing "a.txt". The result is stored before accept(), which ends
    // the wait below.
    auto submit = [dialog, field, taken, result] {
        const QString name = field->edit()->text().trimmed();
        std::optional<QString> error = validateFileName(name);
        if (!error && taken.contains(name.toStdString()))
            error = tx(u"That name is already in use", u"已经有同名的项了");
        if (error) {
            field->setError(*error);
            return;
        }
        *result = name;
        dialog->accept();
    };
    // textEdited fires for the user's typing but not for setText(), so an error stays until the
    // name is actually edited.
    QObject::connect(
        field->edit(), &QLineEdit::textEdited, field, [field] { field->setError({}); });
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [dialog] { dialog->reject(); });
    dialog->open();
    const int code = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// Creates the file, selects it and opens it in the editor. The steps depend on each other: when
// the name dialog is cancelled or createFile answers false, nothing is selected or opened.
QCoro::Task<void> FileActions::newFileIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto name = co_await self.askFileName(
        tx(u"Create", u"新建"), session->allNames(), tx(u"New file", u"新建文件"));
    if (!name || !self.alive())
        co_return;
    const std::string n = name->toStdString();
    if (!co_await session->createFile(n) || !self.alive())
        co_return;
    session->select(n);
    // The editor needs the full entry, not just the name, so it is looked up in the session's
    // list; when the name is not there, nothing opens. editFile gets a copy of the entry, and the
    // break leaves the loop right after the wait, so iteration does not go on over a list that may
    // have changed meanwhile.
    for (const auto& e : session->entries())
        if (e.name == n) {
            co_await self.editFile(e);
            break;
        }
}

QCoro::Task<void> FileActions::newFolderIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto name = co_await self.askFileName(
        tx(u"Create", u"新建"), session->allNames(), tx(u"New folder", u"新建文件夹"));
    if (name && self.alive())
        co_await session->createDir(name->toStdString());
}

// Reads the entry as text first and opens the editor only when that worked; otherwise a message
// dialog tells the reason.
QCoro::Task<void> FileActions::editFileIn(FileActions self, FileEntry entry)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    // Built before the read, since the session may show another folder by the time the text has
    // arrived.
    const std::string path = joinRemote(session->path(), entry.name);
    protocol::TextFile file;
    // The handlers only record the failure text, because C++ does not allow co_await inside a
    // catch block. The message dialog is awaited after them.
    std::optional<QString> failure;
    try {
        file = co_await session->readText(entry);
    } catch (const bindings::StateError& e) {
        failure = QString::fromStdString(e.message());
    } catch (...) {
        failure = QString::fromStdString(bindings::describeError(std::current_exception()));
    }
    if (!self.alive())
        co_return;
    if (failure) {
        co_await showMessageDialog(self.m_pane,
            tx(u"Cannot open ", u"无法打开 ") + QString::fromStdString(entry.name), *failure);
        co_return;
    }
    co_await showFileEditor(self.m_pane, file, path, session);
}

// Works on exactly one selected entry and does nothing for none or several. After a successful
// rename the selection follows the entry to its new name.
QCoro::Task<void> FileActions::renameSelectedIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.size() != 1)
        co_return;
    const FileEntry entry = selected.front();
    // Every name of the folder counts, hidden ones too, so a rename never replaces an entry.
    auto taken = session->allNames();
    // The entry's own name is allowed again, so confirming the dialog without a change is not
    // refused as a duplicate. The comparison after the dialog then ends the command without a call
    // to the server.
    taken.erase(entry.name);
    const auto name = co_await self.askFileName(tx(u"Rename", u"重命名"), taken,
        tx(u"Rename", u"重命名"), QString::fromStdString(entry.name));
    if (!name || !self.alive() || name->toStdString() == entry.name)
        co_return;
    if (co_await session->rename(entry, name->toStdString()) && self.alive())
        session->select(name->toStdString());
}

// Asks before removing. The selection is copied before the dialog, so the entries removed are the
// ones the question was about, even if the selection changes while it is open.
QCoro::Task<void> FileActions::deleteSelectedIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.empty())
        co_return;
    ConfirmDialogOptions ask;
    if (selected.size() == 1)
        ask.title = tx(u"Delete “", u"删除“") + QString::fromStdString(selected[0].name)
            + tx(u"”?", u"”?");
    else
        ask.title = tx(u"Delete the ", u"删除选中的 ") + QString::number(selected.size())
            + tx(u" selected items?", u" 项?");
    // One folder in the selection is enough to add the warning that its contents go too.
    const bool folder = std::any_of(selected.begin(), selected.end(),
        [](const FileEntry& e) { return e.kind == protocol::FileKind::dir; });
    ask.message = (folder ? tx(u"Folders are deleted with everything inside them. ",
                       u"文件夹里的所有内容会一起删除。")
                          : QString())
        + tx(u"The server has no trash, so this cannot be undone.",
            u"服务器上没有回收站,删除后无法恢复。");
    ask.confirmLabel = tx(u"Delete", u"删除");
    ask.destructive = true;
    if (co_await showConfirmDialog(self.m_pane, ask) && self.alive())
        co_await session->remove(selected);
}

// Packs the selection into one archive in three steps: suggest a name, ask for it, compress. All
// names of the folder are refused in the dialog, so there is no overwrite question here.
QCoro::Task<void> FileActions::compressSelectedIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.empty())
        co_return;
    // A single entry lends its name, so "site" suggests "site.tar.gz"; several entries suggest
    // "archive.tar.gz". The dialog preselects up to the last dot, here "site.tar".
    const QString suggested = (selected.size() == 1 ? QString::fromStdString(selected[0].name)
                                                    : QStringLiteral("archive"))
        + QStringLiteral(".tar.gz");
    const auto name = co_await self.askFileName(tx(u"Compress", u"压缩"), session->allNames(),
        tx(u"Compress to .tar.gz", u"压缩成 .tar.gz"), suggested);
    if (!name || !self.alive())
        co_return;
    if (co_await session->compress(selected, name->toStdString()) && self.alive())
        session->select(name->toStdString());
}

// Asks once for the whole archive. Its contents are not compared with the folder, so the question
// warns in general that files with the same names are replaced.
QCoro::Task<void> FileActions::extractEntryIn(FileActions self, FileEntry entry)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    ConfirmDialogOptions ask;
    ask.title = tx(u"Extract ", u"解压 ") + QString::fromStdString(entry.name) + tx(u"?", u"?");
    ask.message = tx(u"The contents are extracted into the current folder. Files with the same "
                     u"names are replaced.",
        u"内容会解压到当前目录,同名的文件会被覆盖。");
    ask.confirmLabel = tx(u"Extract", u"解压");
    if (co_await showConfirmDialog(self.m_pane, ask) && self.alive())
        co_await session->extract(entry);
}

// Sets one mode on the whole selection. The dialog starts from the mode the entries share, or from
// none when they differ or it could not be parsed.
QCoro::Task<void> FileActions::changePermissionsIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.empty())
        co_return;
    // The two levels mean different things: the outer one is empty until the first entry was
    // looked at, the inner one is empty when that entry's permission text gave no mode.
    std::optional<std::optional<uint32_t>> common;
    bool mixed = false;
    for (const auto& e : selected) {
        const auto mode = parsePermissions(QString::fromStdString(e.permissions));
        // Assigning an empty mode still fills the outer optional, so an unparsable first entry
        // counts as seen and a later 0644 makes the selection mixed. Entries 0644 and 0644 give
        // the start 0644, while 0644 and 0755 give none.
        if (!common)
            common = mode;
        else if (*common != mode)
            mixed = true;
    }
    // The dereference holds because the selection is not empty, so the loop filled `common` at
    // least once.
    const std::optional<uint32_t> start = mixed ? std::nullopt : *common;
    // Chinese puts the name or count before the wording and English after it, which is why one
    // language's part is empty on either side.
    const QString title = selected.size() == 1 ? tx(u"Permissions of ", u"")
            + QString::fromStdString(selected[0].name) + tx(u"", u" 的权限")
                                               : tx(u"Permissions of ", u"")
            + QString::number(selected.size()) + tx(u" items", u" 项的权限");
    const auto mode = co_await showPermissionsDialog(self.m_pane, start, title);
    if (!mode || !self.alive())
        co_return;
    // Without one common starting mode, each entry keeps its own special bits.
    co_await session->setPermissions(selected, *mode, !start.has_value());
}

// Answers whether the caller may go on. The wording follows what the operation does to an existing
// folder: a paste deletes it first and replaces it whole, uploads and downloads merge into it and
// replace single files.
QCoro::Task<bool> FileActions::confirmOverwriteIn(
    FileActions self, std::vector<std::string> names, Replacing by)
{
    // Nothing clashes, so there is nothing to ask. This comes before the alive() test, so true
    // does not mean the pane still exists; callers test alive() themselves.
    if (names.empty())
        co_return true;
    if (!self.alive())
        co_return false;
    ConfirmDialogOptions ask;
    const bool one = names.size() == 1;
    ask.title = one
        ? tx(u"Replace ", u"覆盖 ") + QString::fromStdString(names[0]) + tx(u"?", u"?")
        : tx(u"Replace ", u"覆盖 ") + QString::number(names.size()) + tx(u" items?", u" 项?");
    const QString list = nameList(names);
    switch (by) {
    case Replacing::paste:
        ask.message = one ? tx(u"This folder already has an item with that name. It will be "
                               u"deleted first; a folder is replaced with everything in it, not "
                               u"merged.",
                          u"这个目录里已经有同名的项。粘贴时会先删除它:"
                          u"同名的文件夹连同里面的内容会被整个替换,不会合并。")
                          : tx(u"This folder already has items with these names: ",
                                u"这个目录里已经有这些同名的项:")
                + list
                + tx(u". They will be deleted first; folders are replaced with "
                     u"everything in them, not merged.",
                    u"。粘贴时会先删除它们:同名的文件夹连同里面的内容会被整个替换,不会合并。");
        break;
    case Replacing::upload:
        ask.message = one
            ? tx(u"This folder already has an item with that name. A file will be "
                 u"replaced by the upload; a folder will be merged.",
                u"这个目录里已经有同名的项。上传后,同名的文件会被替换,同名的文件夹会合并。")
            : tx(u"This folder already has items with these names: ",
                  u"这个目录里已经有这些同名的项:")
                + list
                + tx(u". Files will be replaced by the uploads; folders will be "
                     u"merged.",
                    u"。上传后,同名的文件会被替换,同名的文件夹会合并。");
        break;
    case Replacing::download:
        ask.message = one
            ? tx(u"The chosen folder on this computer already has an item with that name. A "
                 u"file will be replaced by the download; a folder will be merged.",
                u"选择的本机文件夹里已经有同名的项。下载后,同名的文件会被替换,同名的文件夹会合并。")
            : tx(u"The chosen folder on this computer already has items with these names: ",
                  u"选择的本机文件夹里已经有这些同名的项:")
                + list
                + tx(u". Files will be replaced by the downloads; folders will be merged.",
                    u"。下载后,同名的文件会被替换,同名的文件夹会合并。");
        break;
    }
    ask.confirmLabel = tx(u"Replace", u"覆盖");
    ask.destructive = true;
    co_return co_await showConfirmDialog(self.m_pane, ask);
}

// Needs something on the clipboard and a session that is ready. The conflicts are determined just
// before the question, and a refusal leaves the folder untouched.
QCoro::Task<void> FileActions::pasteHereIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    if (!session->clipboard() || session->status() != FilesStatus::ready)
        co_return;
    if (co_await self.confirmOverwrite(session->pasteConflicts(), Replacing::paste) && self.alive())
        co_await session->paste();
}

// Common path for local files and folders from pickAndUpload and other callers. An empty list ends
// it quietly, which is also how a cancelled picker arrives here. The upload call itself is not
// awaited, so this task ends without waiting for the transfer.
QCoro::Task<void> FileActions::uploadPathsIn(FileActions self, QStringList paths)
{
    if (!self.alive() || paths.isEmpty() || self.m_session->status() != FilesStatus::ready)
        co_return;
    auto session = self.m_session;
    std::vector<std::string> local;
    for (const auto& p : paths)
        local.push_back(p.toStdString());
    if (co_await self.confirmOverwrite(session->conflictsWith(local), Replacing::upload)
        && self.alive())
        session->upload(local);
}

// Picks either one folder or a list of files and passes the paths to uploadPaths, which handles
// conflicts. A cancelled folder picker leaves `paths` empty.
QCoro::Task<void> FileActions::pickAndUploadIn(FileActions self, bool folder)
{
    QStringList paths;
    try {
        if (folder) {
            auto pick = self.m_pickers.pickFolder;
            const auto chosen = co_await pick(tx(u"Upload", u"上传"), std::nullopt);
            if (chosen)
                paths << *chosen;
        } else {
            auto pick = self.m_pickers.pickFiles;
            paths = co_await pick();
        }
    } catch (...) {
        // toast() is a plain call, so it may stand in the handler, and it copes with a missing
        // pane.
        self.toast(tx(u"Could not open the file dialog: ", u"无法打开文件选择窗口:")
            + QString::fromStdString(bindings::describeError(std::current_exception())));
        co_return;
    }
    if (self.alive())
        co_await self.uploadPaths(paths);
}

// Asks for a local folder, checks it for clashes and hands the selection to the session. The
// selection is taken before the picker opens, so later changes in the view do not alter what is
// downloaded.
QCoro::Task<void> FileActions::downloadIn(FileActions self)
{
    if (!self.alive())
        co_return;
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.empty())
        co_return;
    std::optional<QString> folder;
    try {
        std::optional<QString> start;
        // The folder chosen last in this session wins; the downloads folder is looked up only when
        // there is none yet.
        if (session->lastDownloadDir)
            start = QString::fromStdString(*session->lastDownloadDir);
        else {
            auto downloads = self.m_pickers.downloadsFolder;
            start = co_await downloads();
        }
        auto pick = self.m_pickers.pickFolder;
        folder = co_await pick(tx(u"Download here", u"下载到这里"), start);
    } catch (...) {
        self.toast(tx(u"Could not open the file dialog: ", u"无法打开文件选择窗口:")
            + QString::fromStdString(bindings::describeError(std::current_exception())));
        co_return;
    }
    if (!folder || !self.alive())
        co_return;
    // Stored before the overwrite question, so the next download starts in this folder even when
    // the user declines to replace files now.
    session->lastDownloadDir = folder->toStdString();
    // Never write over a local file without asking, as for uploads.
    std::vector<std::string> clashes;
    for (const auto& e : selected) {
        const QFileInfo there(QDir(*folder).filePath(QString::fromStdString(e.name)));
        // QFileInfo::exists() follows a link and is false when the target is missing, hence the
        // second test.
        if (there.exists() || there.isSymLink()) // A broken link would be replaced too.
            clashes.push_back(e.name);
    }
    if (!co_await self.confirmOverwrite(clashes, Replacing::download) || !self.alive())
        co_return;
    session->download(selected, folder->toStdString());
}

// Saves the selected entries to the file station. Availability is tested before the selection, so
// the user gets the notice even with nothing selected.
QCoro::Task<void> FileActions::toStationIn(FileActions self)
{
    if (!self.alive())
        co_return;
    if (!self.m_station->available()) {
        self.toast(tx(u"The file station is not available", u"文件站暂不可用"));
        co_return;
    }
    auto session = self.m_session;
    const auto selected = session->selectedEntries();
    if (selected.empty())
        co_return;
    std::vector<std::string> names;
    for (const auto& e : selected)
        names.push_back(e.name);
    auto station = self.m_station;
    // The chooser gets the entry names and returns both the folder and the `replace` decision, so
    // confirmOverwrite is not used in this direction.
    const auto target = co_await station->chooseSaveTarget(self.m_pane, names);
    if (!target || !self.alive())
        co_return;
    session->saveToStation(selected, target->folder, target->replace);
}

// Uploads items picked from the file station. The order is pick, overwrite question,
// ensureContent, upload: a refused question ends the command before ensureContent runs, and a
// false answer from ensureContent keeps the upload from starting.
QCoro::Task<void> FileActions::fromStationIn(FileActions self)
{
    if (!self.alive())
        co_return;
    if (!self.m_station->available()) {
        self.toast(tx(u"The file station is not available", u"文件站暂不可用"));
        co_return;
    }
    auto session = self.m_session;
    if (session->status() != FilesStatus::ready)
        co_return;
    auto station = self.m_station;
    // Copied before the picker opens, because session->path() can change during the waits that
    // follow.
    const std::string folder = session->path();
    const auto picked = co_await station->pick(self.m_pane, folder);
    if (!picked || picked->empty() || !self.alive())
        co_return;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    // Splits the pick for its two uses: the names are compared with the folder for clashes, the
    // keys tell the station which items are needed.
    for (const auto& [key, tree] : *picked) {
        keys.push_back(key);
        names.push_back(tree.name);
    }
    if (!co_await self.confirmOverwrite(session->conflictsWith(names), Replacing::upload)
        || !self.alive())
        co_return;
    if (!co_await station->ensureContent(self.m_pane, keys) || !self.alive())
        co_return;
    // The folder the pick was made for, even when the view moved on meanwhile.
    session->uploadStation(*picked, folder);
}

} // namespace tarnwick
