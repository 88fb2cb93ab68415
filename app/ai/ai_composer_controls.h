// The controls around the assistant's input: the start screen of an empty chat, the model and
// execution-mode buttons with their menus, the compact menu button both use, and a model
// provider's brand mark.
#pragma once

#include "widgets/app_menu.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tarnwick {

class AiController;
class AiReviewStatusBuilder;
class AppState;
class GlyphView;

// One entry of the model menu.
struct AiModelEntry {
    QString id; // "custom", "builtin:" or "builtin:" and a model id.
    QString label;
    QString hint;
    double multiplier = 1;
    bool isDefault = false;
};

// The built-in models offered now: none while signed out or before the usage is loaded.
[[nodiscard]] std::vector<AiModelEntry> builtinModelOptions(AppState& state);
// The custom endpoint's entry, when it is filled in.
[[nodiscard]] std::optional<AiModelEntry> customModelOption(AppState& state);
// The model id to show for a chat's model id ("" follows the settings).
[[nodiscard]] QString effectiveModel(AppState& state, const QString& id);
[[nodiscard]] QString modelName(AppState& state, const QString& id);
// One decimal, without a trailing ".0": 1.5 -> "1.5", 2 -> "2".
[[nodiscard]] QString multiplierText(double x);

// The brand mark of a model provider, drawn in the text colour; the generic mark otherwise.
class ProviderIcon final : public QWidget {
    Q_OBJECT
public:
    ProviderIcon(std::optional<QString> brand, int size, QWidget* parent = nullptr);
    // The brand a model name belongs to, by its prefix; none when unknown.
    [[nodiscard]] static std::optional<QString> ofModel(const QString& name);
    [[nodiscard]] const std::optional<QString>& brand() const { return m_brand; }
    [[nodiscard]] bool drawsBrand() const;

    // Its square, for whoever places it by its hint (a menu entry's leading view).
    [[nodiscard]] QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_brand;
    int m_size;
};

// A compact menu button: a leading view, the label (one line, at most 130 wide) and a chevron.
class AiBarButton final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    AiBarButton(const QString& key, QWidget* parent = nullptr);
    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    // Its label, or while it shows none (no model chosen yet) its tooltip.
    [[nodiscard]] QString accessibleLabel() const override
    {
        const QString shown = label();
        return shown.isEmpty() ? toolTip() : shown;
    }
    [[nodiscard]] bool canPress() const override { return m_enabled; }
    void accessiblePress() override;
    [[nodiscard]] bool isTapEnabled() const { return m_enabled; }
    void set(QWidget* leading, const QString& label, const QString& tooltip, bool enabled,
        bool mono, PaletteInk color = nullptr);
    [[nodiscard]] QString label() const;
    // Whether the label keeps to at most 130 px (a model's name); without the limit it takes
    // the width of its text.
    void setLabelLimited(bool limited);
    std::function<void(QWidget* self)> onTap;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kLabelLimit = 130;

    QWidget* m_leadingSlot;
    QLabel* m_label; // An ElidedLabel.
    GlyphView* m_chevron = nullptr;
    bool m_enabled = true;
    bool m_hovered = false;
    PaletteInk m_color = nullptr; // None: the label in the text colour.
};

// The model of the chat ("ai.model").
class AiModelButton final : public QWidget {
    Q_OBJECT
public:
    AiModelButton(AppState& state, AiController& controller, std::function<void()> onSettings,
        QWidget* parent = nullptr);
    void refresh();
    [[nodiscard]] AiBarButton* button() const { return m_button; }

private:
    void openMenu();
    static QCoro::Task<void> run(
        QPointer<AiModelButton> self, std::vector<AppMenuEntry<QString>> entries, QString addValue);

    AppState& m_state;
    AiController& m_controller;
    std::function<void()> m_onSettings;
    AiBarButton* m_button;
    QString m_shown; // What the button was last built from.
};

// How the AI runs commands ("ai.exec"); in review mode it follows the review status.
class AiExecButton final : public QWidget {
    Q_OBJECT
public:
    AiExecButton(AppState& state, std::function<void()> onSettings, QWidget* parent = nullptr);
    void refresh();
    [[nodiscard]] AiBarButton* button() const { return m_button; }

private:
    void openMenu();
    static QCoro::Task<void> run(QPointer<AiExecButton> self,
        std::vector<AppMenuEntry<QString>> entries, protocol::AiExecMode current);

    AppState& m_state;
    std::function<void()> m_onSettings;
    AiBarButton* m_button;
    QString m_shown; // What the button was last built from.
    AiReviewStatusBuilder* m_review = nullptr; // Child while the mode is review.
};

// The model and execution-mode buttons side by side at the start of the composer's controls;
// when the row is too narrow for both whole, the mode button goes to a line under the model
// button. The box takes the two buttons as children.
[[nodiscard]] QWidget* composerPickers(QWidget* model, QWidget* exec);

// The start screen of an empty chat: the title, a line and the task chips with "More". The line
// says how commands are let through: `runsEverything` when the execution mode runs them without
// asking.
class AiStarter final : public QWidget {
    Q_OBJECT
public:
    AiStarter(bool hasServer, bool runsEverything,
        std::function<void(const QString& prompt)> onPick, QWidget* parent = nullptr);
};

} // namespace tarnwick
