/*
 * Lets the files side work with the station through plain strings, turning them into folders and
 * items and asking the user where needed. The station is held weakly: each operation tests it
 * first, and those that ask questions test it again after every wait. pick and ensureContent
 * belong together: pick remembers each chosen item under its key, and ensureContent accepts only
 * keys found there, so it has to follow a pick on the same port. A cancelled question comes back
 * as an empty optional.
 */
#include "cloud/station_port.h"

#include "app_api.h"
#include "bindings/errors.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "cloud/move_dialog.h"
#include "cloud/station_actions.h"
#include "cloud/station_picker.h"
#include "l10n/localization.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/dialogs.h"
#include "widgets/route_result.h"

#include <QDialog>

namespace tarnwick {

namespace api = bindings::api;

namespace {

// Fire and forget: a discard that fails leaves a stray file, nothing the user can act on.
QCoro::Task<void> discardQuietly(std::string path)
{
    // The caller drops the task, so an exception leaving this coroutine would reach nobody. The
    // path is taken by value because the coroutine goes on after discard has returned.
    try {
        co_await api::cloud::stationDiscard(std::move(path));
    } catch (...) {
    }
}

} // namespace

StationPort::StationPort(FileStation& station, EnsureContent ensure)
    : m_station(&station)
    , m_ensure(std::move(ensure))
{
}

QCoro::Task<std::string> StationPort::incoming()
{
    // Thrown inside a coroutine, so the caller meets the error when it awaits the task, not at the
    // call.
    if (!m_station)
        throw bindings::StateError(
            tx(u"The file station is not available", u"文件站暂不可用").toStdString());
    co_return co_await api::cloud::stationIncoming();
}

void StationPort::discard(std::string path)
{
    if (!path.empty())
        discardQuietly(std::move(path));
}

QCoro::Task<std::vector<std::string>> StationPort::adopt(
    std::string localPath, std::string folder, bool replace)
{
    QPointer<FileStation> station = m_station;
    // Unlike incoming, a missing station is reported as an entry in the returned list, the same
    // way as the station's own errors.
    if (!station)
        co_return std::vector<std::string> {
            tx(u"The file station is not available", u"文件站暂不可用").toStdString()};
    const StationAddReport report = co_await station->adopt(QString::fromStdString(localPath),
        FolderPath::normalize(QString::fromStdString(folder)), replace);
    std::vector<std::string> errors;
    for (const QString& e : report.errors)
        errors.push_back(e.toStdString());
    co_return errors;
}

// For "a/b" this gives "File station / a / b", with the first part in the interface language.
QString StationPort::folderLabel(const std::string& folder) const
{
    QString label = tx(u"File station", u"文件站");
    for (const QString& part : FolderPath::segments(QString::fromStdString(folder)))
        label += QStringLiteral(" / ") + part;
    return label;
}

QCoro::Task<std::optional<FileStationPort::SaveTarget>> StationPort::chooseSaveTarget(
    QWidget* context, std::vector<std::string> names)
{
    QPointer<FileStation> station = m_station;
    QPointer<QWidget> place(context);
    if (!station || !place || names.empty())
        co_return std::nullopt;
    // Stays empty, meaning the top of the station, when there are no folders to choose between;
    // the first question is then skipped.
    QString folder;
    if (!station->folders().folders().isEmpty()) {
        MoveDialogOptions options;
        options.name = names.size() == 1 ? QString::fromStdString(names.front()) : QString();
        options.icon = AppIcons::cloud;
        options.title = tx(u"Which folder in the file station?", u"保存到文件站的哪个文件夹");
        options.confirmLabel = tx(u"Save here", u"保存到这里");
        const auto picked = co_await showMoveDialog(place, station->folders(), options);
        if (!picked || !station || !place)
            co_return std::nullopt;
        folder = *picked;
    }
    QStringList list;
    for (const auto& n : names)
        list << QString::fromStdString(n);
    // `!replace` tests whether the question was answered, not what the answer was: a "no" passes
    // on as false, while a dismissal ends the save.
    const auto replace = co_await askStationConflict(place, station, list, folder);
    if (!replace || !station || !place)
        co_return std::nullopt;
    co_return SaveTarget {folder.toStdString(), *replace};
}

QCoro::Task<std::optional<FileStationPort::Picked>> StationPort::pick(
    QWidget* context, std::string remoteFolder)
{
    QPointer<FileStation> station = m_station;
    if (!station || !context)
        co_return std::nullopt;
    const auto items
        = co_await showStationPicker(context, QString::fromStdString(remoteFolder), *station);
    if (!items || items->empty() || !station)
        co_return std::nullopt;
    Picked picked;
    for (const StationItem& item : *items) {
        const std::string key = item.key().toStdString();
        // A later pick of the same item overwrites the stored one, so ensureContent works with the
        // newest. Entries of earlier picks stay valid keys.
        m_picked.insert_or_assign(key, item);
        auto tree = station->treeOf(item);
        const auto same = std::find_if(
            picked.begin(), picked.end(), [&](const auto& p) { return p.first == key; });
        if (same != picked.end())
            same->second = std::move(tree);
        else
            picked.emplace_back(key, std::move(tree));
    }
    co_return picked;
}

// All or nothing: one unknown key fails the whole call before anything is downloaded or shown.
QCoro::Task<bool> StationPort::ensureContent(QWidget* context, std::vector<std::string> keys)
{
    QPointer<FileStation> station = m_station;
    QPointer<QWidget> place(context);
    if (!station)
        co_return false;
    std::vector<StationItem> items;
    for (const auto& key : keys) {
        const auto it = m_picked.find(key);
        if (it == m_picked.end())
            co_return false; // Not a pick of this port: nothing is known to be here.
        items.push_back(it->second);
    }
    if (m_ensure) {
        // Copied into the coroutine, so the function and its captures stay alive during the wait
        // even if the port does not.
        auto ensure = m_ensure;
        const bool ready = co_await ensure(context, std::move(items));
        co_return ready;
    }
    // Without a download step nothing is fetched: the absent files are named in a message and the
    // answer is false.
    const auto absent = station->absentIn(items);
    if (absent.empty())
        co_return true;
    QStringList names;
    for (const StationFile& f : absent)
        names << f.name;
    if (place)
        co_await showMessageDialog(place, tx(u"Contents not on this device", u"内容不在本机"),
            tx(u"The contents of these are not on this device: ", u"这些项的内容不在本机:")
                + names.join(tx(u", ", u"、")));
    co_return false;
}

} // namespace tarnwick
