// Bringing a control into view inside the scroll areas that hold it: an error line that appears
// under a form taller than its window would otherwise stand below what shows, and a press of
// Save that seems to do nothing says nothing.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace tarnwick {

// The room kept around a control brought into view, in px.
inline constexpr int kIntoViewMargin = 16;

// Brings `widget` into view once the layouts have taken the change that showed it (the line
// grows the form first). Several asks before control returns to the event loop bring the
// topmost of them that shows, a form's first problem. Inside an AppDialog the dialog takes its
// new size first. Focus stays where it is.
void bringIntoView(QWidget* widget);

// Lays out what lies between `widget` and each scroll area that holds it, innermost first up to
// `within` (every one when null), and scrolls each so that `widget` shows with
// `kIntoViewMargin` around it. At once: the caller has let the change land.
void scrollIntoView(QWidget* widget, QWidget* within = nullptr);

// Activates the layouts from `widget`'s parent up to `top` (included), inner first, so that a
// line just shown or hidden has its place and its ancestors their sizes before control returns
// to the event loop.
void settleLayoutsUpTo(QWidget* widget, QWidget* top);

// Of `widgets`, the one that stands highest in `within` and shows there; null when none does.
[[nodiscard]] QWidget* topmostShown(const QList<QPointer<QWidget>>& widgets, QWidget* within);

// Marks `line` as an error line of its form, for `bringErrorsIntoView`.
void markErrorLine(QWidget* line);

// Shows `text` in the error line `line` (marking it) and brings it into view when it appears or
// says something new; none or an empty text hides the line. A form redrawn with the error it
// already shows stays where the user scrolled it.
void showErrorLine(QLabel* line, const std::optional<QString>& text);

// Brings the first error line that `form` shows into view: a press of Save that finds the
// problems it found before shows them again.
void bringErrorsIntoView(QWidget* form);

} // namespace tarnwick
