// A dialog with one name field: a title, a "Name" row 460 wide with the text it starts with, a
// hint ("e.g. nginx" when none is given), a note under the field, and a check that may refuse
// the text with a reason. Every name the user gives (folders, station files, tabs, chats,
// devices, the nickname) goes through it. The keys are "cloud.folder.name", "cloud.folder.note"
// and "cloud.folder.save".
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

struct NameDialogOptions {
    QString title;
    QString initial;
    QString hint;
    QString note;
    // The reason the text is refused, or none. It sees the text as typed.
    std::function<std::optional<QString>(const QString&)> validator;
    // Select the name's stem when the dialog opens, instead of the whole text.
    bool selectStem = false;
};

// What `selectStem` selects of `name`: from its start up to its last "." when that stands at
// index 1 or later, else the whole name (report.final.pdf: report.final; .env: all of it).
[[nodiscard]] qsizetype stemLength(const QString& name);

// The accepted text trimmed of surrounding blanks, or none when cancelled. A refusal shows under
// the field and stays until the next Save.
QCoro::Task<std::optional<QString>> showNameDialog(QWidget* context, NameDialogOptions options);

} // namespace tarnwick
