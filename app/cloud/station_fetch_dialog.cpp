/*
 * Downloads a list of station files one after another and answers whether all of them arrived.
 * showStationFetchDialog builds one FetchState and shares it between the body, which draws it, the
 * runFetch coroutine, which advances it, and the Cancel button, which sets its cancelled flag.
 * runFetch closes the dialog with Accepted or Rejected, except after a failure, when it stays open
 * until the button is clicked again. Dialog, cloud and button are held through QPointer, because
 * they can be destroyed while a coroutine is suspended, and are tested after each wait.
 */
#include "cloud/station_fetch_dialog.h"

#include "bindings/errors.h"
#include "cloud/station_cloud.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/into_view.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tarnwick {

namespace {

// Shared by pointer, so it outlives whichever of the dialog, the body and the coroutine goes
// first.
struct FetchState {
    std::vector<StationFile> files;
    int64_t total = 0;
    // Index of the file being fetched. runFetch sets it before each download; the body and the
    // Cancel button read it to find the current file, and both check it against the size of files,
    // which covers an empty list.
    size_t position = 0;
    // Sum of the sizes of the files already complete. Bytes of the running download are not in it;
    // redraw adds them from the cloud's progress.
    int64_t finished = 0;
    // Not empty once a download has failed, and that also turns the next button click from
    // cancelling into closing.
    QString error;
    bool cancelled = false;
    // This dialog's interest in the running download; it leaves when the dialog closes.
    std::shared_ptr<StationCloud::FetchWaiter> waiter;
};

class FetchBody final : public QWidget {
public:
    FetchBody(std::shared_ptr<FetchState> state, QPointer<StationCloud> cloud)
        : m_state(std::move(state))
        , m_cloud(std::move(cloud))
    {
        setObjectName(QStringLiteral("station.fetch"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        m_name = plainLabel({}, kitFont(13, 500), &AppPalette::text, this);
        m_name->setObjectName(QStringLiteral("station.fetch.name"));
        // With an ignored horizontal policy the name's length does not widen the dialog; the label
        // takes the width the layout gives it and redraw elides the text to that.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(m_name);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("station.fetch.bar"));
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(4);
        m_bar->setAccessibleName(tx(u"Download progress", u"下载进度"));
        column->addWidget(m_bar);
        m_bytes = plainLabel({}, kitMonoFont(12), &AppPalette::textSecondary, this);
        m_bytes->setObjectName(QStringLiteral("station.fetch.bytes"));
        column->addWidget(m_bytes);
        m_error = plainLabel({}, kitFont(12), &AppPalette::dangerText, this);
        m_error->setObjectName(QStringLiteral("station.fetch.error"));
        m_error->setWordWrap(true);
        m_error->hide();
        column->addWidget(m_error);
        redraw();
    }

    // Draws everything from the shared state, so it can be called at any time and repeatedly: by
    // runFetch, on the cloud's changed signal and on a resize, which changes how much of the name
    // fits.
    void redraw()
    {
        const FetchState& s = *m_state;
        const StationFile* current = s.position < s.files.size() ? &s.files[s.position] : nullptr;
        const QString name = current ? current->name : QString();
        m_name->setText(
            m_name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(40, m_name->width())));
        m_name->setToolTip(name);
        int64_t running = 0;
        if (current && m_cloud)
            if (const auto p = m_cloud->fetchOf(current->id))
                running = p->done;
        // The clamp keeps the sum within the announced total, should the reported progress and the
        // listed sizes disagree. With 4 MB finished, 3 MB running and a total of 6 MB it shows 6
        // MB, not 7.
        const int64_t done = std::clamp<int64_t>(s.finished + running, 0, s.total);
        if (s.total <= 0) {
            // A range of 0 to 0 makes QProgressBar a busy indicator, and it avoids dividing by a
            // zero total when the files are all empty.
            m_bar->setRange(0, 0);
        } else {
            // Scaled to thousandths because QProgressBar takes int values, which byte counts can
            // overflow. 1,500,000 of 6,000,000 bytes gives 250.
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(double(done) / double(s.total) * 1000));
        }
        m_bytes->setText(formatBytes(done) + QStringLiteral(" / ") + formatBytes(s.total));
        showErrorLine(m_error, s.error);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        redraw();
    }

private:
    std::shared_ptr<FetchState> m_state;
    QPointer<StationCloud> m_cloud;
    QLabel* m_name;
    QProgressBar* m_bar;
    QLabel* m_bytes;
    QLabel* m_error;
};

// The two-argument form of arg() replaces both places in one pass, so a file name that itself
// contains %2 is left as it is.
QString fetchFailureText(const QString& name, const QString& message)
{
    return tx(u"Could not download “%1” from the cloud: %2", u"从云端下载“%1”失败:%2")
        .arg(name, message);
}

// The download loop; closes the dialog with its answer unless the dialog has gone.
QCoro::Task<void> runFetch(QPointer<AppDialog> dialog, QPointer<StationCloud> cloud,
    std::shared_ptr<FetchState> state, QPointer<AppButton> button, FetchBody* bodyPtr)
{
    QPointer<QWidget> body(bodyPtr);
    const auto redraw = [&] {
        if (body)
            static_cast<FetchBody*>(body.data())->redraw();
    };
    for (size_t p = 0; p < state->files.size(); ++p) {
        // The dialog may have closed during the previous file's wait, and then there is nobody
        // left to answer.
        if (!dialog)
            co_return;
        if (state->cancelled) {
            dialog->done(QDialog::Rejected);
            co_return;
        }
        state->position = p;
        redraw();
        const StationFile file = state->files[p];
        if (!cloud) {
            dialog->done(QDialog::Rejected);
            co_return;
        }
        std::optional<QString> failure;
        bool cancelledDownload = false;
        try {
            state->waiter = std::make_shared<StationCloud::FetchWaiter>(*cloud, file.id);
            // The local copy keeps this waiter alive through the wait, while state->waiter lets
            // showStationFetchDialog withdraw it when the dialog closes.
            const auto waiter = state->waiter;
            co_await waiter->wait();
        } catch (const StationFetchFailure& f) {
            cancelledDownload = f.cancelled();
            failure = fetchFailureText(file.name, f.message());
        } catch (const std::exception& e) {
            // Not a download failure (the station could not re-read what is local, say):
            // shown like one, so the dialog never stays open and silent.
            failure = QString::fromStdString(bindings::describeError(e));
        }
        if (!dialog)
            co_return;
        if (failure) {
            // A click on Cancel wins over whatever error the download ended with: the dialog
            // closes instead of showing a failure the user no longer waits for.
            if (cancelledDownload || state->cancelled) {
                dialog->done(QDialog::Rejected);
                co_return;
            }
            // The first failure ends the loop, so later files are not tried. The dialog stays open
            // with the text until the button, now reading Close, is clicked.
            state->error = *failure;
            if (button)
                button->setText(tx(u"Close", u"关闭"));
            redraw();
            co_return;
        }
        state->finished += file.size;
    }
    // Cancel can be clicked while the last download is already completing, so the flag is tested
    // once more before the answer is Accepted.
    if (dialog)
        dialog->done(state->cancelled ? QDialog::Rejected : QDialog::Accepted);
}

} // namespace

QCoro::Task<bool> showStationFetchDialog(
    QWidget* place, StationCloud* cloudPtr, std::vector<StationFile> files)
{
    QPointer<StationCloud> cloud(cloudPtr);
    auto state = std::make_shared<FetchState>();
    state->files = std::move(files);
    for (const StationFile& f : state->files)
        state->total += f.size;

    auto* body = new FetchBody(state, cloud);
    auto* button = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    button->setObjectName(QStringLiteral("station.fetch.cancel"));
    AppDialog::Options frame;
    frame.actions = {button};
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(place,
        txPlural(qint64(state->files.size()), u"Getting %1 file from the cloud",
            u"Getting %1 files from the cloud", u"正在从云端下载 %1 个文件")
            .arg(state->files.size()),
        body, frame);
    dialog->setObjectName(QStringLiteral("station.fetch.dialog"));
    dialog->setBarrierDismissible(false);
    QPointer<AppButton> buttonGuard(button);
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, cloud, state] {
        if (!dialog)
            return;
        if (!state->error.isEmpty()) {
            dialog->done(QDialog::Rejected);
            return;
        }
        // Does not close the dialog itself: the flag is set first, then the download is cancelled,
        // and runFetch closes the dialog when its wait returns or before it starts the next file.
        state->cancelled = true;
        if (cloud && state->position < state->files.size())
            cloud->cancelFetch(state->files[state->position].id);
    });
    if (cloud)
        QObject::connect(cloud, &StationCloud::changed, body, [body] { body->redraw(); });
    dialog->setInitialFocus(button);
    dialog->open();
    // Starts right after the dialog is first drawn.
    QCoro::Task<void> run = runFetch(dialog, cloud, state, buttonGuard, body);
    const int result = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    // Closed: a download still running goes on only while someone else waits for it.
    if (state->waiter)
        state->waiter->leave();
    co_return result == QDialog::Accepted;
}

} // namespace tarnwick
