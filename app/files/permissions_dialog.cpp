/*
 * Edits the nine permission bits through a grid of toggles or three octal digits, inside a dialog
 * that a coroutine awaits. m_mode is the state behind both: a toggled cell goes through setBit(),
 * typing through typed(), and each ends in refresh(), which brings the cells into line and reports
 * whether the octal text is complete. The starting mode's special bits are kept apart in
 * m_special, since neither input offers them. showPermissionsDialog() binds that report to the
 * apply button and reads the result once the dialog has closed.
 */
#include "permissions_dialog.h"

#include "files/files_view_kit.h"
#include "files/permissions.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/form_row.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/check_line.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// One cell of the grid: a check mark and its label; the whole cell takes the click.
class CheckCell final : public CheckLine {
public:
    CheckCell(const QString& label, QWidget* parent)
        : CheckLine(parent)
    {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(6);
        m_box = new AppCheckbox(false, this);
        row->addWidget(m_box);
        auto* text = kitElidedLabel(label, kitFont(12), InkRole::text, this);
        // Lets a click on the label reach the cell, which is the button.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(text, 1);
        // The link runs one way: the cell holds the state and the box mirrors it.
        connect(this, &QAbstractButton::toggled, m_box, &AppCheckbox::setChecked);
    }

protected:
    // The base is not called: the child box and label draw the content, so only the hover or focus
    // background is added here.
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kitPalette().hover());
        p.drawRoundedRect(rect(), 4, 4);
    }

private:
    AppCheckbox* m_box;
};

} // namespace

// Without a starting mode the editor opens at 0644. A start of 04755 splits into m_mode 0755 and
// m_special 04000.
PermissionsEditor::PermissionsEditor(std::optional<uint32_t> start, QWidget* parent)
    : QWidget(parent)
    , m_mode(start ? (*start & kPermissionBits) : 0644)
    , m_special(start ? (*start & kSpecialBits) : 0)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Translating a pair of language codes tells which language is in force; it only picks the
    // width of the row labels.
    const bool chinese = tx(u"en", u"zh") == u"zh";
    const QString rows[]
        = {tx(u"Owner", u"所有者"), tx(u"Group", u"同组"), tx(u"Others", u"其他人")};
    const QString cols[] = {tx(u"Read", u"读"), tx(u"Write", u"写"), tx(u"Execute", u"执行")};
    for (int r = 0; r < 3; ++r) {
        auto* line = new QHBoxLayout;
        auto* label = plainLabel(rows[r], kitFont(14), &AppPalette::text, this);
        label->setFixedWidth(chinese ? 76 : 104);
        line->addWidget(label);
        for (int c = 0; c < 3; ++c) {
            // Bits count down from 8: owner read (0, 0) is 1 << 8 = 0400, group write (1, 1) is 1
            // << 4 = 020, and others execute (2, 2) is 1.
            const uint32_t bit = 1u << (8 - 3 * r - c);
            auto* cell = new CheckCell(cols[c], this);
            cell->setObjectName(QStringLiteral("permissions.%1%2").arg(r).arg(c));
            // Replaces the name given by the cell's constructor, which is the same in all three
            // rows and would not tell them apart when read aloud.
            cell->setAccessibleName(rows[r] + u' ' + cols[c]);
            // The box's state, however it changed: a click, Space, or an assistive
            // technology's toggle action (which emits no click).
            connect(
                cell, &QAbstractButton::toggled, this, [this, bit](bool on) { setBit(bit, on); });
            line->addWidget(cell, 1);
            m_cells.append({bit, cell});
        }
        column->addLayout(line);
    }
    column->addSpacing(4);
    m_octal = new QLineEdit(this);
    m_octal->setObjectName(QStringLiteral("permissions.octal"));
    m_octal->setFont(kitMonoFont(14));
    m_octal->setFixedWidth(80);
    m_octal->setMaxLength(3);
    // Fewer than three digits are let through so that the field can be cleared and retyped;
    // octalValid() judges whether it is complete.
    m_octal->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,3}")), this));
    m_octal->setText(octalText(m_mode));
    // textEdited comes from the user's edits and not from setText(), so setBit() can rewrite the
    // field without ending up in typed().
    connect(m_octal, &QLineEdit::textEdited, this, &PermissionsEditor::typed);
    auto* octalHolder = new QWidget(this);
    auto* octalRow = new QHBoxLayout(octalHolder);
    octalRow->setContentsMargins(0, 0, 0, 0);
    octalRow->addWidget(m_octal);
    octalRow->addStretch();
    auto* row = new FormRow(tx(u"Octal", u"数字"), octalHolder, false, this);
    m_octal->setAccessibleName(tx(u"Octal", u"数字"));
    column->addWidget(row);
    refresh();
}

bool PermissionsEditor::octalValid() const
{
    const QString text = m_octal->text();
    bool ok = false;
    text.toUInt(&ok, 8);
    // The length counts too: "64" parses in base 8 but is still unfinished.
    return text.size() == 3 && ok;
}

void PermissionsEditor::setBit(uint32_t bit, bool on)
{
    m_mode = on ? (m_mode | bit) : (m_mode & ~bit);
    // Also replaces a half-typed text: with m_mode at 0644 and "7" in the field, switching on
    // owner execute shows "744".
    m_octal->setText(octalText(m_mode));
    refresh();
}

void PermissionsEditor::typed(const QString& text)
{
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, 8);
    // An unfinished text leaves the last full mode standing, so cutting "755" to "75" does not
    // change the cells.
    if (text.size() == 3 && ok)
        m_mode = value;
    refresh();
}

void PermissionsEditor::refresh()
{
    for (const auto& [bit, cell] : std::as_const(m_cells)) {
        // Unblocked, setChecked() would come back through setBit() and rewrite the field while the
        // user types. The block also silences the cell's link to its box, so the box is set
        // directly below.
        QSignalBlocker block(cell);
        cell->setChecked((m_mode & bit) != 0);
        if (auto* box = cell->findChild<AppCheckbox*>())
            box->setChecked(cell->isChecked());
    }
    emit validityChanged(octalValid());
}

// Suspends until the dialog closes. An empty result means that it was not accepted, or was
// destroyed meanwhile.
QCoro::Task<std::optional<uint32_t>> showPermissionsDialog(
    QWidget* context, std::optional<uint32_t> start, QString title)
{
    auto* editor = new PermissionsEditor(start);
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("permissions.cancel"));
    auto* apply = new AppButton(AppButton::Kind::filled, tx(u"Apply", u"应用"));
    apply->setObjectName(QStringLiteral("permissions.apply"));
    AppDialog::Options options;
    options.actions = {cancel, apply};
    options.width = 440;
    // The dialog can be destroyed during the wait, so this pointer is tested before the dialog or
    // the editor in it is used again.
    QPointer<AppDialog> dialog = new AppDialog(context, title, editor, options);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [dialog] { dialog->reject(); });
    QObject::connect(apply, &QAbstractButton::clicked, dialog, [dialog] { dialog->accept(); });
    QObject::connect(editor, &PermissionsEditor::validityChanged, apply, &QWidget::setEnabled);
    // The editor's constructor reported its validity before this connection existed, so the
    // button's first state is set by hand.
    apply->setEnabled(editor->octalValid());
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<uint32_t> result;
    if (dialog && code == QDialog::Accepted)
        result = editor->result();
    // Deletion is left to the event loop, so the dialog does not vanish under a handler of its own
    // that may still be running.
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace tarnwick
