// A dialog with one name field: a title, the text it starts with, a hint, a note under the
// field, and a check that may refuse the text with a reason.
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
    // The reason the text is refused, or none.
    std::function<std::optional<QString>(const QString&)> validator;
};

// The entered text (as typed), or none when cancelled.
QCoro::Task<std::optional<QString>> showNameDialog(QWidget* context, NameDialogOptions options);

} // namespace tarnwick
