/*
 * Sends the brightness and language in force to the host when they differ from what was last sent.
 * Show, palette and language events on the watched widget lead through `syncWithCurrent` to
 * `sync`, which compares each value with its recorded one and starts a detached coroutine for a
 * difference. That coroutine may outlive the call that began it, so it owns its arguments and
 * holds the channel weakly.
 */
#include "window_appearance_sync.h"

#include "l10n/localization.h"
#include "platform/method_channel.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QWidget>

namespace tarnwick {
namespace {

// Sends one call and forgets it: no result is read and failures are ignored.
QCoro::Task<void> sendIgnoringFailure(
    QPointer<MethodChannel> channel, QString method, QVariant argument)
{
    if (!channel)
        co_return;
    try {
        co_await channel->invoke(std::move(method), std::move(argument));
    } catch (...) {
    }
}

} // namespace

WindowAppearanceSync::WindowAppearanceSync(MethodChannel& channel, QWidget* content)
    : QObject(content)
    , m_channel(channel)
    , m_content(content)
{
    if (content) {
        content->installEventFilter(this);
        // A widget already on screen may get no further Show event, so its values go out here.
        if (content->isVisible())
            syncWithCurrent();
    }
}

void WindowAppearanceSync::sync(Brightness brightness, const QString& languageCode)
{
    // An empty optional equals no value, so the first call sends both.
    if (m_lastBrightness != brightness) {
        m_lastBrightness = brightness;
        sendIgnoringFailure(
            &m_channel, QStringLiteral("setBrightness"), brightnessName(brightness));
    }
    if (m_lastLanguage != languageCode) {
        m_lastLanguage = languageCode;
        sendIgnoringFailure(&m_channel, QStringLiteral("setLanguage"), languageCode);
    }
}

void WindowAppearanceSync::syncWithCurrent()
{
    sync(currentThemeData().isDark() ? Brightness::dark : Brightness::light,
        currentLocalizations().localeName());
}

bool WindowAppearanceSync::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::LanguageChange:
        case QEvent::LocaleChange:
            syncWithCurrent();
            break;
        default:
            break;
        }
    }
    // The filter only observes: the event still goes on to the content.
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
