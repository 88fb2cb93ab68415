/*
 * Draws a small self-sized confirmation and, for menu commands, hands it to the toast host found
 * from the context once the text is on the clipboard. The same drawing serves other callers
 * through a factory that takes glyph size and corner radius, so the class itself stays private
 * here.
 */
#include "widgets/copy_with_toast.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_tone.h"
#include "widgets/kit_theme.h"
#include "widgets/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

// The check mark and "Copied" in the success tone's ink on its surface, with a success outline.
class CopiedMessage final : public QWidget {
public:
    CopiedMessage(int glyphSize, int radius)
        : m_glyph(glyphSize), m_radius(radius), m_text(tx(u"Copied", u"复制成功"))
    {
        setObjectName(QStringLiteral("copied"));
        setFont(kitFont(12));
    }

    // Padding of 12, the glyph, a gap of 8, the text and 12 again: a glyph of 16 and a text 40
    // wide give 88. The painting repeats the 12 and the 8, so both places must change together.
    [[nodiscard]] QSize sizeHint() const override
    {
        return {12 + m_glyph + 8 + fontMetrics().horizontalAdvance(m_text) + 12,
                std::max(m_glyph, fontMetrics().height()) + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        const QColor ink = AppToneColors::ink(AppTone::success, p);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the 1 px outline on pixel centres, sharp and inside the
        // widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
        painter.fillPath(path, p.successSurface());
        painter.setPen(QPen(p.success(), 1));
        painter.drawPath(path);
        AppIcons::paint(painter, QRectF(12, (height() - m_glyph) / 2.0, m_glyph, m_glyph),
                        AppIcons::check, ink);
        painter.setPen(ink);
        painter.drawText(QRect(12 + m_glyph + 8, 0, width(), height()),
                         Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    int m_glyph;
    int m_radius;
    QString m_text;
};

}  // namespace

// Comes back without a parent, so the caller must give it one or hand it on.
QWidget* copiedMessage(int glyphSize, int radius)
{
    return new CopiedMessage(glyphSize, radius);
}

void copyWithToast(QWidget* context, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    ToastHost::of(context)->showNow(copiedMessage(16, 6));
}

}  // namespace tarnwick
