// The local terminal tabs of a profile. The local shell and its emulator come with the local
// terminal pane; until then a session holds its number, title and size. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick {

class LocalTerminalSession : public QObject {
    Q_OBJECT

public:
    explicit LocalTerminalSession(int number, QObject* parent = nullptr);

    [[nodiscard]] int number() const { return m_number; }
    [[nodiscard]] const std::optional<QString>& customTitle() const { return m_title; }
    // "Local" for number 1, else "Local N".
    [[nodiscard]] QString defaultTitle() const;
    [[nodiscard]] QString title() const { return m_title.value_or(defaultTitle()); }
    // Trims; an empty name restores the default.
    void rename(const QString& name);
    // Whether a program runs in it; false on any error.
    [[nodiscard]] virtual bool busy() const { return m_busy; }
    virtual void clearScreen() { ++m_clears; }
    [[nodiscard]] int clears() const { return m_clears; }
    [[nodiscard]] int columns() const { return m_columns; }
    [[nodiscard]] int rows() const { return m_rows; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    virtual void dispose() { m_disposed = true; }

    // For the shell work and for tests.
    void setBusy(bool busy) { m_busy = busy; }
    void setSize(int columns, int rows);

signals:
    void changed();

private:
    int m_number;
    std::optional<QString> m_title;
    int m_columns = 80;
    int m_rows = 24;
    int m_clears = 0;
    bool m_busy = false;
    bool m_disposed = false;
};

class LocalTerminals : public QObject {
    Q_OBJECT

public:
    explicit LocalTerminals(QObject* parent = nullptr);

    // Starts a new local shell with the lowest free tab number.
    LocalTerminalSession* open();
    // Removes, ends and disposes one session.
    void close(LocalTerminalSession* session);
    [[nodiscard]] const std::vector<LocalTerminalSession*>& sessions() const { return m_sessions; }
    void dispose();

signals:
    void changed();

private:
    std::vector<LocalTerminalSession*> m_sessions; // Children.
    bool m_disposed = false;
};

} // namespace tarnwick
