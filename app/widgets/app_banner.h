// An inline notice: a full-width band in a tone's surface with an optional icon, the text
// (wrapping) and an optional action at the right end.
#pragma once

#include "theme/app_icons.h"
#include "widgets/app_tone.h"

#include <QWidget>

#include <optional>

namespace tarnwick {

class AppBanner final : public QWidget {
    Q_OBJECT
public:
    AppBanner(const QString& text, AppTone tone, std::optional<AppIcon> icon = std::nullopt,
              QWidget* action = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppTone m_tone;
};

}  // namespace tarnwick
