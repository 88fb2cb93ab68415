// The frame of every form dialog: title bar with a Close button, the body, and a footer of
// actions. In a window narrower than 600 px it takes the form of a sheet sliding up from the
// bottom, with Cancel and the main action moved into the sheet's title bar. The form is chosen
// again at every layout.
//
// Open it with `open()` and await `finished`; the actions' owners call accept()/done() and the
// Close button, Escape and the veil reject().
#pragma once

#include "widgets/modal_route.h"

#include <QList>
#include <QPointer>

class QScrollArea;

namespace tarnwick {

class AppButton;
class AppSheet;
class DialogSurface;

// The split of a dialog's actions in its sheet form.
struct SheetActionSplit {
    AppButton* left = nullptr; // a first text button, moved to the bar's left
    AppButton* right = nullptr; // a last filled button, moved to the bar's right
    QList<AppButton*> footer; // what stays in the footer
};
[[nodiscard]] SheetActionSplit splitSheetActions(const QList<AppButton*>& actions);

// Gives every AppButton in `bar` the look of a sheet's title bar: no fill, 12 px of padding,
// filled buttons drawn as a bold accent title (textMuted while disabled). For pages that draw
// their own sheet bar.
void applySheetBarLook(QWidget* bar);

class AppDialog final : public ModalRoute {
    Q_OBJECT
public:
    struct Options {
        QList<AppButton*> actions;
        AppButton* leading = nullptr;
        int width = 460;
        bool scrollable = false;
    };

    // Takes ownership of the body and the buttons.
    AppDialog(QWidget* context, const QString& title, QWidget* body, Options options);

    // True while the sheet form is shown.
    [[nodiscard]] bool isSheetForm() const { return m_sheetForm; }
    // The Close button of the current form, or null (a sheet whose bar holds the main action).
    [[nodiscard]] QWidget* closeButton() const { return m_closeButton; }
    // The footer of the current form, or null.
    [[nodiscard]] QWidget* footer() const { return m_footer; }
    [[nodiscard]] AppButton* sheetBarLeft() const { return m_barLeft; }
    [[nodiscard]] AppButton* sheetBarRight() const { return m_barRight; }
    [[nodiscard]] AppSheet* sheet() const { return m_sheet; }

    static constexpr int kSheetBelowWidth = 600;

    // Closes with `result`; the sheet form first slides down out of the window.
    void done(int result) override;

    // Scrolls `child` of the body into view once the dialog has taken its new size (an error
    // line shown under a form); of several children asked for before control returns to the
    // event loop, the topmost that shows. `bringIntoView` comes here for a dialog's children.
    void keepInView(QWidget* child);

protected:
    void placeContent(const QRect& area) override;
    [[nodiscard]] QRect boxRect() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    [[nodiscard]] bool castsShadow() const override { return !m_sheet; }
    // The body's first control, so that a form opens on its first field.
    [[nodiscard]] QWidget* defaultFocus() const override;
    // The main action of content shown in place of the focused control: the last filled button
    // Tab reaches (in the body, the footer or the sheet's bar), so that Enter goes on.
    [[nodiscard]] QWidget* contentFocus() const override;

private:
    void build(bool sheetForm);
    [[nodiscard]] QWidget* bodyView(QWidget* parent, QMargins padding);
    void releasePieces();
    // Fits the dialog to its body again after the body changed its size.
    void scheduleRefit();
    void refit();

    QString m_title;
    QWidget* m_body; // Owned (child of the current frame, or of this while rebuilding).
    Options m_options;
    bool m_built = false;
    bool m_closing = false;
    bool m_sheetForm = false;
    QWidget* m_frame = nullptr; // The current form's root; child.
    DialogSurface* m_surface = nullptr;
    AppSheet* m_sheet = nullptr;
    QPointer<QWidget> m_closeButton;
    QPointer<QWidget> m_footer;
    AppButton* m_barLeft = nullptr;
    AppButton* m_barRight = nullptr;
    QPointer<QScrollArea> m_scroll;
    QList<QPointer<QWidget>> m_keepInView;
    bool m_refitPending = false;
};

} // namespace tarnwick
