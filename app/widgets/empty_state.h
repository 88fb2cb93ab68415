// The placeholder of an empty list or pane: a large thin icon, an optional title and message,
// and an optional action, centred in the space given.
#pragma once

#include "theme/app_icons.h"

#include <QFont>
#include <QScrollArea>

#include <optional>

namespace tarnwick {

class EmptyState final : public QScrollArea {
    Q_OBJECT
public:
    EmptyState(AppIcon icon, const QString& title = {}, const QString& message = {},
               QWidget* action = nullptr, std::optional<QFont> messageFont = std::nullopt,
               QWidget* parent = nullptr);
};

}  // namespace tarnwick
