// The station's small rules that need no station: how full the cloud is and its views, what the
// preview shows of bytes, and the page's clicks.
#include "cloud/cloud_usage.h"
#include "cloud/cloud_usage_view.h"
#include "cloud/station_preview_content.h"
#include "cloud/station_selection.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_dialog.h"

#include "widgets/widget_fixture.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Fields not named here, such as the files entry, start at zero. `uploading` is kept apart from
// `used`, and the code under test adds the two.
protocol::CloudUsage usage(int64_t total, int64_t used, int64_t uploading = 0)
{
    protocol::CloudUsage u {};
    u.total = total;
    u.used = used;
    u.uploading = uploading;
    return u;
}

// The fill follows used plus uploading against the total: full from the total on, nearly full from
// 90 %, and normal below that or when the total is 0. The storageFull flag decides only when there
// is no record; with one, the numbers win.
TEST(CloudFillTest, ThresholdsAndHolds)
{
    struct Case {
        const char* name;
        bool storageFull;
        std::optional<protocol::CloudUsage> record;
        CloudFill fill;
    };
    // Both limits are inclusive and count uploads: 850 + 50 = 900 of 1000 is nearly full, and 990
    // + 10 = 1000 is full.
    const Case cases[] = {
        {"no record", false, std::nullopt, CloudFill::normal},
        {"total 0", false, usage(0, 50), CloudFill::normal},
        {"exactly 90 %", false, usage(1000, 900), CloudFill::nearlyFull},
        {"90 % with uploads", false, usage(1000, 850, 50), CloudFill::nearlyFull},
        {"one byte under 90 %", false, usage(1000, 899), CloudFill::normal},
        {"exactly the total", false, usage(1000, 990, 10), CloudFill::full},
        {"over the total", false, usage(1000, 1500), CloudFill::full},
        // Held for room while nearly empty: an item larger than the room left.
        {"held while nearly empty", true, usage(1000, 1), CloudFill::normal},
        {"held at the total", true, usage(1000, 1000), CloudFill::full},
        {"held without a record", true, std::nullopt, CloudFill::full},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cloudFillOf(c.storageFull, c.record), c.fill) << c.name;
}

class CloudUsageViewTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Set before the base class sets up, so the English texts compared below are in place from
        // the start.
        useLocalizations(AppLocalizationsEn());
        WindowTest::SetUp();
    }
};

TEST_F(CloudUsageViewTest, BarSharesAndReservedBand)
{
    // `reserved` is the share of used and uploading together, not of uploads alone: 250 used and
    // 250 uploading of 1000 give 0.25 and 0.5. `band` says whether the reserved part shows, which
    // needs it to be larger than the used share.
    struct Case {
        protocol::CloudUsage record;
        double used;
        double reserved;
        bool band;
    };
    const Case cases[] = {
        {usage(1000, 250), 0.25, 0.25, false}, // no uploads: no band
        {usage(1000, 250, 250), 0.25, 0.5, true},
        {usage(1000, 1200, 100), 1.0, 1.0, false}, // both clamp to 1: no band
        {usage(0, 10, 10), 0.0, 0.0, false}, // no total: empty bar
    };
    for (const Case& c : cases) {
        CloudUsageBar bar(c.record, CloudFill::normal, window.get());
        // At 200 pixels wide, a reserved share of 0.5 makes a band of 100 pixels.
        bar.resize(200, 4);
        // A child of a hidden widget is never visible, so the bar must be shown before the band's
        // visibility means anything.
        bar.show();
        // Rendering the bar makes Qt deliver pending resizes now, so the band has its final width
        // when it is measured.
        bar.grab();
        EXPECT_DOUBLE_EQ(bar.usedShare(), c.used);
        EXPECT_DOUBLE_EQ(bar.reservedShare(), c.reserved);
        auto* band = bar.findChild<QWidget*>(QStringLiteral("cloud.usage.reserved"));
        // The band exists even when there is nothing to reserve; it is then merely hidden.
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->isVisible(), c.band);
        if (c.band) {
            // The band is as wide as the whole reserved share, the used part included.
            EXPECT_EQ(band->width(), int(200 * c.reserved));
        }
    }
}

// Starts `task` and says when it is over.
std::shared_ptr<bool> startVoid(QCoro::Task<void> task)
{
    // Shared between the caller and the coroutine, so the flag stays valid whichever ends first.
    auto done = std::make_shared<bool>(false);
    // The task and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame, while captures would go with the temporary lambda. QCoro tasks start at once,
    // so `task` has run to its first wait when this returns.
    [](QCoro::Task<void> task, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), done);
    return done;
}

QString textOf(QWidget* root, const char* key)
{
    auto* label = root->findChild<QLabel*>(QLatin1String(key));
    return label ? label->text() : QStringLiteral("<none>");
}

TEST_F(CloudUsageViewTest, DetailsRowsFreeSpaceAndFullNote)
{
    // 12 GB used of 10 GB: the free space must show as 0 B and not as a negative size. The 1024
    // bytes uploading bring up the uploading row.
    protocol::CloudUsage record = usage(int64_t(10) << 30, int64_t(12) << 30, 1024);
    // Three files with 2048 bytes in all, shown below as "3" and "2.00 KB".
    record.files = {3, 2048};
    // The details are made without a parent widget, so the test owns and deletes them.
    std::unique_ptr<QWidget> full(cloudUsageDetails(record, CloudFill::full));
    EXPECT_EQ(textOf(full.get(), "cloud.usage.summary"), QStringLiteral("12.0 GB of 10.0 GB used"));
    EXPECT_EQ(textOf(full.get(), "cloud.usage.free.bytes"), QStringLiteral("0 B"));
    EXPECT_NE(full->findChild<QWidget*>(QStringLiteral("cloud.usage.uploading")), nullptr);
    EXPECT_NE(full->findChild<QWidget*>(QStringLiteral("cloud.usage.full")), nullptr);
    const auto* summary = full->findChild<QLabel*>(QStringLiteral("cloud.usage.summary"));
    EXPECT_EQ(summary->palette().color(QPalette::WindowText), currentPalette().dangerText());
    const auto* files = full->findChild<QWidget*>(QStringLiteral("cloud.usage.files"));
    ASSERT_NE(files, nullptr);
    QStringList cells;
    // The labels are gathered without relying on their order; only their presence is checked.
    for (auto* label : files->findChildren<QLabel*>())
        cells << label->text();
    EXPECT_TRUE(cells.contains(QStringLiteral("3")));
    EXPECT_TRUE(cells.contains(QStringLiteral("2.00 KB")));

    // Without uploads and below the limits, the uploading row and the full note are left out, and
    // 1000 - 100 leaves 900 B free.
    std::unique_ptr<QWidget> calm(cloudUsageDetails(usage(1000, 100), CloudFill::normal));
    EXPECT_EQ(calm->findChild<QWidget*>(QStringLiteral("cloud.usage.uploading")), nullptr);
    EXPECT_EQ(calm->findChild<QWidget*>(QStringLiteral("cloud.usage.full")), nullptr);
    EXPECT_EQ(textOf(calm.get(), "cloud.usage.free.bytes"), QStringLiteral("900 B"));
}

TEST_F(CloudUsageViewTest, DialogOpensWithCloseFocusedAndCloses)
{
    // The dialog's task stays pending while the dialog is open, so the flag turns true only once
    // it has closed.
    auto done
        = startVoid(showCloudUsageDialog(window.get(), CloudFill::nearlyFull, usage(1000, 950)));
    auto* dialog = window->findChild<AppDialog*>(QStringLiteral("cloud.usage.dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* close = dialog->findChild<QAbstractButton*>(QStringLiteral("cloud.usage.close"));
    ASSERT_NE(close, nullptr);
    // Focus arrives through the event loop, so it is waited for rather than checked at once.
    QTRY_VERIFY(close->hasFocus());
    close->click();
    QTRY_VERIFY(*done);
}

TEST(StationPreviewContentTest, ImageNames)
{
    // Only the part after the last dot counts, in upper or lower case, and the name before it may
    // be empty. "archive.png.txt" therefore is no image, nor is "png", which has no dot.
    for (const char* name : {"photo.JPG", ".png", "a.b.webp", "x.Bmp", "anim.gif", "p.jpeg"})
        EXPECT_TRUE(isStationImage(QString::fromUtf8(name))) << name;
    for (const char* name : {"README", "archive.png.txt", "ends.", "png", "photo.tiff"})
        EXPECT_FALSE(isStationImage(QString::fromUtf8(name))) << name;
}

TEST(StationPreviewContentTest, SizeLimits)
{
    useLocalizations(AppLocalizationsEn());
    // No value means the preview may go on. The limit itself is still allowed: 1,048,576 bytes is
    // 1024 × 1024, and one byte more is refused.
    EXPECT_FALSE(previewSizeRefusal(QStringLiteral("notes.txt"), 1'048'576));
    const auto text = previewSizeRefusal(QStringLiteral("notes.txt"), 1'048'577);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
        QStringLiteral("This file is larger than 1.00 MB, so it is not previewed. Save it to your "
                       "device to open it."));
    // Images have their own limit, 32 × 1024 × 1024 = 33,554,432 bytes, chosen by the file's name.
    EXPECT_FALSE(previewSizeRefusal(QStringLiteral("big.png"), 33'554'432));
    const auto image = previewSizeRefusal(QStringLiteral("big.png"), 33'554'433);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->startsWith(QStringLiteral("This image is larger than 32.0 MB")));
}

TEST(StationPreviewContentTest, TextOrBinary)
{
    EXPECT_EQ(previewText(QByteArray("caf\xc3\xa9\n")), QStringLiteral(u"café\n"));
    // An empty file is text: the result holds an empty string, which differs from the missing
    // value that stands for binary.
    EXPECT_EQ(previewText(QByteArray()), QString());
    // Latin-1 é: binary; "Open anyway" shows U+FFFD in its place and the rest unchanged.
    const QByteArray latin1("caf\xe9 au lait");
    // In UTF-8, E9 opens a three-byte sequence, but a space follows it, so the bytes are not valid
    // text.
    EXPECT_FALSE(previewText(latin1));
    EXPECT_EQ(previewTextAnyway(latin1), QStringLiteral(u"caf\uFFFD au lait"));
    // UTF-16 (zero bytes inside) and a sequence cut at the end are binary too.
    EXPECT_FALSE(previewText(QByteArray("h\0i\0", 4)));
    // E4 B8 are the first two bytes of a three-byte character whose last byte is missing.
    EXPECT_FALSE(previewText(QByteArray("ok \xe4\xb8")));
}

TEST(StationSelectionTest, DoubleClickIsFourHundredMillisecondsAtMost)
{
    const QStringList visible {"folder:a", "file:1", "file:2"};
    // The first flag marks a folder, which a double click opens; the second marks an image, which
    // it previews.
    const StationSelection::TapOf folder {QStringLiteral("folder:a"), true, false};
    const StationSelection::TapOf image {QStringLiteral("file:1"), false, true};
    const StationSelection::TapOf other {QStringLiteral("file:2"), false, false};
    using Tap = StationSelection::Tap;

    StationSelection s;
    EXPECT_EQ(s.onTap(folder, visible, 1000), Tap::selected);
    EXPECT_EQ(s.onTap(folder, visible, 1400), Tap::openFolder); // 400 ms: double
    // Only 100 ms after the last click, but that click completed a double and can't also begin the
    // next one.
    EXPECT_EQ(s.onTap(folder, visible, 1500), Tap::selected); // a third click starts anew

    StationSelection t;
    EXPECT_EQ(t.onTap(image, visible, 0), Tap::selected);
    EXPECT_EQ(t.onTap(image, visible, 401), Tap::selected); // 401 ms: two single clicks
    // The click at 401 was too late to complete a double, yet it counts as the first of a new one:
    // 700 - 401 = 299 ms.
    EXPECT_EQ(t.onTap(image, visible, 700), Tap::preview);
    EXPECT_EQ(t.selected, QSet<QString> {QStringLiteral("file:1")});

    // Two quick clicks on different rows select the second; a double click on another file
    // only selects it.
    StationSelection u;
    u.onTap(image, visible, 0);
    EXPECT_EQ(u.onTap(other, visible, 100), Tap::selected);
    // Same row and 100 ms apart, but this row is neither a folder nor an image, so there is
    // nothing to open.
    EXPECT_EQ(u.onTap(other, visible, 200), Tap::selected);
    EXPECT_EQ(u.selected, QSet<QString> {QStringLiteral("file:2")});
}

TEST(StationSelectionTest, ShiftAndToggle)
{
    const QStringList visible {"folder:a", "file:1", "file:2", "file:3"};
    // Every row here is neither folder nor image, so a tap can only change the selection and the
    // anchor.
    const auto at = [](const char* key, bool shift, bool toggle) {
        return StationSelection::TapOf {QString::fromLatin1(key), false, false, shift, toggle};
    };
    StationSelection s;
    // Shift with no anchor selects the clicked row alone and sets no anchor.
    s.onTap(at("file:2", true, false), visible, 0);
    EXPECT_EQ(s.selected, QSet<QString> {QStringLiteral("file:2")});
    EXPECT_FALSE(s.anchor);
    // A plain click selects the row and makes it the anchor for later ranges.
    s.onTap(at("file:2", false, false), visible, 500);
    EXPECT_EQ(s.anchor, QStringLiteral("file:2"));
    // A range from the anchor; the anchor does not move.
    s.onTap(at("folder:a", true, false), visible, 1000);
    // The range also runs upwards: the anchor is at index 2 and the click at index 0, so rows 0 to
    // 2 are selected.
    EXPECT_EQ(s.selected, (QSet<QString> {"folder:a", "file:1", "file:2"}));
    EXPECT_EQ(s.anchor, QStringLiteral("file:2"));
    // Shift on the anchor itself: one row.
    s.onTap(at("file:2", true, false), visible, 2000);
    // A new range replaces the former one instead of adding to it.
    EXPECT_EQ(s.selected, QSet<QString> {QStringLiteral("file:2")});
    // Ctrl toggles and moves the anchor.
    s.onTap(at("file:3", false, true), visible, 3000);
    EXPECT_EQ(s.selected, (QSet<QString> {"file:2", "file:3"}));
    s.onTap(at("file:2", false, true), visible, 4000);
    // Toggling a selected row takes it out, and the anchor still moves to that row.
    EXPECT_EQ(s.selected, QSet<QString> {QStringLiteral("file:3")});
    EXPECT_EQ(s.anchor, QStringLiteral("file:2"));
    // An anchor that left the visible rows: the click goes on as a plain one.
    s.anchor = QStringLiteral("file:gone");
    s.onTap(at("file:1", true, false), visible, 5000);
    EXPECT_EQ(s.selected, QSet<QString> {QStringLiteral("file:1")});
}

} // namespace
} // namespace tarnwick::test
