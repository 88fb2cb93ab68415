/*
 * Edits a draft theme in a form of colour codes and a name, and shows the draft across the window
 * while the dialog is open. A valid code goes through colorEdited() into the draft, then to the
 * warnings, the swatches and, once started, the controller's preview; an invalid one is only
 * recorded and blocks saving. An editor previews at most once: endPreview() latches the preview
 * off for good, and the destructor calls it as a last resort. showThemeEditor() wraps the editor
 * in a dialog and returns the outcome from a coroutine.
 */
#include "settings/theme_editor.h"

#include "l10n/localization.h"
#include "theme/hex_color.h"
#include "theme/theme_controller.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/form_row.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// A colour code field: monospace, with a danger outline while its code is invalid and it does
// not have the focus.
class HexField final : public QLineEdit {
public:
    HexField()
    {
        setFixedWidth(130);
        setFont(kitMonoFont(12));
        setPlaceholderText(QStringLiteral("#RRGGBB"));
    }

    void setInvalid(bool invalid)
    {
        if (m_invalid == invalid)
            return;
        m_invalid = invalid;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints first so that the outline lies over its frame. With the focus no
        // outline is drawn, which keeps a half-typed code from being marked while the user is
        // still at it.
        QLineEdit::paintEvent(event);
        if (!m_invalid || hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kitPalette().danger(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    bool m_invalid = false;
};

// Keeps no colour of its own: it reads the editor's draft at each paint, so ThemeEditor::refresh()
// only has to call update(). While a code is invalid the swatch goes on showing the last valid
// colour, as the draft is left alone. The reference holds because the swatch lives inside the
// editor's widget tree.
class Swatch final : public QWidget {
public:
    explicit Swatch(const ThemeEditor& editor, ThemeToken token)
        : m_editor(editor)
        , m_token(token)
    {
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kitPalette().borderStrong(), 1));
        painter.setBrush(m_editor.draft().color(m_token));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }

private:
    const ThemeEditor& m_editor;
    ThemeToken m_token;
};

// The warnings box: the issues on a warning-tinted fill.
class WarningBox final : public QLabel {
public:
    WarningBox()
    {
        setObjectName(QStringLiteral("theme.warnings"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(kitFont(12));
        setContentsMargins(8, 8, 8, 8);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner scope ends this painter before QLabel::paintEvent() opens its own, since
            // Qt allows one active painter on a widget at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kitPalette().warningSurface());
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QPalette pal = palette();
        // setPalette() schedules another repaint, so calling it on each paint would keep the box
        // repainting without end.
        if (pal.color(QPalette::WindowText) != kitPalette().text()) {
            pal.setColor(QPalette::WindowText, kitPalette().text());
            setPalette(pal);
        }
        QLabel::paintEvent(event);
    }
};

QWidget* heading(const QString& text, int above)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, above, 0, 4);
    layout->addWidget(kitLabel(text, kitFont(11, 500), InkRole::textSecondary));
    return box;
}

} // namespace

ThemeEditor::ThemeEditor(ThemeController& themes, AppThemeSpec theme, QWidget* parent)
    : QWidget(parent)
    , m_themes(&themes)
    , m_draft(std::move(theme))
    , m_name(new QLineEdit)
    , m_warnings(new WarningBox)
    , m_problem(new QLabel)
    , m_cancel(new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消")))
    , m_save(new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存")))
{
    setObjectName(QStringLiteral("theme.editor"));
    m_cancel->setObjectName(QStringLiteral("theme.cancel"));
    m_save->setObjectName(QStringLiteral("theme.save"));
    setFixedHeight(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_name->setObjectName(QStringLiteral("theme.name"));
    m_name->setText(m_draft.name());
    m_name->setAccessibleName(tx(u"Theme name", u"主题名称"));
    m_name->setFont(kitFont(12));
    m_name->setMinimumHeight(30);
    column->addWidget(new FormRow(tx(u"Theme name", u"主题名称"), m_name));
    m_problem->setObjectName(QStringLiteral("theme.problem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setFont(kitFont(12));
    m_problem->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_problem);
    column->addSpacing(8);
    column->addWidget(m_warnings);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(0);
    // A heading is added whenever the section differs from the previous token's. Starting from
    // terminal, the first row gets one only if its token is of another section, and tokens of one
    // section must be adjacent or its heading would repeat.
    ThemeSection section = ThemeSection::terminal;
    for (ThemeToken token : allThemeTokens()) {
        if (themeTokenSection(token) != section) {
            section = themeTokenSection(token);
            rows->addWidget(heading(section == ThemeSection::colors ? tx(u"Interface", u"界面")
                                                                    : tx(u"Terminal", u"终端"),
                12));
        }
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 3, 0, 3);
        line->setSpacing(12);
        auto* swatch = new Swatch(*this, token);
        m_swatches[static_cast<size_t>(token)] = swatch;
        line->addWidget(swatch);
        line->addWidget(kitLabel(themeTokenLabel(token), kitFont(12), InkRole::text), 1);
        auto* field = new HexField;
        field->setObjectName(QStringLiteral("theme.") + themeTokenName(token));
        field->setAccessibleName(themeTokenLabel(token));
        // Set before textChanged is connected, so filling in the form does not count as an edit
        // and run colorEdited() on a half-built editor.
        field->setText(formatHexColor(m_draft.color(token)));
        connect(field, &QLineEdit::textChanged, this,
            [this, token](const QString& text) { colorEdited(token, text); });
        m_hex[static_cast<size_t>(token)] = field;
        line->addWidget(field);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("theme.tokens"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    column->addWidget(scroll, 1);

    connect(m_name, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
}

// Ends the preview for an editor destroyed before its dialog finished; after a normal close it
// changes nothing. m_themes is a QPointer, so a controller already gone is skipped.
ThemeEditor::~ThemeEditor()
{
    endPreview();
}

// Contrast warnings do not count here: a theme with poor contrast can still be saved.
bool ThemeEditor::canSave() const
{
    return m_invalid.empty() && !m_name->text().trimmed().isEmpty();
}

std::optional<AppThemeSpec> ThemeEditor::result() const
{
    if (!canSave())
        return std::nullopt;
    return m_draft.copyWith(AppThemeSpec::Changes().withName(m_name->text().trimmed()));
}

void ThemeEditor::startPreview()
{
    if (m_previewEnded || !m_themes)
        return;
    m_previewing = true;
    m_themes->preview(m_draft);
}

// m_previewEnded is set even if no preview was started, so a late startPreview() cannot bring one
// up. The controller is reset only if this editor did start one, which leaves a preview set
// elsewhere in place.
void ThemeEditor::endPreview()
{
    if (m_previewEnded)
        return;
    m_previewEnded = true;
    if (m_previewing && m_themes)
        m_themes->preview(std::nullopt);
}

// A code that does not parse leaves the draft and the preview at the last valid colour, and its
// token in m_invalid holds Save off until the field parses again. The cast relies on the
// constructor putting nothing but HexField objects in m_hex.
void ThemeEditor::colorEdited(ThemeToken token, const QString& text)
{
    auto* field = static_cast<HexField*>(m_hex[static_cast<size_t>(token)]);
    const std::optional<QColor> color = parseHexColor(text);
    if (!color) {
        m_invalid.insert(token);
        field->setInvalid(true);
        field->setAccessibleDescription(tx(u"Not a colour code", u"颜色代码无效"));
        refresh();
        return;
    }
    m_invalid.erase(token);
    field->setInvalid(false);
    field->setAccessibleDescription(QString());
    m_draft = m_draft.withColor(token, *color);
    // Comes after the draft is replaced, because the contrast issues and the swatches are read
    // from it.
    refresh();
    if (m_previewing && !m_previewEnded && m_themes)
        m_themes->preview(m_draft);
}

void ThemeEditor::refresh()
{
    const QStringList issues = m_draft.contrastIssues();
    m_warnings->setText(issues.join(u'\n'));
    m_warnings->setVisible(!issues.isEmpty());
    m_save->setEnabled(canSave());
    QStringList problems;
    QStringList invalid;
    for (ThemeToken token : allThemeTokens())
        if (m_invalid.contains(token))
            invalid << themeTokenLabel(token);
    if (!invalid.isEmpty())
        problems << tx(u"Not a colour code: ", u"颜色代码无效:") + invalid.join(tx(u", ", u"、"))
                + tx(u" (use #RRGGBB)", u"(格式为 #RRGGBB)");
    if (m_name->text().trimmed().isEmpty())
        problems << tx(u"Enter a theme name", u"请填写主题名称");
    followPalette(m_problem, [=](QPalette& ink, const AppPalette& theme) {
        ink.setColor(QPalette::WindowText, theme.dangerText());
    });
    m_problem->setText(problems.join(u'\n'));
    m_problem->setVisible(!problems.isEmpty());
    for (QWidget* swatch : m_swatches)
        if (swatch)
            swatch->update();
}

QCoro::Task<std::optional<AppThemeSpec>> showThemeEditor(
    QWidget* context, ThemeController& themes, AppThemeSpec theme)
{
    // Read before the theme is moved into the editor; the dialog's title needs it afterwards.
    const bool dark = theme.isDark();
    // Guarded pointers, because the editor and the dialog can be destroyed while the coroutine is
    // suspended below.
    QPointer<ThemeEditor> editor = new ThemeEditor(themes, std::move(theme));
    AppDialog::Options options;
    options.actions = {editor->cancelButton(), editor->saveButton()};
    options.width = 460;
    options.scrollable = false;
    QPointer<AppDialog> dialog = new AppDialog(context,
        dark ? tx(u"Edit dark theme", u"编辑深色主题") : tx(u"Edit light theme", u"编辑浅色主题"),
        editor, options);
    dialog->setBarrierDismissible(false);
    dialog->setInitialFocus(editor->nameField());
    std::optional<AppThemeSpec> result;
    QObject::connect(editor->cancelButton(), &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(editor->saveButton(), &QAbstractButton::clicked, dialog, [editor, dialog] {
        if (editor && dialog && editor->canSave())
            dialog->accept();
    });
    dialog->open();
    // After the first frame, and only while the editor is still open.
    QTimer::singleShot(0, editor, [editor, dialog] {
        if (editor && dialog && dialog->isVisible())
            editor->startPreview();
    });
    const int code = co_await RouteResult(dialog);
    // If the editor is gone, its destructor has ended the preview and the result stays empty, as
    // it does on Cancel. Otherwise the preview ends here, before the caller resumes, rather than
    // when the deferred deletion gets to run.
    if (editor) {
        if (code == QDialog::Accepted)
            result = editor->result();
        editor->endPreview();
    }
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace tarnwick
