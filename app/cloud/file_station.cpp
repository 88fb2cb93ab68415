#include "file_station.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace tarnwick {

FileStation::FileStation(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

QCoro::Task<void> FileStation::load()
{
    QPointer self(this);
    auto settings = m_settings;
    const auto entries = co_await settings->list(kItemPrefix);
    if (!self)
        co_return;
    std::vector<StationFile> files;
    for (const auto& [key, value] : entries) {
        const auto doc = QJsonDocument::fromJson(value.toUtf8());
        if (!doc.isObject())
            continue;
        const QJsonObject o = doc.object();
        const auto id = o.value(QStringLiteral("id"));
        const auto name = o.value(QStringLiteral("name"));
        if (!id.isString() || key != kItemPrefix + id.toString() || !name.isString()
            || name.toString().isEmpty())
            continue;
        const auto folder = o.value(QStringLiteral("folder"));
        files.push_back(
            {id.toString(), name.toString(), folder.isString() ? folder.toString() : QString()});
    }
    std::sort(files.begin(), files.end(), [](const StationFile& a, const StationFile& b) {
        const QString an = a.name.toLower();
        const QString bn = b.name.toLower();
        return an != bn ? an < bn : a.id < b.id;
    });
    m_files = std::move(files);
    emit changed();
}

} // namespace tarnwick
