// Renders the control kit offscreen: for each of the built-in light and dark themes and each
// interface language, the controls page, an alert, a dialog in both forms (and with a title too
// long for its bar), text fields with and without a leading icon, a tooltip, and two menus.
#include "../looks.h"
#include "gallery_page.h"
#include "l10n/localization.h"
#include "theme/app_style.h"
#include "theme/theme_data.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_menu.h"
#include "widgets/app_sheet.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>
#include <QPainter>
#include <QTextStream>

using namespace tarnwick;

namespace {

using namespace tarnwick::gallery;

// Grabs the widget as it stands and writes the picture to the path, with one "wrote" or "failed"
// line on stdout. The result is also returned, but render() does not use it, so a failed picture
// does not stop the ones after it.
bool save(QWidget* widget, const QString& path)
{
    // Delivers the show, resize and layout events still queued, so that the grab sees the settled
    // widget and not its state before layout.
    QApplication::processEvents();
    const bool ok = widget->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "failed ") << path << '\n';
    return ok;
}

// Draws every scene in the theme and language in force at the call; the variant only goes into the
// file names. Each scene has its own block, so its window is gone before the next begins. That
// matters to the tooltip and menu scenes, which search the application's top-level widgets for the
// one to picture.
void render(const QString& dir, const QString& variant)
{
    // Declared outside the block below so that the page is destroyed first: the objects placed
    // here, such as the text search behind the find bar, live until render() returns.
    std::vector<std::unique_ptr<QObject>> keep;
    {
        std::unique_ptr<QWidget> page(controlsPage(keep));
        // Nothing else sizes the page, so it takes the size its grid asks for and no control is
        // cut off.
        page->resize(page->sizeHint());
        page->show();
        save(page.get(), dir + QStringLiteral("/controls-") + variant + QStringLiteral(".png"));
    }
    {
        Page window;
        window.resize(760, 420);
        window.show();
        ConfirmDialogOptions options;
        options.title = tx(u"Delete web-1?", u"删除 web-1?");
        options.message = tx(u"The server and its saved password are removed from this computer.",
            u"这台服务器和它保存的密码将从本机删除。");
        options.confirmLabel = tx(u"Delete", u"删除");
        options.destructive = true;
        // The result is held and not awaited, so the code runs on and takes the picture while the
        // alert is open.
        auto pending = showConfirmDialog(&window, options);
        save(&window, dir + QStringLiteral("/alert-") + variant + QStringLiteral(".png"));
        // Answers the alert before its window goes out of scope. It is looked up as a descendant
        // of the window, so this works only while the alert is still open there. The events run
        // afterwards let the closing finish.
        window.findChild<AppAlert*>()->reject();
        QApplication::processEvents();
    }
    // The two widths bring out the two forms: 760 is saved as "dialog-" and 480 as "sheet-". The
    // 600 in the path below picks only the file name, so it has to agree with the form the dialog
    // really takes at each width.
    for (int width : {760, 480}) {
        Page window;
        window.resize(width, 520);
        window.show();
        auto* body = column(
            {new FormRow(tx(u"Name", u"名称"),
                 textField(QStringLiteral("server.name"), QString(), QStringLiteral("web-1"))),
                new FormRow(tx(u"Host", u"主机"),
                    textField(
                        QStringLiteral("server.host"), QString(), QStringLiteral("10.0.0.1")))},
            16);
        AppDialog::Options options;
        options.actions = {new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消")),
            new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"))};
        options.leading = new AppButton(AppButton::Kind::text, tx(u"Delete", u"删除"));
        // Made on the stack after the window, so it is destroyed before the window. In the other
        // order the window would go first and, as a parent, would delete a child that was never on
        // the heap.
        AppDialog dialog(&window, tx(u"Edit server", u"编辑服务器"), body, options);
        dialog.open();
        QApplication::processEvents();
        // The sheet pointer may be null, hence the test. Where there is a sheet, it is given the
        // whole of the dialog's rectangle as its area before the picture is taken.
        if (dialog.sheet())
            dialog.sheet()->setArea(dialog.rect());
        save(&window,
            dir + (width < 600 ? QStringLiteral("/sheet-") : QStringLiteral("/dialog-")) + variant
                + QStringLiteral(".png"));
    }
    // A title longer than its bar, in both forms: cut with an ellipsis, whole in its tooltip.
    for (int width : {760, 480}) {
        Page window;
        window.resize(width, 360);
        window.show();
        AppDialog::Options options;
        options.actions = {new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消")),
            new AppButton(AppButton::Kind::filled, tx(u"Move", u"移动"))};
        AppDialog dialog(&window,
            tx(u"Move “quarterly-infrastructure-report-with-every-appendix.pdf” to",
                u"将“quarterly-infrastructure-report-with-every-appendix.pdf”移动到"),
            column({new QLabel(QStringLiteral("/home/ada/reports"))}), options);
        dialog.open();
        QApplication::processEvents();
        if (dialog.sheet())
            dialog.sheet()->setArea(dialog.rect());
        // The names differ from those of the scene above, which uses the same two widths; with the
        // same names these pictures would overwrite the earlier ones.
        save(&window,
            dir
                + (width < 600 ? QStringLiteral("/sheet-long-title-")
                               : QStringLiteral("/dialog-long-title-"))
                + variant + QStringLiteral(".png"));
    }
    // Text fields: plain, with a leading icon, and with text typed after the icon.
    {
        Page window;
        auto* plain = new AppTextField(QStringLiteral("server.host"), tx(u"Host", u"主机"));
        auto* mail
            = new AppTextField(QStringLiteral("sync.email"), QStringLiteral("you@example.com"));
        mail->setLeadingIcon(AppIcon {0xE10F});
        auto* typed = new AppTextField(QStringLiteral("sync.email.typed"), QString());
        typed->setLeadingIcon(AppIcon {0xE10F});
        typed->edit()->setText(QStringLiteral("ada@example.com"));
        // An ordinary Qt line edit beside the kit's fields, to compare how the two look in the
        // same theme.
        auto* stock = new QLineEdit;
        stock->setPlaceholderText(tx(u"A plain line edit", u"普通输入框"));
        auto* body = column({plain, mail, typed, stock}, 12);
        // The window has no layout, so the column is placed by hand with a margin of 16 on each
        // side: 16 + 300 + 16 gives the window width of 332, and the 32 added to the height is the
        // same margin above and below.
        body->setParent(&window);
        body->setGeometry(16, 16, 300, body->sizeHint().height());
        window.resize(332, body->sizeHint().height() + 32);
        window.show();
        save(&window, dir + QStringLiteral("/fields-") + variant + QStringLiteral(".png"));
    }
    // A tooltip in both looks: opaque with its outline, and translucent with its shadow (shown
    // here on the window's background).
    for (const bool translucent : {false, true}) {
        Page window;
        window.resize(300, 120);
        window.show();
        // Set before the tooltip is shown, so that the tooltip is made in the look this pass is
        // meant to picture.
        AppStyle::setTranslucentFloatingOverride(translucent);
        QToolTip::showText(
            window.mapToGlobal(QPoint(20, 20)), tx(u"Copy the address", u"复制地址"), &window);
        // QToolTip hands out no pointer to its label, so the label is found among the top-level
        // widgets by its class name. The guarded pointer turns null when Qt deletes the label,
        // which is what the wait below looks for.
        QPointer<QWidget> tip;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
        if (tip) {
            QApplication::processEvents();
            // The grab may be partly transparent, so it is painted over a pixmap filled with the
            // window's background. A translucent shadow then appears as it would on that
            // background and not on an empty one.
            QPixmap shot(tip->size());
            shot.fill(kitPalette().background());
            {
                // The inner block ends the painter before the pixmap is saved.
                QPainter painter(&shot);
                painter.drawPixmap(0, 0, tip->grab());
            }
            const QString path = dir
                + (translucent ? QStringLiteral("/tooltip-shadow-") : QStringLiteral("/tooltip-"))
                + variant + QStringLiteral(".png");
            QTextStream(stdout) << (shot.save(path) ? "wrote " : "failed ") << path << '\n';
            QToolTip::hideText();
            QElapsedTimer waited;
            waited.start();
            // Hiding a tooltip does not delete it at once. Without this wait the second pass could
            // find the first pass's label still visible and picture the wrong look. The wait gives
            // up after 3 seconds, so a label that stays cannot hang the program.
            while (tip && waited.elapsed() < 3000) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                // No event loop is running here, since main() never calls exec(), and
                // processEvents() leaves deferred deletions alone. They have to be sent explicitly
                // or the label would never go away.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        // Ends the override, so that what is drawn after this, in this look and the next, is not
        // tied to the last value of the loop.
        AppStyle::setTranslucentFloatingOverride(std::nullopt);
    }
    {
        Page window;
        window.resize(400, 300);
        window.show();
        // One list serves both passes below, so the two menu pictures differ only in the look of
        // the popup. Between them the entries cover a header, a shortcut, a disabled item, a
        // divider, a destructive item and two choices, one of them checked.
        std::vector<AppMenuEntry<int>> entries {
            AppMenuHeader {tx(u"Server", u"服务器")},
            AppMenuItem<int> {.value = 1,
                .label = tx(u"Connect", u"连接"),
                .icon = AppIcons::terminal,
                .shortcut = QStringLiteral("Ctrl+Shift+T")},
            AppMenuItem<int> {.value = 2, .label = tx(u"Copy address", u"复制地址")},
            AppMenuItem<int> {.value = 3, .label = tx(u"Disabled", u"不可用"), .enabled = false},
            AppMenuDivider {},
            AppMenuItem<int> {.value = 4, .label = tx(u"Delete", u"删除"), .destructive = true},
            AppMenuChoice<int> {.value = 5,
                .title = QStringLiteral("claude-sonnet"),
                .subtitle = tx(u"Fast and capable", u"快速而强大"),
                .tag = [] { return new AppTag(QStringLiteral("Pro"), AppTone::accent); },
                .checked = true},
            AppMenuChoice<int> {.value = 6,
                .title = QStringLiteral("local-model"),
                .subtitle = tx(u"Runs on this computer", u"在本机运行"),
                .mono = true},
        };
        // Both looks of the popup: the soft shadow of a composited desktop, shown here on the
        // window's background, and the masked outline used without a compositor.
        for (const bool translucent : {false, true}) {
            // Has to come before the menu is shown, as with the tooltip, so that the popup is made
            // in the look of this pass.
            AppMenuPopup::setTranslucentOverride(translucent);
            // Held and not awaited: the menu stays open while it is found and pictured, and
            // closing the popup below ends it with no entry picked.
            auto pending = showAppMenu(&window, QPoint(10, 10), entries);
            AppMenuPopup* popup = nullptr;
            // The popup is not handed back by the call above, so it is looked up among the
            // top-level widgets. If several were visible the last would win, which is why each
            // pass closes its own popup before the next begins.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* p = qobject_cast<AppMenuPopup*>(w); p && p->isVisible())
                    popup = p;
            }
            if (popup) {
                QApplication::processEvents();
                QPixmap shot(popup->size());
                shot.fill(kitPalette().background());
                {
                    QPainter painter(&shot);
                    painter.drawPixmap(0, 0, popup->grab());
                }
                const QString name
                    = translucent ? QStringLiteral("/menu-shadow-") : QStringLiteral("/menu-");
                const QString path = dir + name + variant + QStringLiteral(".png");
                QTextStream(stdout) << (shot.save(path) ? "wrote " : "failed ") << path << '\n';
                popup->close();
            }
            // Lets the closing of the popup run its course before the next pass opens another.
            QApplication::processEvents();
        }
        AppMenuPopup::setTranslucentOverride(std::nullopt);
    }
}

} // namespace

// Takes the output folder as the first argument, or "gallery" under the current folder, and
// creates it with its parents if needed. The exit code is 0 even when a picture could not be
// saved; only the "failed" lines on stdout tell.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);
    // Only the tag is passed on. The scenes pick up theme and language themselves, through
    // kitPalette() and tx(), as they are built.
    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool /*zh*/) { render(dir, tag); });
    return 0;
}
