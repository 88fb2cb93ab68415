/*
 * Shows one station file at a time as image, text or a message, and pages through a list of
 * images. load does the work in a coroutine: it checks the size, downloads missing content, reads
 * the bytes and sets m_shown, from which showResult builds the body. Loads are numbered by
 * m_loads, and the outcome of an outdated one is dropped. Paging does not change the view
 * directly: go reports the wanted file to the owner, who answers with setFile. PreviewDialog is
 * such an owner and wraps the view in a modal window.
 */
#include "cloud/station_preview_view.h"

#include "bindings/errors.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_icons.h"
#include "cloud/station_preview_content.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/dialog_surface.h"
#include "widgets/elided_label.h"
#include "widgets/empty_state.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/progress_ring.h"
#include "widgets/route_result.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr double kMaxZoom = 8.0;

// A picture scaled to fit, zoomed with the wheel up to 8 times and panned by dragging.
class ZoomImage final : public QWidget {
public:
    explicit ZoomImage(QImage image, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_image(std::move(image))
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    // Example: a 2000 x 1000 image in a 1000 x 800 widget has a fit scale of 0.5. At zoom 2 it is
    // drawn at 2000 x 1000 with its corner at (-500, -100), plus the pan, so zooming keeps the
    // middle in place while nothing is panned.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double s = fitScale() * m_zoom;
        const QSizeF size(m_image.width() * s, m_image.height() * s);
        const QPointF topLeft(
            (width() - size.width()) / 2 + m_pan.x(), (height() - size.height()) / 2 + m_pan.y());
        p.drawImage(QRectF(topLeft, size), m_image);
    }
    void wheelEvent(QWheelEvent* event) override
    {
        // The factors are reciprocal, so a step in and a step out cancel. Nine steps from 1 reach
        // about 7.45 and the tenth stops at 8.
        const double step = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        m_zoom = std::clamp(m_zoom * step, 1.0, kMaxZoom);
        // Clamping returns exactly 1.0 for anything smaller, so the comparison holds at the lower
        // end. Dropping the pan there centres the picture again.
        if (m_zoom == 1.0)
            m_pan = {};
        update();
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override { m_drag = event->position(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // At zoom 1 the whole picture is visible, so dragging has nothing to reveal.
        if (m_zoom <= 1.0)
            return;
        // Adds the distance since the last event, which is why m_drag moves along with the
        // pointer.
        m_pan += event->position() - m_drag;
        m_drag = event->position();
        update();
    }

private:
    [[nodiscard]] double fitScale() const
    {
        // An empty image has no width or height to divide by.
        if (m_image.isNull())
            return 1;
        // The 1.0 keeps small pictures at their own size: a 100 x 100 icon is not enlarged to fill
        // the widget, only zoomed by the wheel.
        return std::min(
            {1.0, double(width()) / m_image.width(), double(height()) / m_image.height()});
    }
    QImage m_image;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_drag;
};

QString fetchFailureText(const QString& name, const QString& message)
{
    // Both values go into one arg call, so a file name that itself contains "%2" is not filled
    // with the message.
    return tx(u"Could not download “%1” from the cloud: %2", u"从云端下载“%1”失败:%2")
        .arg(name, message);
}

} // namespace

// Takes the files right in the folder, not those of its subfolders, and keeps the order the
// station gives.
std::vector<StationFile> stationImagesIn(const FileStation& station, const QString& folder)
{
    std::vector<StationFile> out;
    for (const StationFile& f : station.inFolder(folder))
        if (isStationImage(f.name))
            out.push_back(f);
    return out;
}

// Takes station and cloud from the app and forwards to the other constructor; without an app both
// are null.
StationPreviewView::StationPreviewView(AppState* app, std::vector<StationFile> images,
    StationFile file, std::function<void(StationFile)> onGo, std::function<void()> onClose,
    QWidget* parent)
    : StationPreviewView(app ? &app->station() : nullptr, app ? &app->stationCloud() : nullptr, app,
        std::move(images), std::move(file), std::move(onGo), std::move(onClose), parent)
{
}

// Builds the header and an empty body. Station, cloud and app may each be null and are tested
// where they are used.
StationPreviewView::StationPreviewView(FileStation* station, StationCloud* cloud, AppState* app,
    std::vector<StationFile> images, StationFile file, std::function<void(StationFile)> onGo,
    std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_station(station)
    , m_cloud(cloud)
    , m_images(std::move(images))
    , m_file(std::move(file))
    , m_onGo(std::move(onGo))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("station.preview.view"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tx(u"Preview", u"预览"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(52);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(8);
    // Cut at whatever width the header leaves it, the whole name in its tooltip.
    m_name = kitElidedLabel({}, kitMediumTitleFont(), InkRole::text, header);
    m_name->setObjectName(QStringLiteral("station.preview.name"));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1);
    m_size = plainLabel({}, kitSmallBodyFont(), &AppPalette::textMuted, header);
    m_size->setObjectName(QStringLiteral("station.preview.size"));
    row->addWidget(m_size);
    m_counter = plainLabel({}, kitMonoFont(12), &AppPalette::textSecondary, header);
    m_counter->setObjectName(QStringLiteral("station.preview.counter"));
    row->addWidget(m_counter);
    m_previous = new AppIconButton(
        station_icons::chevronLeft, 16, [] { return tx(u"Previous", u"上一张"); }, header);
    m_previous->setObjectName(QStringLiteral("station.preview.previous"));
    // The position is worked out at the click, not here, so the button follows later calls of
    // setFile.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { go(index() - 1); });
    row->addWidget(m_previous);
    m_next = new AppIconButton(
        station_icons::chevronRight, 16, [] { return tx(u"Next", u"下一张"); }, header);
    m_next->setObjectName(QStringLiteral("station.preview.next"));
    connect(m_next, &QAbstractButton::clicked, this, [this] { go(index() + 1); });
    row->addWidget(m_next);
    auto* saveButton = new AppIconButton(
        station_icons::save, 16, [] { return tx(u"Save as…", u"另存为…"); }, header);
    saveButton->setObjectName(QStringLiteral("station.preview.save"));
    connect(saveButton, &QAbstractButton::clicked, this, [this] { save(); });
    row->addWidget(saveButton);
    // Without a close callback there is no close button, as for a view that its owner does not let
    // the user close.
    if (m_onClose) {
        auto* close = new AppIconButton(
            station_icons::close, 16, [] { return tx(u"Close", u"关闭"); }, header);
        close->setObjectName(QStringLiteral("station.preview.close"));
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (m_onClose)
                m_onClose();
        });
        row->addWidget(close);
    }
    column->addWidget(header);
    column->addWidget(divider(Qt::Horizontal, this));
    m_content = new QWidget(this);
    m_content->setAutoFillBackground(true);
    followPalette(m_content, [=](QPalette& fill, const AppPalette& theme) {
        fill.setColor(QPalette::Window, theme.field());
    });
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content, 1);
    if (m_cloud)
        connect(m_cloud, &StationCloud::changed, this, [this] {
            // Progress matters only to the loading panel. Rebuilding a finished one would throw
            // away the image's zoom or the text's scroll position.
            if (m_shown == Shown::loading)
                showResult();
        });
    // Header and body are filled at once, but reading the file waits for the first show.
    redraw();
    showResult();
}

StationPreviewView::~StationPreviewView()
{
    // The view must stop counting as a waiter for a download that nobody here will see.
    stopFetching();
}

void StationPreviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs for the first show only; hiding and showing again neither reloads the file nor takes
    // the focus.
    if (!m_started) {
        m_started = true;
        setFocus();
        // Unless a new file has loaded meanwhile: a second load would join its download
        // again and keep it running after the view moves on.
        QTimer::singleShot(0, this, [this] {
            if (m_loads == 0)
                load();
        });
    }
}

void StationPreviewView::setFile(StationFile file, std::vector<StationFile> images)
{
    m_images = std::move(images);
    // Compared before m_file is overwritten. With the same id only the name, size and image list
    // are refreshed, and the content on show stays.
    const bool other = file.id != m_file.id;
    m_file = std::move(file);
    if (other) {
        // The old download is left before load registers a waiter for the new file in the same
        // members.
        stopFetching();
        m_shown = Shown::loading;
        m_bytes.clear();
        m_text.clear();
        m_error.clear();
        showResult();
        // Before the first show the file is merely stored; the load started by showEvent then
        // picks it up.
        if (m_started)
            load();
    }
    // Comes after both the file and the list are set, since the counter and arrows depend on the
    // two together.
    redraw();
}

// Found by id, so a renamed file keeps its place. 0 is also the answer for a file that is not in
// the list.
int StationPreviewView::index() const
{
    for (size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i].id == m_file.id)
            return int(i);
    return 0;
}

void StationPreviewView::go(int position)
{
    // Positions outside the list are ignored, so an arrow key at the first or last image does
    // nothing instead of wrapping round.
    if (position < 0 || position >= int(m_images.size()) || position == index())
        return;
    if (m_onGo)
        m_onGo(m_images[size_t(position)]);
}

void StationPreviewView::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys of the number pad carry KeypadModifier, and on macOS the ordinary ones do too.
    // Combinations with other modifiers go on to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Left) {
            go(index() - 1);
            return;
        }
        if (event->key() == Qt::Key_Right) {
            go(index() + 1);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void StationPreviewView::stopFetching()
{
    // Does nothing without a download in progress, so it can be called at any time.
    if (m_waiter)
        m_waiter->leave();
    m_waiter.reset();
    m_fetching.reset();
}

void StationPreviewView::redraw()
{
    m_name->setText(m_file.name);
    m_name->setToolTip(m_file.name);
    m_size->setText(formatBytes(m_file.size));
    const bool several = total() > 1;
    m_counter->setVisible(several);
    m_previous->setVisible(several);
    m_next->setVisible(several);
    // For the second of three images this shows "2 / 3" with both arrows enabled; the first
    // disables "Previous" and the last "Next".
    if (several) {
        m_counter->setText(QStringLiteral("%1 / %2").arg(index() + 1).arg(total()));
        m_previous->setEnabled(index() >= 1);
        m_next->setEnabled(index() < total() - 1);
    }
}

// Starts a new attempt for m_file; calling it again outdates the earlier one through the raised
// m_loads. The lambda captures nothing on purpose: its closure is gone after this statement,
// whereas parameters are kept in the coroutine's frame across each wait.
void StationPreviewView::load()
{
    // Each step applies its outcome only while this view exists and this load is the latest.
    [](QPointer<StationPreviewView> self, int load, StationFile file) -> QCoro::Task<void> {
        const bool image = isStationImage(file.name);
        const int64_t limit = previewLimitOf(file.name);
        const auto current = [&] { return self && self->m_loads == load; };
        // Uses `self` unchecked, so it may be called only before the first wait or after current()
        // has held.
        const auto fail = [&](QString text) {
            self->m_error = std::move(text);
            self->m_shown = Shown::error;
            self->showResult();
        };
        // Judged by the listed size before any download: a text file of 2,000,000 bytes is over
        // 1,048,576 and refused, while a PNG of that size goes on.
        if (const auto refusal = previewSizeRefusal(file.name, file.size)) {
            fail(*refusal);
            co_return;
        }
        QPointer<FileStation> station = self->m_station;
        if (!station)
            co_return;
        // Content already on this device skips the download and goes straight to reading.
        if (!station->hasContent(file.id)) {
            if (!station->inCloud(file.id)) {
                fail(tx(u"The contents of this file are not on this device and cannot be "
                        u"downloaded from the cloud.",
                    u"这个文件的内容不在本机,也无法从云端下载。"));
                co_return;
            }
            QPointer<StationCloud> cloud = self->m_cloud;
            if (!cloud)
                co_return;
            // Set together with the waiter before showResult, which adds the download line when
            // m_fetching holds a value.
            self->m_fetching = file.id;
            // Shared between this frame and the view: stopFetching can leave through the member
            // and drop it, while this copy keeps the waiter alive until wait() has returned.
            const auto waiter = std::make_shared<StationCloud::FetchWaiter>(*cloud, file.id);
            self->m_waiter = waiter;
            self->showResult();
            std::optional<StationFetchFailure> failure;
            try {
                co_await waiter->wait();
            } catch (const StationFetchFailure& f) {
                // Only stored here, so that a failure of an outdated load is dropped by the test
                // below without being shown.
                failure = f;
            }
            if (!current())
                co_return;
            if (self->m_fetching == file.id) {
                self->m_fetching.reset();
                self->m_waiter.reset();
            }
            if (failure) {
                if (failure->cancelled()) {
                    // No restart once the cloud is gone or shut down.
                    if (!cloud || cloud->disposed())
                        co_return;
                    // Cancelled by another waiter or the transfer's own Cancel while this view
                    // still shows the file: start again rather than stay on the spinner.
                    QTimer::singleShot(0, self, [self] {
                        if (self)
                            self->load();
                    });
                    co_return;
                }
                fail(fetchFailureText(file.name, failure->message()));
                co_return;
            }
            // The download is over and m_fetching is empty, so the loading panel is rebuilt as a
            // bare spinner for the time of the read.
            self->showResult();
        }
        // Tested again, as the station may have gone during the download.
        if (!station) {
            co_return;
        }
        QByteArray bytes;
        try {
            bytes = co_await station->readFile(file, uint64_t(limit));
        } catch (const std::exception& e) {
            if (current())
                fail(tx(u"Could not read this file: ", u"读取文件失败:")
                    + QString::fromStdString(bindings::describeError(e)));
            co_return;
        }
        // The user may have turned to another file during the read; these bytes would then appear
        // under the wrong name.
        if (!current())
            co_return;
        // The name alone decides for an image, and decoding waits until showResult. Other bytes
        // become text if they are strict UTF-8, else they are kept so that openAnyway can convert
        // them without reading again.
        if (image) {
            self->m_bytes = bytes;
            self->m_shown = Shown::image;
        } else if (auto text = previewText(bytes)) {
            self->m_text = *text;
            self->m_shown = Shown::text;
        } else {
            self->m_bytes = bytes;
            self->m_shown = Shown::binary;
        }
        self->showResult();
    }(QPointer<StationPreviewView>(this), ++m_loads, m_file);
}

void StationPreviewView::openAnyway()
{
    // Converted before the bytes are released; from here on the panel needs the text alone.
    m_text = previewTextAnyway(m_bytes);
    m_bytes.clear();
    m_shown = Shown::text;
    showResult();
}

void StationPreviewView::save()
{
    if (m_app)
        saveStationItems(this, m_app, {StationItem::ofFile(m_file)});
}

// Replaces the body with a new panel for m_shown. The fields that state relies on, such as
// m_error, m_text or m_bytes, must be set before the call.
void StationPreviewView::showResult()
{
    delete m_current;
    m_current = nullptr;
    QWidget* shown = nullptr;
    const auto unavailable = [&](const QString& message, QWidget* action) {
        auto* panel = new EmptyState(
            station_icons::alert, tx(u"Cannot show this file", u"无法显示文件"), message, action);
        panel->setObjectName(QStringLiteral("station.preview.unavailable"));
        return panel;
    };
    switch (m_shown) {
    case Shown::error: {
        auto* saveButton = new AppButton(AppButton::Kind::outlined, tx(u"Save as…", u"另存为…"));
        saveButton->setObjectName(QStringLiteral("station.preview.unavailable.save"));
        connect(saveButton, &QAbstractButton::clicked, this, [this] { save(); });
        shown = unavailable(m_error, saveButton);
        break;
    }
    case Shown::binary: {
        auto* anyway = new AppButton(AppButton::Kind::filled, tx(u"Open anyway", u"仍要打开"));
        anyway->setObjectName(QStringLiteral("station.preview.anyway"));
        connect(anyway, &QAbstractButton::clicked, this, [this] { openAnyway(); });
        shown = unavailable(tx(u"“%1” is a binary file or uses an unsupported text encoding, so "
                               u"it cannot be shown as text.",
                                u"“%1”是二进制文件,或者用了不支持的文本编码,无法按文本显示。")
                                .arg(m_file.name),
            anyway);
        break;
    }
    case Shown::text: {
        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("station.preview.text.") + m_file.id);
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setFont(kitMonoFont(12));
        text->setFrameShape(QFrame::NoFrame);
        // Unwrapped: a megabyte on one line (minified JSON, a log without breaks) would take
        // the layout tens of seconds to wrap.
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        followPalette(text, [=](QPalette& pal, const AppPalette& theme) {
            pal.setColor(QPalette::Base, theme.background());
            pal.setColor(QPalette::Text, theme.text());
        });
        // Set after the wrap mode, so the text is never laid out wrapped.
        text->setPlainText(m_text);
        text->setAccessibleName(m_file.name);
        shown = text;
        break;
    }
    case Shown::image: {
        // Only the decoder the name asks for: bytes are never offered to every image plugin
        // installed (some of them do not take arbitrary input well).
        const QString ext = m_file.name.mid(m_file.name.lastIndexOf(u'.') + 1).toLower();
        const QImage image = QImage::fromData(m_bytes, ext.toLatin1().constData());
        // A failed decode stays in the image state: the message takes the picture's place under
        // the same object name, without the buttons of the error panel.
        if (image.isNull()) {
            shown = plainLabel(tx(u"This image cannot be shown: the file may be damaged, or it is "
                                  u"not an image.",
                                   u"无法显示这张图片:文件可能已损坏,或者不是图片。"),
                kitFont(12), &AppPalette::textMuted);
            static_cast<QLabel*>(shown)->setAlignment(Qt::AlignCenter);
            static_cast<QLabel*>(shown)->setWordWrap(true);
        } else {
            shown = new ZoomImage(image);
            shown->setAccessibleName(m_file.name);
        }
        shown->setObjectName(QStringLiteral("station.preview.image.") + m_file.id);
        break;
    }
    case Shown::loading: {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("station.preview.loading"));
        auto* v = new QVBoxLayout(box);
        v->addStretch(1);
        auto* spinner = new ProgressRing(20, 2, box);
        spinner->setObjectName(QStringLiteral("station.preview.spinner"));
        spinner->setAccessibleName(tx(u"Loading", u"正在加载"));
        v->addWidget(spinner, 0, Qt::AlignHCenter);
        // Tells a download apart from a plain read, which shows the spinner alone. The byte counts
        // are added only when a transfer is known and its total is above zero.
        if (m_fetching) {
            QString line = tx(u"Downloading this file from the cloud", u"正在从云端下载这个文件");
            if (m_cloud)
                if (const auto p = m_cloud->fetchOf(*m_fetching); p && p->total > 0)
                    line += QStringLiteral("  ") + formatBytes(p->done) + QStringLiteral(" / ")
                        + formatBytes(p->total);
            auto* label = plainLabel(line, kitFont(12), &AppPalette::textSecondary, box);
            label->setObjectName(QStringLiteral("station.preview.downloading"));
            label->setAlignment(Qt::AlignCenter);
            v->addWidget(label);
        }
        v->addStretch(1);
        shown = box;
        break;
    }
    }
    m_current = shown;
    // The panels were made without a parent; the layout gives them to m_content.
    m_content->layout()->addWidget(shown);
    // Signals a final state only, not the spinner or its progress updates.
    if (m_shown != Shown::loading)
        emit resultShown();
}

// The dialog.

namespace {

class PreviewDialog final : public ModalRoute {
public:
    // `images` must not be empty, which showStationPreview checks. `start` is forced into the
    // list: with three images, 7 opens the last and -1 the first.
    PreviewDialog(QWidget* context, AppState* app, std::vector<StationFile> images, int start)
        : ModalRoute(context)
        , m_images(std::move(images))
    {
        setObjectName(QStringLiteral("station.preview"));
        m_surface = new DialogSurface(this);
        auto* layout = new QVBoxLayout(m_surface);
        layout->setContentsMargins(1, 1, 1, 1);
        const StationFile first
            = m_images.at(size_t(std::clamp(start, 0, int(m_images.size()) - 1)));
        m_view = new StationPreviewView(
            app, m_images, first,
            [this](StationFile f) {
                // Outside the view's own call stack: the view stays, it only turns.
                QTimer::singleShot(0, this, [this, f] {
                    setAccessibleName(f.name);
                    m_view->setFile(f, m_images);
                });
            },
            [this] { reject(); }, m_surface);
        // Screen readers name the window by the file it shows, as the header does.
        setAccessibleName(first.name);
        layout->addWidget(m_view);
        setInitialFocus(m_view);
    }
    [[nodiscard]] StationPreviewView* view() const { return m_view; }

protected:
    void placeContent(const QRect& area) override
    {
        // Leaves 64 pixels free at each side and 48 above and below, so an area of 1000 x 700
        // gives a box of 872 x 604.
        m_surface->setGeometry(area.adjusted(64, 48, -64, -48));
    }
    [[nodiscard]] QRect boxRect() const override { return m_surface->geometry(); }

private:
    std::vector<StationFile> m_images;
    DialogSurface* m_surface;
    StationPreviewView* m_view;
};

} // namespace

// Returns when the dialog has closed. Without a place or without images it returns at once and
// shows nothing.
QCoro::Task<void> showStationPreview(
    QWidget* place, AppState* app, std::vector<StationFile> images, int start)
{
    if (!place || images.empty())
        co_return;
    QPointer<PreviewDialog> dialog = new PreviewDialog(place, app, std::move(images), start);
    dialog->open();
    co_await RouteResult(dialog);
    // The dialog may already have been destroyed during the wait; the QPointer is then null.
    if (dialog)
        dialog->deleteLater();
}

} // namespace tarnwick
