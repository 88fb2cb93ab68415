/*
 * Supplies the fallback for a missing file station: a port whose transfers into the station fail
 * with a worded error, and base-class pickers that answer as if the user had cancelled.
 */
#include "file_station_port.h"

#include "bindings/errors.h"
#include "l10n/localization.h"

namespace tarnwick {

namespace {

class NullStationPort final : public FileStationPort {
public:
    bool available() const override { return false; }
    QCoro::Task<std::string> incoming() override
    {
        throw bindings::StateError(unavailable());
        // Not reached, but co_return makes this function a coroutine, so the error is kept in the
        // task and surfaces at the caller's co_await instead of at the call.
        co_return {};
    }
    void discard(std::string) override { }
    QCoro::Task<std::vector<std::string>> adopt(std::string, std::string, bool) override
    {
        throw bindings::StateError(unavailable());
        co_return {};
    }
    QString folderLabel(const std::string& folder) const override
    {
        QString label = tx(u"File station", u"文件站");
        // Empty segments are skipped: "a//b" gives "File station / a / b", and an empty folder
        // gives the bare label.
        for (const auto& part : QString::fromStdString(folder).split(u'/', Qt::SkipEmptyParts))
            label += QStringLiteral(" / ") + part;
        return label;
    }

private:
    static std::string unavailable()
    {
        return tx(u"The file station is not available", u"文件站暂不可用").toStdString();
    }
};

} // namespace

QCoro::Task<std::optional<FileStationPort::SaveTarget>> FileStationPort::chooseSaveTarget(
    QWidget*, std::vector<std::string>)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<FileStationPort::Picked>> FileStationPort::pick(QWidget*, std::string)
{
    co_return std::nullopt;
}

QCoro::Task<bool> FileStationPort::ensureContent(QWidget*, std::vector<std::string>)
{
    co_return false;
}

std::shared_ptr<FileStationPort> nullStationPort()
{
    return std::make_shared<NullStationPort>();
}

} // namespace tarnwick
