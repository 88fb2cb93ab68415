/*
 * Puts off loading the two overflow-button icons. StartStyle answers a request for either with a
 * QIcon around an engine that knows just the style and which icon is meant; the first paint, size
 * or pixmap request then fetches the real icon through icon() and keeps it. Requests for other
 * icons pass straight to the proxied style.
 */
#include "start_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>

#include <optional>

namespace tarnwick::host {

namespace {

// A standard icon read from the style the first time anything asks for its pixels or sizes.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which)
        : m_style(style)
        , m_which(which)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(
        const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // The style's standard icons all have pixels; saying so reads nothing.
    bool isNull() override { return m_icon ? m_icon->isNull() : false; }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // A copy made after the first read carries the fetched icon along; one made before it fetches
    // its own.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    QIcon& icon()
    {
        if (!m_icon) {
            // The style it came from, or the application's own once that one has gone.
            const QStyle* style = m_style ? m_style.data() : QApplication::style();
            // A StartStyle would only hand back another deferred icon, so its base style is asked
            // for the real one.
            if (const auto* start = qobject_cast<const StartStyle*>(style))
                style = start->baseStyle();
            m_icon = style->standardIcon(m_which);
        }
        return *m_icon;
    }

    // Becomes null when the style is destroyed, as an icon can outlive the style that made it.
    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    std::optional<QIcon> m_icon;
};

} // namespace

// QProxyStyle takes ownership of its base, so it gets a fresh instance made by name rather than
// the style object the application already owns.
StartStyle::StartStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

QIcon StartStyle::standardIcon(
    StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredIconEngine(baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
}

void useStartStyle()
{
    QApplication::setStyle(new StartStyle);
}

} // namespace tarnwick::host
