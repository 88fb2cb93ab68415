// The assistant's side panel: header, banners, the open chat's transcript (or the start screen),
// the composer with the scope row, model and mode buttons, and the chat list over it. It owns no
// chat data: everything goes through the controller, and it redraws from the controller's items.
#pragma once

#include "ai/ai_items.h"
#include "ai/ai_transcript_items.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace tarnwick {

class AiChatList;
class AiController;
class AiExecButton;
class AiModelButton;
class AiScopeRow;
class AppButton;
class AppIconButton;
class AppState;

class AiPanel final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onSettings; // opens the settings on the assistant's section
        std::function<void()> onClose;
    };

    AiPanel(AppState& state, AiController& controller, Actions actions, QWidget* parent = nullptr);
    ~AiPanel() override;

    // The terminal of the session shown for the selected server, or none, with its session when
    // it has one (whose connection decides whether code can go into it). The panel redraws as
    // either changes what its answers' code blocks offer.
    void setTerminal(TerminalModel* terminal, TerminalSession* session = nullptr);
    [[nodiscard]] TerminalModel* terminal() const { return m_terminal; }

    // The start screen's choice: replaces the input, nothing is sent.
    void fill(const QString& prompt);
    [[nodiscard]] QPlainTextEdit* input() const { return m_input; }
    [[nodiscard]] bool following() const { return m_follow; }
    [[nodiscard]] bool chatsShown() const { return m_showChats; }
    // The chat list, while it is shown.
    [[nodiscard]] AiChatList* chatList() const;
    [[nodiscard]] QScrollArea* transcript() const { return m_scroll; }
    // The view of an item, while it is shown.
    [[nodiscard]] QWidget* viewOf(const AiItem* item) const;

    // What answers' code blocks do in this panel. A block that cannot go says why in a notice
    // above the composer ("ai.sendRefused").
    void sendToTerminal(const QString& code);
    [[nodiscard]] bool canSendToTerminal(const QString& language) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void send();
    void takeQuote();
    void scheduleRefresh();
    void refresh();
    void refreshItems();
    void refreshBanners();
    void refreshComposer();
    void showChats(bool on);
    void openActivity();
    void scheduleFollow();
    void showSendRefusal(const QString& text);
    [[nodiscard]] AiItemViewContext itemContext();

    AppState& m_state;
    QPointer<AiController> m_controller;
    Actions m_actions;
    QPointer<TerminalModel> m_terminal;
    QPointer<TerminalSession> m_session;
    QMetaObject::Connection m_sessionWatch;
    bool m_includeTerminal = true;
    bool m_showChats = false;
    bool m_follow = true;
    bool m_jumping = false;
    bool m_refreshPending = false;

    AppIconButton* m_chatsToggle;
    AppIconButton* m_newChat;
    QLabel* m_title;
    QString m_titleText; // What the title was elided from, and into how much room.
    int m_titleRoom = -1;
    QWidget* m_runAllBanner = nullptr;
    QWidget* m_serviceBanner = nullptr;
    QString m_serviceBannerKey;
    QVBoxLayout* m_bannerSlot;
    QVBoxLayout* m_composerColumn;
    QWidget* m_sendRefused = nullptr; // Child while a refused send is told.
    QTimer* m_sendRefusedTimer; // Child.
    QStackedWidget* m_body;
    QWidget* m_starter = nullptr;
    std::optional<bool> m_starterHasServer;
    bool m_starterRunsAll = false;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    std::map<const AiItem*, AiItemView> m_views; // Their widgets are children of m_list.
    AiScopeRow* m_scopeRow;
    QWidget* m_composerBox; // The input's rounded box, drawn by the panel.
    QPlainTextEdit* m_input;
    AiModelButton* m_modelButton;
    AiExecButton* m_execButton;
    AppIconButton* m_includeToggle;
    AppButton* m_send;
    AppButton* m_stop;
    QWidget* m_overlay; // The scrim under the chat list; child.
    QPointer<AiChatList> m_chatList; // Child of the overlay while the list is shown.
};

} // namespace tarnwick
