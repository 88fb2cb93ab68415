// The transcript items of the assistant's open chat. The controller owns them and changes the
// growing kinds (answer text, reasoning, command cards) in place before it notifies; views only
// read them and key their widgets by the item's address.
#pragma once

#include "l10n/worded_text.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick {

enum class AiItemType { userMessage, assistantText, thinking, command, modelSwitch, error };

enum class AiCommandStatus { awaitingApproval, running, finished, failed, rejected };

struct AiItem {
    explicit AiItem(AiItemType type)
        : type(type)
    {
    }
    virtual ~AiItem() = default;
    const AiItemType type;
};

struct AiUserMessage final : AiItem {
    explicit AiUserMessage(QString text)
        : AiItem(AiItemType::userMessage)
        , text(std::move(text))
    {
    }
    QString text;
};

struct AiAssistantText final : AiItem {
    explicit AiAssistantText(QString text)
        : AiItem(AiItemType::assistantText)
        , text(std::move(text))
    {
    }
    QString text;
};

struct AiThinking final : AiItem {
    AiThinking()
        : AiItem(AiItemType::thinking)
    {
    }
    QString text;
    std::optional<int64_t> millis; // Total reasoning time; none until a reasoning-done event.
    bool active = false; // Reasoning still streaming.
};

struct AiCommand final : AiItem {
    AiCommand()
        : AiItem(AiItemType::command)
    {
    }
    QString id; // Given by the backend.
    QString serverLabel;
    bool local = false; // Runs on this computer.
    QString command;
    QString note;
    bool needsApproval = false;
    AiCommandStatus status = AiCommandStatus::running;
    QString output;
    QString stderrText;
    std::optional<int> exitCode;
    bool truncated = false;
    bool timedOut = false;
    std::optional<QString> error;
};

struct AiModelSwitch final : AiItem {
    explicit AiModelSwitch(QString label)
        : AiItem(AiItemType::modelSwitch)
        , label(std::move(label))
    {
    }
    QString label;
};

// A failed turn; worded in the language in force each time it is shown.
struct AiError final : AiItem {
    explicit AiError(WordedText message)
        : AiItem(AiItemType::error)
        , message(std::move(message))
    {
    }
    WordedText message;
};

using AiItemPtr = std::shared_ptr<AiItem>;

template <class T> T* aiItemAs(const AiItemPtr& item)
{
    return dynamic_cast<T*>(item.get());
}

} // namespace tarnwick
