// A dialog with one name field: a title, the text it starts with, a hint, a note under the
// field, and a check that may refuse the text with a reason.
//
// Two forms share it. The plain one (tab names, the account centre) is a bare field 400 wide
// whose error clears as the user types, and gives the text as typed. The folder form (the cloud
// space's folders and files) is a "Name" row 460 wide with the keys "cloud.folder.name",
// "cloud.folder.note" and "cloud.folder.save", the hint "e.g. nginx" when none is given, an
// error that stays until the next Save, and gives the accepted text trimmed.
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
    // The folder form (see above).
    bool folderForm = false;
};

// What `selectStem` selects of `name`: from its start up to its last "." when that stands at
// index 1 or later, else the whole name (report.final.pdf: report.final; .env: all of it).
[[nodiscard]] qsizetype stemLength(const QString& name);

// The entered text (as typed in the plain form, trimmed in the folder form), or none when
// cancelled.
QCoro::Task<std::optional<QString>> showNameDialog(QWidget* context, NameDialogOptions options);

} // namespace tarnwick
