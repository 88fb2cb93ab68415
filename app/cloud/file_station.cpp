/*
 * Keeps the catalogue of stored files in memory, in step with one settings entry per file and with
 * the sets of contents held on this device and in the cloud. load fills the list, the queries read
 * it without waiting, and folders come from a separate tree. Changes show in the list first,
 * through setFiles, and are stored afterwards; replaceFile, removeFiles and place put the list
 * back when storing fails. The station may be destroyed during an await, so coroutines check a
 * QPointer before touching members again. m_presentChanges lets refreshContent notice that
 * contents changed while it waited.
 */
#include "cloud/file_station.h"

#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "state/run_reporting.h"

#include "app_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

Q_LOGGING_CATEGORY(lcStation, "tarnwick.station")

namespace tarnwick {

namespace api = bindings::api;

namespace {

// Milliseconds a QDateTime can hold and a row may carry (±100 million days).
constexpr int64_t kTimeRange = 8'640'000'000'000'000;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

bool sameName(const QString& a, const QString& b)
{
    // Names are compared without regard to case, so "Notes.txt" and "notes.TXT" clash within a
    // folder.
    return a.toLower() == b.toLower();
}

// One part of a name or path that could step out of the folder it is in.
bool unsafePart(const QString& part)
{
    return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
        || part.contains(QLatin1Char('\\')) || part.contains(QChar(u'\0'));
}

QString baseName(const QString& path)
{
    // Splits at both kinds of separator and takes the last part that is not empty, so
    // "/home/docs/" gives "docs". A path made only of separators is returned as it is.
    QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        if (!it->isEmpty())
            return *it;
    return path;
}

// A name or relative path from this computer as the catalogue can keep it: a backslash, which
// the catalogue refuses in rows it reads, becomes "_" (a local file may have one in its name).
QString keepable(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('_'));
}

bool sortsBefore(const StationFile& a, const StationFile& b)
{
    const QString an = a.name.toLower();
    const QString bn = b.name.toLower();
    // The id breaks ties between names that differ only in case or not at all, so the order does
    // not depend on how the list was put together.
    return an != bn ? an < bn : a.id < b.id;
}

} // namespace

// An absent argument keeps the field. An empty folder is a value of its own, the top level, which
// is why the arguments are optionals.
StationFile StationFile::copyWith(
    std::optional<QString> newFolder, std::optional<QString> newName) const
{
    StationFile copy = *this;
    if (newFolder)
        copy.folder = std::move(*newFolder);
    if (newName)
        copy.name = std::move(*newName);
    return copy;
}

// The prefix keeps the two kinds apart, so a file whose id equals a folder's path still has a
// different key.
QString StationItem::key() const
{
    return file ? QStringLiteral("file:") + file->id
                : QStringLiteral("folder:") + folder.value_or(QString());
}

QString StationItem::name() const
{
    return file ? file->name : FolderPath::name(folder.value_or(QString()));
}

QString StationItem::parent() const
{
    return file ? file->folder : FolderPath::parent(folder.value_or(QString()));
}

FileStation::FileStation(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

FileStation::~FileStation() = default;

// Besides the checks on a part, a name may hold no slash, since it must stay a single segment of
// the path.
bool FileStation::trustedName(const QString& name)
{
    return !unsafePart(name) && !name.contains(QLatin1Char('/'));
}

// Checks each segment after trimming, so "a/ .. /b" is refused like "a/../b". The empty path is
// the top level and passes.
bool FileStation::trustedFolder(const QString& folder)
{
    if (folder.isEmpty())
        return true;
    // A path from the root is refused; an empty segment inside ("a//b") is dropped when the
    // path is normalised.
    if (folder.trimmed().startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : folder.split(QLatin1Char('/'))) {
        const QString trimmed = part.trimmed();
        // The null character is looked for in the untrimmed part as well, so trimming cannot hide
        // it.
        if ((!trimmed.isEmpty() && unsafePart(trimmed)) || part.contains(QChar(u'\0')))
            return false;
    }
    return true;
}

// Gives the five fields that save writes, as a fresh object without anything a stored entry may
// hold besides them.
QString FileStation::entryOf(const StationFile& file)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = utf8(file.id);
    o["name"] = utf8(file.name);
    o["size"] = file.size;
    o["added_at"] = file.addedAt.toMSecsSinceEpoch();
    o["folder"] = utf8(file.folder);
    return fromUtf8(o.dump());
}

// Creates the tree on first use and hands it this station as the source of items. The station is
// also its QObject parent, so the tree is deleted along with it.
FolderTree& FileStation::folders()
{
    if (!m_folders)
        m_folders = new FolderTree(QStringLiteral("file"), *this, m_settings, this);
    return *m_folders;
}

// The pointer leads into m_files and is valid only until the next setFiles; do not keep it across
// an await.
const StationFile* FileStation::byId(const QString& id) const
{
    for (const StationFile& f : m_files)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::vector<StationFile> FileStation::inFolder(const QString& folder) const
{
    std::vector<StationFile> out;
    for (const StationFile& f : m_files)
        if (f.folder == folder)
            out.push_back(f);
    return out;
}

// Includes files in deeper folders, unlike inFolder. The added slash keeps siblings apart: "docs"
// takes in "docs/a" but not "docs2".
std::vector<StationFile> FileStation::within(const QString& folder) const
{
    if (folder.isEmpty())
        return m_files;
    std::vector<StationFile> out;
    const QString below = folder + QLatin1Char('/');
    for (const StationFile& f : m_files)
        if (f.folder == folder || f.folder.startsWith(below))
            out.push_back(f);
    return out;
}

// Counts direct children only, subfolders and files: two subfolders and three files give 5,
// whatever the subfolders hold.
int FileStation::countIn(const QString& folder)
{
    int count = static_cast<int>(folders().childrenOf(folder).size());
    for (const StationFile& f : m_files)
        if (f.folder == folder)
            ++count;
    return count;
}

// A folder's size is the sum over the files at any depth below it, 0 when there are none.
int64_t FileStation::sizeOf(const StationItem& item) const
{
    if (item.file)
        return item.file->size;
    int64_t sum = 0;
    for (const StationFile& f : within(item.folder.value_or(QString())))
        sum += f.size;
    return sum;
}

// A folder takes the latest time among the files within it and has none when it is empty.
std::optional<QDateTime> FileStation::addedAtOf(const StationItem& item) const
{
    if (item.file)
        return item.file->addedAt;
    std::optional<QDateTime> latest;
    for (const StationFile& f : within(item.folder.value_or(QString())))
        if (!latest || f.addedAt > *latest)
            latest = f.addedAt;
    return latest;
}

// Looks at file names only, in every folder and without regard to case. A blank query matches the
// whole list.
std::vector<StationFile> FileStation::search(const QString& query) const
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return m_files;
    std::vector<StationFile> out;
    for (const StationFile& f : m_files)
        if (f.name.toLower().contains(q))
            out.push_back(f);
    return out;
}

// Lists each file without content here once, even if it was picked both by itself and through a
// folder around it.
std::vector<StationFile> FileStation::absentIn(const std::vector<StationItem>& items) const
{
    std::vector<StationFile> out;
    QSet<QString> seen;
    const auto consider = [&](const StationFile& f) {
        if (!hasContent(f.id) && !seen.contains(f.id)) {
            seen.insert(f.id);
            out.push_back(f);
        }
    };
    for (const StationItem& item : items) {
        if (item.file)
            consider(*item.file);
        else
            for (const StationFile& f : within(item.folder.value_or(QString())))
                consider(f);
    }
    return out;
}

// True when each file missing on this device is in the cloud, so an item whose contents are all
// here, or an empty folder, is reachable without the cloud.
bool FileStation::reachable(const StationItem& item) const
{
    for (const StationFile& f : absentIn({item}))
        if (!inCloud(f.id))
            return false;
    return true;
}

const StationFile* FileStation::fileNamed(const QString& folder, const QString& name) const
{
    for (const StationFile& f : m_files)
        if (f.folder == folder && sameName(f.name, name))
            return &f;
    return nullptr;
}

std::optional<QString> FileStation::folderNamed(const QString& folder, const QString& name)
{
    for (const QString& child : folders().childrenOf(folder))
        if (sameName(FolderPath::name(child), name))
            return child;
    return std::nullopt;
}

// Files and folders share one set of names, so a folder blocks a file of the same name and the
// other way round. The item in except does not block itself, which allows changing only the case
// of its own name.
bool FileStation::nameTaken(
    const QString& folder, const QString& name, const std::optional<StationItem>& except)
{
    if (const StationFile* f = fileNamed(folder, name))
        if (!except || !except->file || except->file->id != f->id)
            return true;
    if (const auto child = folderNamed(folder, name))
        if (!except || !except->folder || *except->folder != *child)
            return true;
    return false;
}

QString FileStation::freeName(const QString& folder, const QString& name)
{
    if (!nameTaken(folder, name))
        return name;
    // Searching from the second character keeps a leading dot in the stem, and the first dot found
    // starts the extension: "a.tar.gz" becomes "a (1).tar.gz" and ".profile" becomes ".profile
    // (1)".
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (int n = 1;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
        if (!fileNamed(folder, candidate) && !folderNamed(folder, candidate))
            return candidate;
    }
}

// Returns the base names, not the paths, of the entries already taken in the folder; names that
// clash only among the given paths are not reported.
QStringList FileStation::conflicts(const QStringList& paths, const QString& folder)
{
    QStringList out;
    for (const QString& path : paths) {
        const QString base = baseName(path);
        if (nameTaken(folder, base))
            out.append(base);
    }
    return out;
}

// Describes an item with paths relative to itself. For the folder "a/b", a file "x" in "a/b/c"
// becomes "c/x" and one directly in "a/b" becomes "x". Subfolders are listed separately, so empty
// ones are included.
protocol::StationTree FileStation::treeOf(const StationItem& item)
{
    protocol::StationTree tree;
    if (item.file) {
        tree.name = utf8(item.file->name);
        tree.isFolder = false;
        tree.files.push_back({utf8(item.file->id), std::string()});
        return tree;
    }
    const QString path = item.folder.value_or(QString());
    const QString below = path + QLatin1Char('/');
    tree.name = utf8(FolderPath::name(path));
    tree.isFolder = true;
    QStringList inner;
    for (const QString& f : folders().folders())
        if (f.startsWith(below))
            inner.append(f.mid(below.size()));
    // Sorting puts a parent before its children, since "c" is a prefix of "c/d".
    std::sort(inner.begin(), inner.end());
    for (const QString& f : inner)
        tree.folders.push_back(utf8(f));
    for (const StationFile& f : within(path)) {
        const QString relative
            = f.folder == path ? f.name : f.folder.mid(below.size()) + QLatin1Char('/') + f.name;
        tree.files.push_back({utf8(f.id), utf8(relative)});
    }
    return tree;
}

// Gives one entry per file, so a folder with three files appears three times.
std::vector<QString> FileStation::itemFolders() const
{
    std::vector<QString> out;
    out.reserve(m_files.size());
    for (const StationFile& f : m_files)
        out.push_back(f.folder);
    return out;
}

// The connection is bound to context and ends when that object is destroyed.
QMetaObject::Connection FileStation::watchItems(QObject* context, std::function<void()> onChange)
{
    return connect(this, &FileStation::changed, context, std::move(onChange));
}

// The one place that assigns m_files. Sorting before the signal means listeners see a list in
// order; pointers got from byId or fileNamed are invalid afterwards.
void FileStation::setFiles(std::vector<StationFile> files)
{
    std::sort(files.begin(), files.end(), sortsBefore);
    m_files = std::move(files);
    emit changed();
}

// Reads one settings entry and gives nothing if it cannot be used: bad JSON, no string id or name,
// or a key that does not match the id. A missing or mistyped size, time or folder does not reject
// the row; the field keeps its default.
std::optional<StationFile> FileStation::decode(const QString& key, const QString& value) const
{
    nlohmann::json o;
    try {
        o = nlohmann::json::parse(value.toStdString());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!o.is_object())
        return std::nullopt;
    const auto id = o.find("id");
    const auto name = o.find("name");
    if (id == o.end() || !id->is_string() || name == o.end() || !name->is_string())
        return std::nullopt;
    StationFile file;
    file.id = fromUtf8(id->get<std::string>());
    file.name = fromUtf8(name->get<std::string>());
    // save and drop build the key from the id, so an entry whose id disagrees with its key could
    // not be updated or removed through them.
    if (file.name.isEmpty() || key != kItemPrefix + file.id)
        return std::nullopt;
    QString folder;
    if (const auto f = o.find("folder"); f != o.end() && f->is_string())
        folder = fromUtf8(f->get<std::string>());
    // A row from elsewhere that names a path outside its folder never reaches the catalogue.
    if (!trustedName(file.name) || !trustedFolder(folder)) {
        qCWarning(lcStation) << "skipped a catalogue row with an unusable name or folder:" << key;
        return std::nullopt;
    }
    file.folder = FolderPath::normalize(folder);
    if (const auto s = o.find("size"); s != o.end() && s->is_number_integer()) {
        // An unsigned number beyond int64 is capped first, as converting it directly could turn it
        // negative. Sizes below 1 become 0.
        const int64_t size = s->is_number_unsigned() && s->get<uint64_t>() > uint64_t(INT64_MAX)
            ? INT64_MAX
            : s->get<int64_t>();
        file.size = size >= 1 ? size : 0;
    }
    if (const auto a = o.find("added_at"); a != o.end() && a->is_number_integer()) {
        const bool big = a->is_number_unsigned() && a->get<uint64_t>() > uint64_t(INT64_MAX);
        const int64_t ms = big ? 0 : a->get<int64_t>();
        // Times outside the range leave addedAt as StationFile starts it.
        if (ms >= -kTimeRange && ms <= kTimeRange)
            file.addedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    return file;
}

namespace {

// The ids the backend's note of files gone with a deleted account lists.
std::set<QString> goneIds(const std::optional<QString>& text)
{
    std::set<QString> ids;
    if (!text)
        return ids;
    // Text that is not a JSON array yields an empty array, and so no ids.
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    const QJsonArray list = document.array();
    for (const QJsonValue& id : list)
        ids.insert(id.toString());
    return ids;
}

} // namespace

// Reads the stores first and changes members only after the last of those awaits, so no
// half-loaded state shows. The settings pointer is copied, which keeps the store alive even if the
// station goes away meanwhile.
QCoro::Task<void> FileStation::load()
{
    QPointer self(this);
    auto settings = m_settings;
    const auto entries = co_await settings->list(kItemPrefix);
    const std::optional<QString> goneText = co_await settings->get(kGoneKey);
    const std::set<std::string> present = co_await CoreBackend::instance().stationPresent();
    std::set<std::string> cloud;
    try {
        cloud = co_await CoreBackend::instance().syncFilesInCloud();
    } catch (...) {
        // Signed out, or the cloud cannot be asked: nothing counts as in the cloud.
    }
    if (!self)
        co_return;
    std::vector<StationFile> files;
    for (const auto& [key, value] : entries)
        if (auto file = decode(key, value))
            files.push_back(std::move(*file));
    m_present.clear();
    for (const auto& id : present)
        m_present.insert(fromUtf8(id));
    ++m_presentChanges;
    m_cloud.clear();
    for (const auto& id : cloud)
        m_cloud.insert(fromUtf8(id));
    m_gone = goneIds(goneText);
    // The sets are filled before this because it emits changed, and listeners may ask at once
    // which contents are here.
    setFiles(std::move(files));
    co_await folders().load();
}

// Renews both content sets and emits changed only if one of them differs. When the cloud cannot be
// asked, its set is taken as empty.
QCoro::Task<void> FileStation::refreshContent()
{
    QPointer self(this);
    // The cloud's answer takes a round trip to the service, so it is asked first; what is on
    // this device is read after it, and again when contents were kept or let go here while that
    // read ran (a few tries; a later refresh settles what they leave).
    std::set<std::string> cloudIds;
    try {
        cloudIds = co_await CoreBackend::instance().syncFilesInCloud();
    } catch (...) {
    }
    if (!self)
        co_return;
    std::set<std::string> presentIds;
    for (int attempt = 0;; ++attempt) {
        const uint64_t changes = m_presentChanges;
        presentIds = co_await CoreBackend::instance().stationPresent();
        if (!self)
            co_return;
        // An unchanged counter means nothing here touched m_present during the read, so the answer
        // can replace it. Otherwise it might bring back an id just removed or lose one just added.
        if (m_presentChanges == changes)
            break;
        // Gives up after the fourth disturbed read and leaves both sets as they were.
        if (attempt == 3)
            co_return;
    }
    std::set<QString> present;
    for (const auto& id : presentIds)
        present.insert(fromUtf8(id));
    std::set<QString> cloud;
    for (const auto& id : cloudIds)
        cloud.insert(fromUtf8(id));
    if (present == m_present && cloud == m_cloud)
        co_return;
    m_present = std::move(present);
    m_cloud = std::move(cloud);
    emit changed();
}

// Merges into the stored entry rather than replacing it, so fields unknown to this code survive a
// change. If the stored text is not a JSON object, it starts from an empty one.
QCoro::Task<void> FileStation::save(StationFile file)
{
    auto settings = m_settings;
    const QString key = kItemPrefix + file.id;
    const auto stored = co_await settings->get(key);
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (stored) {
        try {
            auto parsed = nlohmann::ordered_json::parse(stored->toStdString());
            if (parsed.is_object())
                o = std::move(parsed);
        } catch (const nlohmann::json::exception&) {
        }
    }
    o["id"] = utf8(file.id);
    o["name"] = utf8(file.name);
    o["size"] = file.size;
    o["added_at"] = file.addedAt.toMSecsSinceEpoch();
    o["folder"] = utf8(file.folder);
    co_await settings->set(key, fromUtf8(o.dump()));
}

// The entry goes before the content. If the first step fails, the content is still there, which
// removeFiles relies on when it lists the file again.
QCoro::Task<void> FileStation::drop(QString id)
{
    auto settings = m_settings;
    co_await settings->set(kItemPrefix + id, std::nullopt);
    co_await api::cloud::stationRemove(utf8(id));
}

// Shows the new values at once, then saves them; on failure it restores the former values and
// rethrows. An id that is not in the list is saved without changing what is shown.
QCoro::Task<void> FileStation::replaceFile(StationFile file)
{
    std::optional<StationFile> before;
    std::vector<StationFile> files = m_files;
    for (StationFile& f : files)
        if (f.id == file.id) {
            before = f;
            f = file;
        }
    setFiles(std::move(files));
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await save(file);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The entry is stored as it was: the list shows it so again, unless it changed meanwhile.
    if (self && before) {
        std::vector<StationFile> shown = self->m_files;
        bool restored = false;
        for (StationFile& f : shown)
            if (f == file) {
                f = *before;
                restored = true;
            }
        if (restored)
            self->setFiles(std::move(shown));
    }
    std::rethrow_exception(failure);
}

// Takes the files off the list in one step and then drops them one by one. If the third of five
// fails, the first two stay gone, the other three return, and the error is rethrown.
QCoro::Task<void> FileStation::removeFiles(std::vector<QString> ids)
{
    if (ids.empty())
        co_return;
    const std::set<QString> gone(ids.begin(), ids.end());
    std::vector<StationFile> removed;
    std::set<QString> hadContent;
    // Remembers which files had content here, so a failure can restore exactly those ids to
    // m_present.
    for (const QString& id : ids)
        if (m_present.erase(id))
            hadContent.insert(id);
    ++m_presentChanges;
    std::vector<StationFile> kept;
    for (const StationFile& f : m_files)
        (gone.count(f.id) ? removed : kept).push_back(f);
    setFiles(std::move(kept));
    QPointer self(this);
    for (size_t i = 0; i < ids.size(); ++i) {
        std::exception_ptr failure;
        try {
            co_await drop(ids[i]);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure)
            continue;
        // A file whose entry could not be dropped is still stored, with its content (dropped
        // after the entry), and so is every one after it: the list shows them again.
        std::vector<StationFile> shown = m_files;
        // Starts from the current list, not the earlier copy, so changes made while waiting are
        // kept; byId skips a file that is already back.
        for (size_t j = i; j < ids.size(); ++j)
            for (const StationFile& f : removed)
                if (f.id == ids[j] && !byId(f.id)) {
                    shown.push_back(f);
                    if (hadContent.count(f.id))
                        m_present.insert(f.id);
                }
        ++m_presentChanges;
        setFiles(std::move(shown));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<StationAddReport> FileStation::addPaths(QStringList paths, QString folder, bool replace)
{
    co_return co_await take(std::move(paths), std::move(folder), replace, false);
}

QCoro::Task<StationAddReport> FileStation::adopt(QString path, QString folder, bool replace)
{
    QStringList paths;
    paths.append(std::move(path));
    co_return co_await take(std::move(paths), std::move(folder), replace, true);
}

// Handles the paths one after another. A path the backend refuses adds its message to the report
// and the rest go on, whereas a failure to place an added item ends the loop and is rethrown.
QCoro::Task<StationAddReport> FileStation::take(
    QStringList paths, QString folder, bool replace, bool adopting)
{
    QPointer self(this);
    // Counts running additions, since calls can overlap. It is lowered before the rethrow below,
    // so a failure does not leave it raised.
    ++m_adding;
    emit changed();
    StationAddReport report;
    std::exception_ptr failure;
    for (const QString& path : paths) {
        std::optional<protocol::StationAdded> added;
        std::optional<QString> error;
        try {
            // One await per branch: an await inside ?: is not reliable with every compiler.
            if (adopting)
                added = co_await CoreBackend::instance().stationAdopt(utf8(path));
            else
                added = co_await CoreBackend::instance().stationAdd(utf8(path));
        } catch (...) {
            error = failureText(std::current_exception());
        }
        if (!self)
            co_return report;
        if (error) {
            report.errors.append(*error);
            continue;
        }
        try {
            // Read before added is moved into place, because its fields must not be relied on
            // afterwards.
            const uint32_t skipped = added->skipped;
            report.items.push_back(co_await place(std::move(*added), folder, replace));
            report.skipped += skipped;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return report;
        if (failure)
            break;
    }
    --m_adding;
    emit changed();
    if (failure)
        std::rethrow_exception(failure);
    co_return report;
}

// Enters what the backend added into the catalogue. It settles names and the files to replace,
// shows the result, saves the new entries and only then drops the replaced ones, so a failed save
// costs no old file.
QCoro::Task<StationItem> FileStation::place(
    protocol::StationAdded added, QString folder, bool replace)
{
    QPointer self(this);
    // Taken once, so the files of one folder share the same time.
    const QDateTime time = now ? now() : QDateTime::currentDateTimeUtc();
    std::vector<StationFile> placed;
    std::vector<StationFile> replaced;
    const auto put
        = [&](const QString& into, const QString& name, const protocol::StationAddedFile& file) {
              // An existing file of that name is noted for replacement once, even if two added
              // files map to the same name.
              if (const StationFile* old = fileNamed(into, name))
                  if (std::none_of(replaced.begin(), replaced.end(),
                          [&](const StationFile& r) { return r.id == old->id; }))
                      replaced.push_back(*old);
              placed.push_back({fromUtf8(file.id), name, into, file.size, time});
          };
    const QString name = keepable(fromUtf8(added.name));
    StationItem item;
    if (added.isFolder) {
        // With replace, files merge into a folder of the same name, and those it holds under other
        // names stay. Otherwise the added folder gets a free name.
        const auto existing = replace ? folderNamed(folder, name) : std::nullopt;
        const QString target
            = existing ? *existing : FolderPath::join(folder, freeName(folder, name));
        QStringList marks {target};
        for (const std::string& sub : added.folders)
            marks.append(target + QLatin1Char('/') + keepable(fromUtf8(sub)));
        // Marks the target and its subfolders before any file is listed, so folders that hold no
        // file are recorded too.
        co_await folders().markAll(marks);
        if (!self)
            co_return StationItem::ofFolder(target);
        for (const auto& file : added.files) {
            const QString relative = keepable(fromUtf8(file.folder));
            put(relative.isEmpty() ? target : target + QLatin1Char('/') + relative,
                keepable(fromUtf8(file.name)), file);
        }
        item = StationItem::ofFolder(target);
    } else {
        if (added.files.empty())
            throw bindings::BackendError("the station added no file");
        // Replacing applies to a file only. If a folder has the name, the new file is numbered
        // instead.
        const bool free = !replace || folderNamed(folder, name).has_value();
        put(folder, free ? freeName(folder, name) : name, added.files.front());
        item = StationItem::ofFile(placed.back());
    }
    for (const StationFile& f : placed)
        m_present.insert(f.id);
    // Keeps which replaced files had content here, for the same restoring as in removeFiles.
    std::set<QString> replacedPresent;
    for (const StationFile& f : replaced)
        if (m_present.erase(f.id))
            replacedPresent.insert(f.id);
    ++m_presentChanges;
    std::vector<StationFile> files;
    for (const StationFile& f : m_files)
        if (std::none_of(replaced.begin(), replaced.end(),
                [&](const StationFile& r) { return r.id == f.id; }))
            files.push_back(f);
    files.insert(files.end(), placed.begin(), placed.end());
    setFiles(std::move(files));
    for (size_t i = 0; i < placed.size(); ++i) {
        std::exception_ptr failure;
        try {
            co_await save(placed[i]);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return item;
        if (!failure)
            continue;
        // What was not stored is not listed; the files it was to replace stay.
        std::set<QString> unsaved;
        // Entries before i are already saved and stay listed; this one and those after it are
        // taken off again.
        for (size_t j = i; j < placed.size(); ++j)
            unsaved.insert(placed[j].id);
        std::vector<StationFile> shown;
        for (const StationFile& f : m_files)
            if (!unsaved.count(f.id))
                shown.push_back(f);
        // Replaced files return even when some new ones were saved, because none has been dropped
        // yet.
        for (const StationFile& f : replaced)
            if (!byId(f.id)) {
                shown.push_back(f);
                if (replacedPresent.count(f.id))
                    m_present.insert(f.id);
            }
        for (const QString& id : unsaved)
            m_present.erase(id);
        ++m_presentChanges;
        setFiles(std::move(shown));
        std::rethrow_exception(failure);
    }
    for (const StationFile& f : replaced) {
        co_await drop(f.id);
        if (!self)
            co_return item;
    }
    co_return item;
}

// Does nothing for an unknown id or the folder the file is already in. If the name is taken at the
// target, the file is numbered: "a.txt" arrives as "a (1).txt".
QCoro::Task<void> FileStation::move(QString id, QString folder)
{
    const StationFile* file = byId(id);
    if (!file || file->folder == folder)
        co_return;
    co_await replaceFile(file->copyWith(folder, freeName(folder, file->name)));
}

// An unknown id, a blank name or an unchanged one ends quietly without writing. Surrounding spaces
// are cut first, so adding only those counts as unchanged.
QCoro::Task<void> FileStation::rename(QString id, QString name)
{
    const QString trimmed = name.trimmed();
    const StationFile* file = byId(id);
    if (!file || trimmed.isEmpty() || trimmed == file->name)
        co_return;
    co_await replaceFile(file->copyWith(std::nullopt, trimmed));
}

// Folders are removed through the tree one at a time, in the order given; single files are
// collected and removed together at the end, so they share one update of the list.
QCoro::Task<void> FileStation::remove(std::vector<StationItem> items)
{
    QPointer self(this);
    std::vector<QString> ids;
    for (const StationItem& item : items) {
        if (item.folder) {
            co_await folders().remove(*item.folder);
            if (!self)
                co_return;
        } else if (item.file) {
            ids.push_back(item.file->id);
        }
    }
    co_await removeFiles(std::move(ids));
}

// Lets go of the contents on this device but keeps the entries, so the files stay listed. Ids
// without content here and repeated ids are left out, and nothing is emitted if none remain.
QCoro::Task<void> FileStation::evict(QStringList ids)
{
    QStringList kept;
    for (const QString& id : ids)
        if (hasContent(id) && !kept.contains(id))
            kept.append(id);
    if (kept.isEmpty())
        co_return;
    QPointer self(this);
    for (const QString& id : kept)
        co_await api::cloud::stationRemove(utf8(id));
    if (!self)
        co_return;
    for (const QString& id : kept)
        m_present.erase(id);
    // Tells a refreshContent that is waiting for its read to read again, as its answer may still
    // include these ids.
    ++m_presentChanges;
    emit changed();
}

// Builds the descriptions of all items before the first await, so changes to the catalogue during
// the saving do not alter what is written. The result holds one returned text per item, in order.
QCoro::Task<QStringList> FileStation::saveInto(std::vector<StationItem> items, QString localFolder)
{
    std::vector<protocol::StationTree> trees;
    for (const StationItem& item : items)
        trees.push_back(treeOf(item));
    QStringList written;
    for (auto& tree : trees)
        written.append(
            fromUtf8(co_await api::cloud::stationSaveTree(std::move(tree), utf8(localFolder))));
    co_return written;
}

QCoro::Task<void> FileStation::saveFile(StationFile file, QString localPath)
{
    co_await api::cloud::stationSaveFile(utf8(file.id), utf8(localPath));
}

QCoro::Task<QByteArray> FileStation::readFile(StationFile file, uint64_t limit)
{
    // The backend takes a signed limit, so a larger one is capped and cannot turn negative.
    const int64_t capped = limit > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit);
    const wire::Bytes bytes = co_await CoreBackend::instance().stationRead(utf8(file.id), capped);
    // This constructor copies the bytes, so the result outlives the local buffer.
    co_return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Carries the files of a moved folder along, at any depth: from "a" to "b", a file in "a/c" ends
// in "b/c". The list changes in one step, then the entries are saved one by one.
QCoro::Task<void> FileStation::rebaseItems(QString from, QString to)
{
    std::vector<StationFile> moved;
    for (const StationFile& f : m_files)
        if (FolderPath::isWithin(f.folder, from))
            moved.push_back(f.copyWith(FolderPath::rebase(f.folder, from, to)));
    if (moved.empty())
        co_return;
    std::vector<StationFile> files = m_files;
    for (StationFile& f : files)
        for (const StationFile& m : moved)
            if (m.id == f.id)
                f = m;
    setFiles(std::move(files));
    QPointer self(this);
    for (const StationFile& f : moved) {
        co_await save(f);
        if (!self)
            co_return;
    }
}

QCoro::Task<void> FileStation::removeItemsWithin(QString folder)
{
    // The ids are collected first because removeFiles replaces m_files, which would break a loop
    // still running over it.
    std::vector<QString> ids;
    for (const StationFile& f : m_files)
        if (FolderPath::isWithin(f.folder, folder))
            ids.push_back(f.id);
    co_await removeFiles(std::move(ids));
}

} // namespace tarnwick
