// One station file shown inside the application: text as selectable monospace text, images as
// a picture that fits and can be zoomed and panned, with previous and next over a list of
// images. Content only in the cloud is downloaded first; files over their size limit are not
// read. The shell shows it in its preview tabs; the station page in a dialog.
#pragma once

#include "cloud/file_station.h"
#include "cloud/station_cloud.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedLayout;

namespace tarnwick {

class AppIconButton;
class AppState;
class StationCloud;

// The files directly in `folder` whose names are images, in catalogue order.
[[nodiscard]] std::vector<StationFile> stationImagesIn(
    const FileStation& station, const QString& folder);

class StationPreviewView final : public QWidget {
    Q_OBJECT
public:
    // `onClose` may be empty: then the view has no Close button.
    StationPreviewView(AppState* app, std::vector<StationFile> images, StationFile file,
        std::function<void(StationFile)> onGo, std::function<void()> onClose = {},
        QWidget* parent = nullptr);
    // Over a station and its cloud link directly; without `app` "Save as…" does nothing.
    StationPreviewView(FileStation* station, StationCloud* cloud, AppState* app,
        std::vector<StationFile> images, StationFile file, std::function<void(StationFile)> onGo,
        std::function<void()> onClose = {}, QWidget* parent = nullptr);
    ~StationPreviewView() override;

    // Shows `file` with `images` as the list; another id starts a new load.
    void setFile(StationFile file, std::vector<StationFile> images);
    [[nodiscard]] const StationFile& file() const { return m_file; }

    enum class Shown { loading, image, text, binary, error };
    [[nodiscard]] Shown shown() const { return m_shown; }
    [[nodiscard]] QString errorText() const { return m_error; }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] int index() const;
    [[nodiscard]] int total() const { return std::max<int>(1, int(m_images.size())); }
    // Asks for the image at `position`; out of range or the current one does nothing.
    void go(int position);

signals:
    // After each result is shown (for tests and renders).
    void resultShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void stopFetching();
    void redraw();
    void showResult();
    void openAnyway();
    void save();

    QPointer<AppState> m_app;
    QPointer<FileStation> m_station;
    QPointer<StationCloud> m_cloud;
    std::vector<StationFile> m_images;
    StationFile m_file;
    std::function<void(StationFile)> m_onGo;
    std::function<void()> m_onClose;

    Shown m_shown = Shown::loading;
    QByteArray m_bytes; // image or binary
    QString m_text;
    QString m_error;
    std::optional<QString> m_fetching; // the id whose download this view waits on
    std::shared_ptr<StationCloud::FetchWaiter> m_waiter;
    int m_loads = 0;
    bool m_started = false;

    QLabel* m_name;
    QLabel* m_size;
    QLabel* m_counter;
    AppIconButton* m_previous;
    AppIconButton* m_next;
    QWidget* m_content; // the area under the header
    QWidget* m_current = nullptr; // child of m_content
};

// Opens the preview dialog over the window of `place` with `images` and the file at `start`;
// completes when it closes.
QCoro::Task<void> showStationPreview(
    QWidget* place, AppState* app, std::vector<StationFile> images, int start);

} // namespace tarnwick
