#include "shell/workspace_header.h"

#include "l10n/localization.h"
#include "state/app_state.h"
#include "terminal/terminal_session.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/copyable_text.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>

#include <algorithm>

namespace tarnwick {

namespace {

// The server's name, cut with an ellipsis when the header is too narrow for it; the whole name
// stays its accessible name and becomes its tooltip while cut.
class NameLabel final : public QLabel {
public:
    explicit NameLabel(const QString& name)
        : QLabel(name)
        , m_name(name)
    {
        setTextFormat(Qt::PlainText);
        setAccessibleName(name);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    void fit()
    {
        const QFontMetrics metrics(font());
        const bool fits = metrics.horizontalAdvance(m_name) <= width();
        const QString shown = fits ? m_name : metrics.elidedText(m_name, Qt::ElideRight, width());
        if (shown != text())
            setText(shown);
        setToolTip(fits ? QString() : m_name);
    }

    QString m_name;
};

} // namespace

WorkspaceHeader::WorkspaceHeader(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("shell.header"));
    setFixedHeight(kHeight);
    new QHBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

void WorkspaceHeader::setInputs(protocol::Server server, TerminalSession* session,
    WorkspaceView view, std::function<void(WorkspaceView)> onView)
{
    m_server = std::move(server);
    m_session = session;
    m_view = view;
    m_onView = std::move(onView);
    build();
}

void WorkspaceHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    // The tag and the address come and go at 400 and 520.
    const int band = w >= 520 ? 2 : w >= 400 ? 1 : 0;
    if (band != m_builtFor)
        build();
}

void WorkspaceHeader::build()
{
    const int w = width();
    m_builtFor = w >= 520 ? 2 : w >= 400 ? 1 : 0;
    delete m_row;
    m_row = new QWidget(this);
    layout()->addWidget(m_row);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);

    auto* name = new NameLabel(QString::fromStdString(m_server.name));
    name->setObjectName(QStringLiteral("workspace.name"));
    name->setFont(kitSmallTitleFont());
    name->setMinimumWidth(20);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    if (m_session && w >= 400) {
        const bool connected = m_session->status() == SessionStatus::connected;
        const bool stuck = connected && m_session->unresponsiveSince().has_value();
        auto* tag = stuck ? new AppTag(tx(u"Not responding", u"无响应"), AppTone::warning)
                          : new AppTag(sessionStatusLabel(m_session->status()),
                              connected ? AppTone::success : AppTone::neutral);
        tag->setObjectName(QStringLiteral("workspace.status"));
        row->addWidget(tag);
    }
    if (w >= 520) {
        const auto parts = m_state.addressParts(m_server);
        CopyableTextInputs inputs;
        inputs.prefix = parts[0];
        inputs.text = parts[1];
        inputs.suffix = parts[2];
        inputs.copyValue = QString::fromStdString(m_server.host);
        inputs.enabled = !m_state.maskHosts();
        inputs.font = kitMonoFont(12);
        auto* address = new CopyableText(inputs);
        address->setObjectName(QStringLiteral("workspace.address"));
        address->setAccessibleName(parts[0] + parts[1] + parts[2]);
        row->addWidget(address, 2);
        if (!m_server.group.empty()) {
            auto* group
                = new QLabel(QStringLiteral(" · ") + QString::fromStdString(m_server.group));
            group->setTextFormat(Qt::PlainText);
            group->setFont(kitSmallBodyFont());
            row->addWidget(group);
        }
    }
    QList<AppSegmented::Segment> segments;
    for (int i = 0; i < kWorkspaceViewCount; ++i)
        segments.append({i, workspaceViewLabel(static_cast<WorkspaceView>(i))});
    auto* views = new AppSegmented(static_cast<int>(m_view), segments, false, 28);
    views->setObjectName(QStringLiteral("shell.views"));
    views->setAccessibleName(tx(u"View", u"视图"));
    views->setMaximumWidth(std::clamp(w - 64, 0, std::max(w, 0)));
    connect(views, &AppSegmented::changed, this, [this](const QVariant& value) {
        if (m_onView)
            m_onView(static_cast<WorkspaceView>(value.toInt()));
    });
    row->addWidget(views);
    m_row->show();
}

} // namespace tarnwick
