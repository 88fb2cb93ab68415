// The scrolling row of the session tab strip: a band, the 28 px row of tabs and a second band
// holding the scroll thumb. Every tab gets a fair share of the width down to 116 px; when they
// still do not fit, the row scrolls sideways (wheel, thumb, dragging the row, or the keyboard
// focus moving to a tab), the edge with more tabs beyond it is shaded, and tabs less than half
// in view are counted.
// The row moves by jumps, never by animation. GUI thread only.
#pragma once

#include "shell/tab_strip_geometry.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

namespace tarnwick {

class SessionTab;
class TabEdgeShadow;
class TabScrollThumb;
class TerminalSession;

// Who a tab is: a page tab by its key, a terminal tab by its session.
struct TabIdentity {
    QString page;
    const TerminalSession* session = nullptr;
    friend bool operator==(const TabIdentity&, const TabIdentity&) = default;
};

class TabStrip final : public QWidget {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent = nullptr);

    // The tabs in display order (the strip takes them as children of its row) and the selected
    // one. A change of the selected identity or of the number of tabs brings the selected tab
    // into view; other changes leave the row where it is.
    void setTabs(std::vector<TabIdentity> identities, std::optional<TabIdentity> selected,
        std::vector<SessionTab*> views, int margin);

    [[nodiscard]] double offset() const { return m_offset; }
    [[nodiscard]] double maxOffset() const { return m_maxOffset; }
    [[nodiscard]] int viewportWidth() const;
    [[nodiscard]] int hiddenCount() const { return m_hidden; }
    [[nodiscard]] tab_strip::Edges edges() const { return m_edges; }
    [[nodiscard]] bool thumbShown() const;
    [[nodiscard]] const std::vector<tab_strip::Span>& spans() const { return m_spans; }
    [[nodiscard]] QWidget* row() const { return m_row; }

    // Jumps to `offset` (clamped), as a scroll step does.
    void jumpTo(double offset);
    // Brings the selected tab fully into view.
    void reveal();
    // Brings the tab of `view` fully into view.
    void revealView(SessionTab* view);

signals:
    void hiddenCountChanged(int hidden);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    // Where the selected tab lies in the row; none without a selected tab.
    [[nodiscard]] std::optional<tab_strip::Span> selectedSpan() const;
    void moveRow();
    void updateEdges();
    void onScrolled();
    void updateThumb();

    std::vector<TabIdentity> m_identities;
    std::optional<TabIdentity> m_selected;
    std::vector<QPointer<SessionTab>> m_views;
    std::vector<tab_strip::Span> m_spans;
    int m_margin = 3;
    double m_offset = 0;
    double m_maxOffset = 0;
    tab_strip::Edges m_edges;
    int m_hidden = 0;
    bool m_hovered = false;
    bool m_scrolling = false;
    bool m_dragging = false;
    bool m_revealPending = true;
    // A press on a tab that may become a sideways drag of the row: where it started, and
    // whether it has moved far enough to be a drag (then the release selects nothing).
    std::optional<double> m_pressX;
    bool m_rowDragged = false;
    QTimer m_thumbTimer;

    QWidget* m_viewport; // Child: clips the row.
    QWidget* m_row; // Child of the viewport; holds the tabs.
    TabEdgeShadow* m_startShadow; // Child of the viewport.
    TabEdgeShadow* m_endShadow; // Child of the viewport.
    TabScrollThumb* m_thumb; // Child.
};

} // namespace tarnwick
