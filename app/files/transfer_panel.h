// The list of one server's transfers beside the files, newest first, with progress, speed and
// time left, and cancel, retry and remove. Progress arrives many times a second; the panel
// redraws at most every 100 ms.
#pragma once

#include "files/transfer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class FileSession;

// The detail line of a transfer row ("5.00 MB / 20.0 MB · 2.00 MB/s · 8 s left").
[[nodiscard]] QString transferDetail(const Transfer& transfer);

class TransferPanel final : public QWidget {
    Q_OBJECT
public:
    explicit TransferPanel(FileSession* session, QWidget* parent = nullptr);

    static constexpr int kRefreshMs = 100;
    // The least height of the scrolling list of cards.
    static constexpr int kListMinHeight = 24;
    // Rebuilds now instead of at the next tick.
    void refreshNow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void schedule();

    QPointer<FileSession> m_session;
    QTimer m_tick;
    bool m_stale = false;
    QLabel* m_title;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QLabel* m_empty;
    QWidget* m_footer;
    std::map<int64_t, QWidget*> m_rowById; // Children of m_rows.
};

} // namespace tarnwick
