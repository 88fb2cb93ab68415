// A command shown to be copied, in each place one is shown (an agent's install and uninstall
// commands, an MCP tool's configuration, the assistant's command card, an activity entry), read,
// selected and copied as a screen reader's user does it: through the accessibility interfaces.
// What is read, what is selected and what a copy holds are the command's own characters, never
// what keeps its lines from breaking after a dash or a slash.
#include "widget_fixture.h"

#include "activity/activity_entry_row.h"
#include "ai/ai_command_card.h"
#include "beacon/beacon_code_box.h"
#include "l10n/localization.h"
#include "mcp/mcp_client_config.h"
#include "support/accessibility_on.h"
#include "support/accessible_texts.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/copy_button.h"
#include "widgets/wrapping_text.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include <functional>

namespace tarnwick {
namespace {

using test::spinUntil;

constexpr QChar kJoiner(0x2060);

const QString kAdd
    = QStringLiteral("claude mcp add --transport http tarnwick http://127.0.0.1:43127/mcp --header "
                     "\"Authorization: Bearer tw_0123456789\"");
const QString kInstall = QStringLiteral(
    "curl -fsSL https://agents.example/v1/install.sh | sudo sh -s -- --token tw_a1b2c3 "
    "--server https://sync.example/api/v1");
const QString kUninstall = QStringLiteral(
    "f=$(mktemp) && curl -fsSLo \"$f\" 'https://agents.example/v1/install.sh' && sudo sh "
    "\"$f\" uninstall --purge");

struct Shown {
    QWidget* root = nullptr; // Everything the place shows, to read all of it.
    WrappingText* view = nullptr;
    QString command;
};

struct Place {
    const char* name;
    std::function<Shown(QWidget* window)> show;
    // The part of the command to select.
    QString part;
};

std::vector<Place> places()
{
    std::vector<Place> out;
    for (const auto& [key, command] :
        {std::pair {"beacon.install", kInstall}, std::pair {"beacon.uninstall", kUninstall}}) {
        out.push_back({key,
            [key, command](QWidget* window) {
                auto* box = new BeaconCodeBox(QString::fromLatin1(key), command, window);
                box->setGeometry(10, 10, 280, box->heightForWidth(280));
                box->show();
                return Shown {box,
                    box->findChild<WrappingText*>(QString::fromLatin1(key) + ".text"), command};
            },
            QStringLiteral("https://agents.example/v1/install.sh")});
    }
    out.push_back({"mcp.config",
        [](QWidget* window) {
            McpConfigInputs config;
            config.token.name = "claude";
            config.secret = QStringLiteral("tw_0123456789");
            config.localUrl = QStringLiteral("http://127.0.0.1:43127/mcp");
            AppDialog* dialog = openMcpConfigDialog(window, config);
            EXPECT_TRUE(spinUntil([&] { return dialog->isVisible(); }));
            return Shown {dialog,
                dialog->findChild<WrappingText*>(QStringLiteral("mcp.config.snippet")),
                mcpConfigFor(McpTool::claudeCode, config.localUrl, config.secret)};
        },
        QStringLiteral("--transport http")});
    out.push_back({"ai.command",
        [](QWidget* window) {
            protocol::AiTranscriptItem item;
            item.kind = protocol::AiItemKind::command;
            item.id = "c1";
            item.text = kAdd.toStdString();
            item.state = protocol::AiCommandState::awaiting;
            auto* card = new AiCommandCard(
                item, [](std::optional<QString>) {}, [] {}, window);
            card->setGeometry(10, 10, 300, card->heightForWidth(300));
            card->show();
            return Shown {
                card, card->findChild<WrappingText*>(QStringLiteral("ai.commandText")), kAdd};
        },
        QStringLiteral("http://127.0.0.1:43127/mcp")});
    out.push_back({"activity",
        [](QWidget* window) {
            protocol::ActivityItem item;
            item.id = 7;
            item.startedAt = 1'700'000'000'000;
            item.type = protocol::ActivityType::command;
            item.text = kAdd.toStdString();
            item.status = protocol::ActivityStatus::done;
            item.exitCode = 0;
            auto* row = new ActivityEntryRow(window);
            row->setInputs({item, QStringLiteral("web"), std::nullopt, false, 0});
            row->setGeometry(10, 10, 360, row->heightForWidth(360));
            row->show();
            return Shown {row, row->findChild<WrappingText*>(), kAdd};
        },
        QStringLiteral("--transport")});
    return out;
}

// Where the text interface puts the character at `offset`, in the view's viewport.
QPoint inViewport(WrappingText* view, QAccessibleTextInterface* text, int offset, qreal across)
{
    const QRect box = text->characterRect(offset);
    return view->viewport()->mapFromGlobal(
        QPoint(box.left() + int(box.width() * across), box.center().y()));
}

class CommandReadingTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        test::WindowTest::SetUp();
    }
};

TEST_F(CommandReadingTest, WhatIsReadSelectedAndCopiedIsTheCommandsOwnCharacters)
{
    for (const Place& place : places()) {
        SCOPED_TRACE(place.name);
        test::AccessibilityOn reader;
        const Shown shown = place.show(window.get());
        QPointer<QWidget> root(shown.root);
        ASSERT_NE(shown.view, nullptr);
        WrappingText* view = shown.view;
        const QString& command = shown.command;
        ASSERT_EQ(view->text(), command);
        ASSERT_TRUE(spinUntil([&] { return view->isVisible() && view->width() > 0; }));
        QCoreApplication::processEvents();
        ASSERT_GT(view->document()->toPlainText().count(kJoiner), 0)
            << "the command's lines are kept from breaking inside its words";

        // Everything read of the place, and every change of text told while it was made.
        QStringList read = test::accessibleTexts(shown.root);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(iface, nullptr);
        read << iface->text(QAccessible::Description);
        for (const auto& heard : reader.heard())
            read << heard.text;
        for (const QString& text : read)
            EXPECT_FALSE(text.contains(kJoiner)) << text.toStdString();
        EXPECT_EQ(iface->role(), QAccessible::EditableText);
        EXPECT_TRUE(iface->state().readOnly);
        EXPECT_EQ(iface->text(QAccessible::Value), command);

        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        const int count = text->characterCount();
        ASSERT_EQ(count, command.size());
        EXPECT_EQ(text->text(0, count), command);
        EXPECT_EQ(text->text(0, -1), command);

        // Offset for offset the command's: the caret, each character, its place on the screen.
        for (int k = 0; k <= count; ++k) {
            text->setCursorPosition(k);
            ASSERT_EQ(text->cursorPosition(), k);
            if (k == count)
                break;
            int start = -1;
            int end = -1;
            EXPECT_EQ(
                text->textAtOffset(k, QAccessible::CharBoundary, &start, &end), command.mid(k, 1));
            EXPECT_EQ(start, k);
            if (command.at(k).isSpace())
                continue;
            const QRect box = text->characterRect(k);
            EXPECT_GT(box.width(), 0) << k;
            EXPECT_EQ(
                text->offsetAtPoint(QPoint(box.left() + box.width() / 4, box.center().y())), k);
        }
        // The lines as shown, one after another, are the command.
        QStringList lines;
        int start = 0;
        int end = 0;
        while (end < count && lines.size() < 100) {
            const int from = end;
            lines << text->textAtOffset(from, QAccessible::LineBoundary, &start, &end);
            ASSERT_EQ(start, from);
        }
        EXPECT_EQ(lines.join(QString()), command);
        ASSERT_GT(lines.size(), 1) << "the command wraps";
        EXPECT_EQ(text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end), lines[1]);
        EXPECT_EQ(text->textBeforeOffset(start, QAccessible::LineBoundary, &start, &end), lines[0]);

        // A selection made through the interface reads and copies as the command's part.
        const int from = int(command.indexOf(place.part));
        ASSERT_GE(from, 0);
        const int to = from + int(place.part.size());
        text->setSelection(0, from, to);
        ASSERT_EQ(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(from, to));
        EXPECT_EQ(text->text(start, end), place.part);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), place.part);

        // And one made with the mouse, from the first character of the part to its last, the
        // same, told to the reader in the command's offsets.
        text->removeSelection(0);
        EXPECT_EQ(text->selectionCount(), 0);
        QGuiApplication::clipboard()->clear();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inViewport(view, text, from, 0.1));
        QTest::mouseMove(view->viewport(), inViewport(view, text, to - 1, 0.5));
        QTest::mouseMove(view->viewport(), inViewport(view, text, to - 1, 0.9));
        QTest::mouseRelease(
            view->viewport(), Qt::LeftButton, {}, inViewport(view, text, to - 1, 0.9));
        text->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(from, to));
        EXPECT_EQ(text->cursorPosition(), to);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), place.part);

        // The place's copy button copies the whole command.
        if (auto* copy = shown.root->findChild<CopyButton*>()) {
            QGuiApplication::clipboard()->clear();
            QTest::mouseClick(copy->button(), Qt::LeftButton);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
        }

        // A new text is told as the text itself.
        reader.forget();
        view->setText(place.part + QStringLiteral(" --and /more/of-it"));
        bool told = false;
        for (const auto& heard : reader.heard()) {
            EXPECT_FALSE(heard.text.contains(kJoiner)) << heard.text.toStdString();
            told = told || heard.text.contains(QStringLiteral("--and /more/of-it"));
        }
        EXPECT_TRUE(told);

        if (auto* dialog = qobject_cast<AppDialog*>(root.data()))
            dialog->reject();
        else
            delete root.data();
        spinUntil([&] { return !root || !root->isVisible(); });
    }
}

} // namespace
} // namespace tarnwick
