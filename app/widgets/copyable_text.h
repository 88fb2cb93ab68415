// A line of text that copies a value when clicked and confirms it in its tooltip: "Click to
// copy", then the check mark and "Copied" in the success tone for 2 s. The prefix and suffix
// are shown around the text but do not react; in a narrow width the three parts share it in
// proportion to their lengths, each cut with its own ellipsis.
//
// For assistive technology the clickable text is a button, reached by Tab and pressed with
// Space or Enter.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tarnwick {

struct CopyableTextInputs {
    QString text {};
    QString copyValue {};
    QString prefix {};
    QString suffix {};
    bool enabled = true;
    std::optional<QFont> font {};
    std::optional<QColor> color {}; // textSecondary when none
    std::optional<QColor> hoverColor {}; // accentText when none
};

class CopyableText final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int kConfirmTime = 2000;
    static constexpr int kFadeTime = 200;

    explicit CopyableText(CopyableTextInputs inputs, QWidget* parent = nullptr);

    // New inputs from the owner: the copied state ends unless the copy value and the enabled
    // state stay as they were.
    void setInputs(CopyableTextInputs inputs);

    [[nodiscard]] const CopyableTextInputs& inputs() const { return m_in; }
    [[nodiscard]] bool isCopied() const { return m_copied; }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    [[nodiscard]] bool hasPendingTimer() const { return m_timer.isActive(); }
    // The tooltip shown now (empty while none) and the clickable part's box.
    [[nodiscard]] QString tooltipText() const;
    [[nodiscard]] QRect textRect() const;
    // The click on the text.
    void copy();

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return m_in.enabled ? QAccessible::Button : QAccessible::StaticText;
    }
    [[nodiscard]] QString accessibleLabel() const override
    {
        return m_in.enabled ? m_in.text : m_in.prefix + m_in.text + m_in.suffix;
    }
    [[nodiscard]] bool canPress() const override { return m_in.enabled; }
    void accessiblePress() override { copy(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Parts {
        QRectF prefix, text, suffix;
    };
    [[nodiscard]] Parts layoutParts() const;
    [[nodiscard]] QFont textFont() const;
    void setHovered(bool hovered);
    void showCopiedTip();
    void hideCopiedTip();

    CopyableTextInputs m_in;
    bool m_hovered = false;
    bool m_copied = false;
    QTimer m_timer; // The one pending timer: 2 s, then 200 ms.
    bool m_fading = false;
    QPointer<QWidget> m_tip; // The copied tooltip window; owned (deleted with this).
};

} // namespace tarnwick
