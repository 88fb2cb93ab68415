// The software-update card of the about section: what the updater is doing, a button to check
// now (or to view a found update) and the two automatic switches. Follows its source at once.
#pragma once

#include "settings/update_source.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tarnwick {

class AppButton;
class AppSwitch;

class UpdateCard final : public QWidget {
    Q_OBJECT

public:
    explicit UpdateCard(UpdateSource* source, QWidget* parent = nullptr);

    void refresh();
    // The status line for a state, in the language in force; `now` decides whether the last
    // check is shown with its date.
    [[nodiscard]] static QString statusText(const UpdateCardState& state, const QDateTime& now);
    // "HH:mm" on the day of `now`, else "yyyy-MM-dd HH:mm", in local time.
    [[nodiscard]] static QString clockText(const QDateTime& time, const QDateTime& now);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<UpdateSource> m_source;
    QLabel* m_title;
    QLabel* m_status;
    AppButton* m_check;
    AppButton* m_view;
    QWidget* m_checksRow;
    AppSwitch* m_checks;
    QWidget* m_downloadsRow;
    AppSwitch* m_downloads;
    bool m_marked = false;
};

} // namespace tarnwick
