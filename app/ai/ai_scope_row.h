// The execution scope under the assistant's input: a row with the scope's summary, and the
// picker it opens, in which the user ticks the current server, this computer, whole groups and
// single servers. Every change goes to the controller at once.
#pragma once

#include "widgets/kit_accessibility.h"

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tarnwick {

class AiController;
class GlyphView;

struct AiScopeSources {
    std::function<std::vector<protocol::Server>()> servers;
    std::function<std::optional<protocol::Server>()> current;
    std::function<QString(const protocol::Server&)> addressLabel;
    // Whether the execution mode runs commands without asking; none: it does not.
    std::function<bool()> runsEverything;
};

// The picker's content; rebuilt whenever the controller notifies.
class AiScopePicker final : public QWidget {
    Q_OBJECT
public:
    AiScopePicker(AiController& controller, AiScopeSources sources, bool focusSearch,
        QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* search() const { return m_search; }
    void rebuild();

private:
    void rebuildRows();

    AiController& m_controller;
    AiScopeSources m_sources;
    QLineEdit* m_search;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_footer;
};

class AiScopeRow final : public QWidget {
    Q_OBJECT
public:
    AiScopeRow(AiController& controller, AiScopeSources sources, QWidget* parent = nullptr);
    void refresh();
    // Opens the picker: a popover above the row, or a dialog in a narrow window.
    void openPicker();
    [[nodiscard]] QWidget* chip() const { return m_chip; }
    [[nodiscard]] QString summaryText() const;

private:
    AiController& m_controller;
    AiScopeSources m_sources;
    QWidget* m_chip;
    QLabel* m_summary;
    QWidget* m_iconSlot;
    QString m_shown; // What the row was last drawn from.
};

} // namespace tarnwick
