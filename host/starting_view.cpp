/*
 * Fills the window with the theme's background and shows a centred note while the keyring is
 * awaited. The note is built by the first call that needs it, then kept and hidden between waits.
 */
#include "starting_view.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

StartingView::StartingView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startup.view"));
    new QVBoxLayout(this);
}

void StartingView::setWaitingForKeyring(bool waiting)
{
    m_waiting = waiting;
    if (!m_note) {
        // Ending a wait that never began makes no label.
        if (!waiting)
            return;
        m_note = static_cast<QLabel*>(kitLabel(QString(), kitFont(14), InkRole::textSecondary));
        m_note->setObjectName(QStringLiteral("startup.waiting"));
        m_note->setAlignment(Qt::AlignCenter);
        m_note->setWordWrap(true);
        // Hidden until its text is set below, so it does not show up empty.
        m_note->hide();
        // layout() is the QVBoxLayout from the constructor; adding the label also makes this view
        // its parent and owner.
        layout()->addWidget(m_note);
        layout()->setAlignment(m_note, Qt::AlignCenter);
    }
    // Said in the language start-up has chosen by now.
    const QString text = waiting
        ? tx(u"Waiting for the system keyring… If it asks for its password, Tarnwick goes on "
             u"once it has been answered.",
            u"正在等待系统密钥环…如果它要求输入密码,输入后 Tarnwick 会继续启动。")
        : QString();
    m_note->setText(text);
    m_note->setAccessibleName(text);
    m_note->setVisible(waiting);
    update();
}

void StartingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().background());
}

} // namespace tarnwick
