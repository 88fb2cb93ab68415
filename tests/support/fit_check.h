// Reads a laid-out window for what a user would find cut or covered: a label or button whose text
// needs more room than it has and neither elides nor wraps (or wraps into fewer lines than it
// needs, or elides on the last of more lines than it is tall enough for), a label cut at its start,
// a text squeezed into a column too narrow to read it (three lines or more in under 120 px), a
// read-only text box more than twice as tall as its text, a field whose hint is cut, a control
// that lies partly outside its parent with no scroll area holding it, and two controls that
// overlap, or a control over text another widget paints. Besides, text a control paints itself
// that runs past its box or its clip, or lines it paints below its box (or a segment label of a
// switch that it elides), a label elided short of the room it has (cut at a width of its own
// rather than the label's, with the whole text in its tooltip), two controls whose
// different texts elide to the same one with nothing to tell them apart, and a button pushed out
// of sight in a row that scrolls sideways, and content of a scroll area wider than its view where
// the rest cannot be reached: the view does not scroll sideways, or it is a list that scrolls up
// and down and is meant to take the view's width (there, the items that hold it wider are named
// too). For the fit check over every screen, and for galleries that want to say what they found.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tarnwick::test {

struct FitFault {
    enum class Kind {
        cut,
        squeezed,
        tooTall,
        hint,
        outside,
        overlap,
        paintedCut,
        shortElision,
        alike,
        scrolledAway,
        tooWide
    };
    Kind kind;
    // The control's key (objectName) or, without one, its class and the key of the nearest
    // ancestor that has one.
    QString control;
    // What it shows (its text or hint), or the other control of an overlap.
    QString detail;

    [[nodiscard]] QString kindName() const;
    [[nodiscard]] QString describe() const;
};

// Checks every shown widget under `window` (itself included). Widgets for which `skip` holds are
// left out together with everything inside them.
[[nodiscard]] std::vector<FitFault> findFitFaults(
    QWidget* window, const std::function<bool(const QWidget*)>& skip = {});

// The name a fault gives a control: its key, else "Class in ancestor-key".
[[nodiscard]] QString fitControlName(const QWidget* widget);

} // namespace tarnwick::test
