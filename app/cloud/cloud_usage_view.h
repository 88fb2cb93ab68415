// The usage bar of the cloud space and its "Storage details" dialog. Both show the record and
// the fill they are given; a newer record shows when the owner hands it over again.
#pragma once

#include "cloud/cloud_usage.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace tarnwick {

// 4 px high, as wide as its parent gives: the field colour, the reserved share (used plus
// uploading) at 40 % when it passes the used share, the used share in the fill's bar colour.
class CloudUsageBar final : public QWidget {
    Q_OBJECT
public:
    CloudUsageBar(protocol::CloudUsage usage, CloudFill fill, QWidget* parent = nullptr);

    void setUsage(protocol::CloudUsage usage, CloudFill fill);
    [[nodiscard]] const protocol::CloudUsage& usage() const { return m_usage; }
    [[nodiscard]] CloudFill fill() const { return m_fill; }
    // Used, and used plus uploading, over the total, each clamped to 0..1 (0 without a total).
    [[nodiscard]] double usedShare() const;
    [[nodiscard]] double reservedShare() const;
    [[nodiscard]] bool showsReserved() const { return usedShare() < reservedShare(); }

    [[nodiscard]] QSize sizeHint() const override { return {120, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    protocol::CloudUsage m_usage;
    CloudFill m_fill;
};

// The dialog's content ("cloud.usage"), for the dialog and for renders.
[[nodiscard]] QWidget* cloudUsageDetails(const protocol::CloudUsage& usage, CloudFill fill);

// Opens "Storage details" over the window of `context`; completes when it closes.
QCoro::Task<void> showCloudUsageDialog(
    QWidget* context, CloudFill fill, protocol::CloudUsage usage);

} // namespace tarnwick
