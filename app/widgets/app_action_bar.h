// The footer row of dialogs and sheets: the leading button at the left, the actions at the right.
// Where the leading button and the actions don't fit side by side, the leading button takes a
// line of its own above the actions, so that no text of either is cut.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace tarnwick {

class AppButton;

class AppActionBar final : public QWidget {
    Q_OBJECT
public:
    AppActionBar(QList<AppButton*> actions, AppButton* leading, int horizontalPadding,
        QWidget* parent = nullptr);

    // True when `width` puts the leading button on a line of its own.
    [[nodiscard]] bool wrapsAt(int width) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QWidget* shownLeading() const;
    [[nodiscard]] QList<QWidget*> shownActions() const;
    [[nodiscard]] int actionsWidth() const;
    [[nodiscard]] int rowHeight(const QList<QWidget*>& row) const;
    void place();

    QList<QPointer<AppButton>> m_actions;
    QPointer<AppButton> m_leading;
    int m_padding;
};

} // namespace tarnwick
