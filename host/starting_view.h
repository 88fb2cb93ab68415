// What the window shows while the program starts, before the application's root view is there:
// the theme's background and, while start-up waits on the system keyring (which may first ask
// the user for its password), a line saying so.
#pragma once

#include <QWidget>

class QLabel;

namespace tarnwick {

class StartingView final : public QWidget {
    Q_OBJECT

public:
    explicit StartingView(QWidget* parent = nullptr);

    void setWaitingForKeyring(bool waiting);
    [[nodiscard]] bool waitingForKeyring() const { return m_waiting; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Made the first time it is needed, so the first frame loads none of the interface's fonts.
    QLabel* m_note = nullptr; // Child.
    bool m_waiting = false;
};

} // namespace tarnwick
