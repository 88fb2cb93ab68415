// The path box of the files pane: a line edit that, while it does not have the focus and its
// path is wider than the box, shows the path cut at its start with "…", so that its end (the
// folder one is in: "…/log/nginx") stays in sight; its tooltip then holds the whole path. With
// the focus it shows and edits the whole path. Its text, which is what assistive technology
// reads, is always the whole path.
#pragma once

#include <QLineEdit>

namespace tarnwick {

class PathField final : public QLineEdit {
    Q_OBJECT
public:
    explicit PathField(QWidget* parent = nullptr);

    // What the box shows now: the whole text, or the text cut at its start.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool elided() const { return shownText() != text(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The line the text stands on, as QLineEdit lays it out.
    [[nodiscard]] QRect textLine() const;
};

} // namespace tarnwick
