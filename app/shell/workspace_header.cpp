/*
 * Shows a server's name, status, address and view choice in one row whose contents depend on the
 * width. New inputs always rebuild the row; a resize rebuilds it only when partsFor() gives a
 * different set of parts, and otherwise just hands new widths to the widgets already there. The
 * widths form a chain: nameRoom() feeds viewsWidth(), which partsFor() and fitWidths() both use,
 * so the choice of parts and the final layout agree on what the views take.
 */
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
        // QLabel guesses the format by default, so a name that looks like HTML would be rendered
        // as markup.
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
    // Measures the full m_name, not the text shown, so that a cut name comes back whole when the
    // label widens.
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
    // m_builtFor starts at -1, which partsFor() never returns, so the first resize builds.
    if (partsFor(width()) != m_builtFor)
        build();
    else
        fitWidths();
}

namespace {

// Must match the margins and spacing set in build(); the widths are computed from these, not read
// from the layout.
constexpr int kMargins = 16 + 12;
constexpr int kSpacing = 10;

// Each segment's value is its WorkspaceView number, which build() casts back when the choice
// changes; this needs the enum to run from 0 without gaps.
QList<AppSegmented::Segment> viewSegments()
{
    QList<AppSegmented::Segment> segments;
    for (int i = 0; i < kWorkspaceViewCount; ++i)
        segments.append({i, workspaceViewLabel(static_cast<WorkspaceView>(i))});
    return segments;
}

QString statusText(TerminalSession* session)
{
    const bool connected = session->status() == SessionStatus::connected;
    const bool stuck = connected && session->unresponsiveSince().has_value();
    return stuck ? tx(u"Not responding", u"无响应") : sessionStatusLabel(session->status());
}

} // namespace

int WorkspaceHeader::nameRoom(int w) const
{
    const int nameWidth = QFontMetrics(kitSmallTitleFont())
                              .horizontalAdvance(QString::fromStdString(m_server.name));
    // A third of the width caps the room, but never below 20, which also keeps the clamp's bounds
    // in order. A 200-wide name gets 160 at w = 600 and 100 at w = 300.
    return std::clamp(std::min(nameWidth, kNameRoom), 20, std::max(20, w / 3));
}

int WorkspaceHeader::viewsWidth(int w) const
{
    // The views take their whole width while the row has it beside the name's room; short of
    // that they give up their padding first, and the name gives up its room before any label
    // of theirs is cut.
    const AppSegmented views(0, viewSegments(), false, 28);
    const int most = std::clamp(w - 64, 0, std::max(w, 0));
    // With a 200-wide name at w = 400, nameRoom() is 133 and beside is 400 - 28 - 10 - 133 = 229.
    // Views that prefer 260 and need at least 200 get 229; if they needed 240 they would get it,
    // and fitWidths() would leave the name 122.
    const int beside = w - kMargins - kSpacing - nameRoom(w);
    return std::min(
        {views.sizeHint().width(), most, std::max(views.minimumSizeHint().width(), beside)});
}

void WorkspaceHeader::fitWidths()
{
    const int w = width();
    const int viewsAt = viewsWidth(w);
    if (m_views)
        m_views->setFixedWidth(viewsAt);
    // The name keeps its room (or its whole width when shorter) before the views shrink, and
    // what the views' labels leave of it when they need more.
    if (m_name)
        m_name->setMinimumWidth(std::clamp(w - kMargins - kSpacing - viewsAt, 20, nameRoom(w)));
}

int WorkspaceHeader::partsFor(int w) const
{
    // The tag and the address come at 400 and 520, each only while the name keeps its room.
    const int nameWidth = QFontMetrics(kitSmallTitleFont())
                              .horizontalAdvance(QString::fromStdString(m_server.name));
    const int name = std::min(nameWidth, kNameRoom);
    // Say w = 600 with a 200-wide name and views of 260: room is 600 - 28 - 260 - 10 - 160 = 142.
    // A tag needing 80 leaves 62, short of the address's 130; at w = 700 both fit. A negative room
    // shows neither.
    int room = w - kMargins - viewsWidth(w) - kSpacing - name;
    int parts = 0;
    if (m_session && w >= 400) {
        const AppTag tag(statusText(m_session), AppTone::neutral);
        const int need = tag.sizeHint().width() + kSpacing;
        if (room >= need) {
            parts |= 1;
            room -= need;
        }
    }
    if (w >= 520 && room >= kAddressRoom + kSpacing)
        parts |= 2;
    return parts;
}

void WorkspaceHeader::build()
{
    const int w = width();
    m_builtFor = partsFor(w);
    // Takes the old name and views with it; m_name and m_views are set again below before
    // fitWidths() uses them.
    delete m_row;
    m_row = new QWidget(this);
    layout()->addWidget(m_row);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);

    auto* name = new NameLabel(QString::fromStdString(m_server.name));
    name->setObjectName(QStringLiteral("workspace.name"));
    name->setFont(kitSmallTitleFont());
    m_name = name;
    // Ignored keeps a long name from demanding its full width; fitWidths() sets its minimum
    // instead.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    if (m_session && (m_builtFor & 1)) {
        const bool connected = m_session->status() == SessionStatus::connected;
        const bool stuck = connected && m_session->unresponsiveSince().has_value();
        auto* tag = new AppTag(statusText(m_session),
            stuck           ? AppTone::warning
                : connected ? AppTone::success
                            : AppTone::neutral);
        tag->setObjectName(QStringLiteral("workspace.status"));
        row->addWidget(tag);
    }
    if (m_builtFor & 2) {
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
    auto* views = new AppSegmented(static_cast<int>(m_view), viewSegments(), false, 28);
    views->setObjectName(QStringLiteral("shell.views"));
    views->setAccessibleName(tx(u"View", u"视图"));
    m_views = views;
    connect(views, &AppSegmented::changed, this, [this](const QVariant& value) {
        if (m_onView)
            m_onView(static_cast<WorkspaceView>(value.toInt()));
    });
    row->addWidget(views);
    fitWidths();
    // A child made after its parent became visible is not shown along with it, so the new row is
    // shown explicitly once its widths are set.
    m_row->show();
}

} // namespace tarnwick
