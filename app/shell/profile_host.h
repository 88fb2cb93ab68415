// The window's root view: the application view of the open profile, or a blank area while the
// profile controller is busy (starting or switching) or no profile is open. Every profile
// switch discards the whole application view and builds a new one.
#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace tarnwick {

class MethodChannel;
class ProfileController;
class TarnwickApp;

class ProfileHost final : public QWidget {
    Q_OBJECT

public:
    // `profiles` and `window` outlive this view.
    ProfileHost(ProfileController& profiles, MethodChannel& window, QWidget* parent = nullptr);

    // The application view shown, or null while blank.
    [[nodiscard]] TarnwickApp* app() const;

private:
    void refresh();

    ProfileController& m_profiles; // Not owned.
    MethodChannel& m_window; // Not owned.
    QStackedLayout* m_stack;
    QWidget* m_blank;
    QPointer<TarnwickApp> m_app;
    int m_generation = -1;
};

} // namespace tarnwick
