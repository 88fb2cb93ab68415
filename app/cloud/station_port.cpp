#include "cloud/station_port.h"

#include "app_api.h"
#include "bindings/errors.h"
#include "cloud/folder_path.h"
#include "cloud/folder_tree.h"
#include "cloud/move_dialog.h"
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
    try {
        co_await api::cloud::stationDiscard(std::move(path));
    } catch (...) {
    }
}

QString namesLine(const QStringList& names)
{
    const QString sep = tx(u", ", u"、");
    if (names.size() <= 5)
        return names.join(sep);
    return names.mid(0, 5).join(sep) + tx(u" and more", u" 等");
}

} // namespace

QCoro::Task<std::optional<bool>> askSaveClash(
    QWidget* context, FileStation& station, QStringList names, QString folder)
{
    const QStringList clashes = station.conflicts(names, folder);
    if (clashes.isEmpty())
        co_return false;
    if (!context)
        co_return std::nullopt;
    const QString title = clashes.size() == 1
        ? tx(u"\"", u"这里已经有“") + clashes.front() + tx(u"\" is already here", u"”了")
        : tx(u"", u"有 ") + QString::number(clashes.size())
            + tx(u" items have the same name as ones here", u" 项和这里的同名");
    QString message;
    if (clashes.size() > 1)
        message = namesLine(clashes) + QLatin1Char('\n');
    message += tx(u"Replacing swaps out the existing copy; a folder with the same name is merged "
                  u"into. Keeping both adds a number to the new one's name.",
        u"替换会覆盖原来的那一份,同名的文件夹会合并。选择两个都保留时,"
        u"新添加的名称后面会加上序号。");
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("station.conflict.cancel"));
    auto* keep = new AppButton(AppButton::Kind::text, tx(u"Keep both", u"两个都保留"));
    keep->setObjectName(QStringLiteral("station.conflict.keep"));
    auto* replace = new AppButton(AppButton::Kind::filled, tx(u"Replace", u"替换"));
    replace->setObjectName(QStringLiteral("station.conflict.replace"));
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::help, AppTone::accent, title,
        AppAlert::bodyText(message), {cancel, keep, replace}, 440);
    constexpr int kKeep = QDialog::Accepted + 1;
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(keep, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(kKeep);
    });
    QObject::connect(replace, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->setInitialFocus(replace);
    alert->open();
    const int code = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    if (code == QDialog::Accepted)
        co_return true;
    if (code == kKeep)
        co_return false;
    co_return std::nullopt;
}

StationPort::StationPort(FileStation& station, EnsureContent ensure)
    : m_station(&station)
    , m_ensure(std::move(ensure))
{
}

QCoro::Task<std::string> StationPort::incoming()
{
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
    const auto replace = co_await askSaveClash(place, *station, list, folder);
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
        auto ensure = m_ensure;
        const bool ready = co_await ensure(context, std::move(items));
        co_return ready;
    }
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
