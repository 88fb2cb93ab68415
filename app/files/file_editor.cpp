/*
 * Edits one remote text file in a modal box and writes it back through the file session. The
 * constructor makes the parts that last, the text area and its search; placeContent picks the wide
 * or compact form and has build lay the header, find bar and footer around that same text area.
 * Edits and caret moves run refresh, which derives title, position, error and Save button from the
 * members. What counts as unsaved is the shown text compared with m_saved; save checks the
 * server's stamp against m_stamp, writes, then moves both forward. Closing with changes asks
 * first.
 */
#include "file_editor.h"

#include "bindings/errors.h"
#include "files/file_session.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/dialogs.h"
#include "widgets/find_bar.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/text_find.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include "widgets/line_height.h"

#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

// m_roundTrip is declared before m_saved and must stay so: members are initialised in that order,
// and m_saved reads the display text from it. Nothing around the text exists yet; the first
// placeContent builds it.
FileEditor::FileEditor(
    QWidget* context, protocol::TextFile file, std::string path, FileSession* session)
    : ModalRoute(context)
    , m_session(session)
    , m_path(std::move(path))
    , m_roundTrip(file.content)
    , m_saved(m_roundTrip.display())
    , m_stamp(file.stamp)
{
    setObjectName(QStringLiteral("editor"));
    // Named as its title reads (the file's name), the whole path as its description.
    setAccessibleName(QString::fromStdString(baseName(m_path)));
    setAccessibleDescription(QString::fromStdString(m_path));
    setBarrierDismissible(false);
    // The guard has to answer at once and cannot wait for a dialog. With unsaved text it refuses,
    // and the question started here closes the editor itself if the user agrees.
    setCloseGuard([this] {
        if (!dirty())
            return true;
        requestClose();
        return false;
    });
    m_box = new QWidget(this);
    m_box->setAutoFillBackground(false);
    m_text = new QPlainTextEdit(m_box);
    m_text->setObjectName(QStringLiteral("editor.text"));
    m_text->setAccessibleName(QString::fromStdString(baseName(m_path)));
    m_text->setFont(kitMonoFont(13));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->document()->setDocumentMargin(16);
    setLineHeight(m_text, 1.4);
    m_text->setPlainText(m_roundTrip.display());
    m_find = new TextFind(m_text, this);
    connect(m_text, &QPlainTextEdit::textChanged, this, &FileEditor::refresh);
    connect(m_text, &QPlainTextEdit::cursorPositionChanged, this, &FileEditor::refresh);

    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { save(); });
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    findKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findKey, &QShortcut::activated, this, &FileEditor::toggleFind);
    // A request for the search field opens the bar when it is closed; an open bar is left as it
    // is, because toggleFind would close it.
    connect(m_find, &TextFind::focusRequested, this, [this] {
        if (!m_findOpen)
            toggleFind();
    });
}

void FileEditor::changeEvent(QEvent* event)
{
    ModalRoute::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !m_built)
        return;
    // build takes the text area out of its parent, which costs it the focus, so the focus is noted
    // before and given back after.
    const bool typing = m_text->hasFocus();
    build(m_compact);
    placeContent(rect());
    if (typing)
        m_text->setFocus();
}

void FileEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Save)) {
        save();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        toggleFind();
        return;
    }
    ModalRoute::keyPressEvent(event);
}

QString FileEditor::shownText() const
{
    // The raw text keeps no-break spaces, which toPlainText would turn into plain ones: a file
    // holding them would then look changed, and saving would alter it. position counts on line
    // breaks being '\n' here.
    return plainFromRaw(m_text->document()->toRawText());
}

bool FileEditor::dirty() const
{
    // Compares the texts themselves, so typing a letter and deleting it again leaves nothing to
    // save.
    return shownText() != m_saved;
}

QString FileEditor::unsavedWork() const
{
    return dirty() ? QString::fromStdString(m_path) : QString();
}

std::string FileEditor::fileText() const
{
    return m_roundTrip.restore(shownText());
}

std::pair<int, int> FileEditor::position() const
{
    const QString text = shownText();
    const qsizetype caret = std::clamp<qsizetype>(m_text->textCursor().position(), 0, text.size());
    const QStringView before = QStringView(text).left(caret);
    const int line = 1 + int(before.count(u'\n'));
    // On the first line no break is found and the index is -1, so a caret at 0 gives column 1.
    // Columns count UTF-16 units: a character stored as a surrogate pair takes two.
    const qsizetype lastBreak = before.lastIndexOf(u'\n');
    const int column = int(before.size() - lastBreak);
    return {line, column};
}

QSize FileEditor::boxSizeFor(QSize window)
{
    // Room is left around the box within limits: a 1280 by 800 window gives 1120 cut to 1000 wide,
    // and 680 high.
    return {
        std::clamp(window.width() - 160, 480, 1000), std::clamp(window.height() - 120, 360, 760)};
}

void FileEditor::build(bool compact)
{
    m_compact = compact;
    m_built = true;
    // Taken out before the children are deleted, so the text, its undo history and the caret
    // survive the rebuild.
    m_text->setParent(nullptr);
    // Deleted later, not now: build can run from a click on one of these very buttons, as with the
    // find toggle.
    for (auto* child : m_box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->deleteLater();
    // A widget takes no second layout, so the former one has to go before the new one is set.
    delete m_box->layout();
    m_findBar = nullptr;

    auto* column = new QVBoxLayout(m_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_box);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 10, 10);
    headerRow->setSpacing(8);
    auto* closeText = new AppButton(AppButton::Kind::text, tx(u"Close", u"关闭"), header);
    closeText->setObjectName(QStringLiteral("editor.close"));
    connect(closeText, &QAbstractButton::clicked, this, [this] { requestClose(); });
    if (compact) {
        closeText->setSheetBar(true);
        headerRow->addWidget(closeText);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = kitElidedLabel({}, kitMediumTitleFont(), InkRole::text, header);
    m_title->setObjectName(QStringLiteral("editor.title"));
    titles->addWidget(m_title);
    auto* pathLabel = kitElidedLabel(
        QString::fromStdString(m_path), kitMonoFont(12), InkRole::textSecondary, header);
    titles->addWidget(pathLabel);
    headerRow->addLayout(titles, 1);
    auto* findButton = new AppIconButton(files_icons::find, 16, tx(u"Find", u"查找"), header);
    findButton->setObjectName(QStringLiteral("editor.find-toggle"));
    connect(findButton, &QAbstractButton::clicked, this, &FileEditor::toggleFind);
    headerRow->addWidget(findButton);
    m_saveButton = new AppButton(
        compact ? AppButton::Kind::text : AppButton::Kind::filled, tx(u"Save", u"保存"));
    m_saveButton->setObjectName(QStringLiteral("editor.save"));
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] { save(); });
    if (compact) {
        m_saveButton->setSheetBar(true);
        m_saveButton->setParent(header);
        headerRow->addWidget(m_saveButton);
    } else {
        auto* closeIcon = new AppIconButton(files_icons::close, 16, tx(u"Close", u"关闭"), header);
        closeIcon->setObjectName(QStringLiteral("editor.close-icon"));
        connect(closeIcon, &QAbstractButton::clicked, this, [this] { requestClose(); });
        headerRow->addWidget(closeIcon);
    }
    column->addWidget(header);
    if (m_findOpen) {
        m_findBar = new FindBar(m_find, QStringLiteral("editor"), m_box);
        column->addWidget(m_findBar);
    }
    column->addWidget(divider(Qt::Horizontal, m_box));
    m_text->setParent(m_box);
    followPalette(m_text, [=](QPalette& textPal, const AppPalette& theme) {
        textPal.setColor(QPalette::Base, theme.background());
        textPal.setColor(QPalette::Text, theme.text());
    });
    column->addWidget(m_text, 1);
    // Changing the parent hid the text area, so it has to be shown again.
    m_text->show();
    column->addWidget(divider(Qt::Horizontal, m_box));

    auto* footer = new QWidget(m_box);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 8, 12, 8);
    footerRow->setSpacing(12);
    m_position = plainLabel({}, kitMonoFont(12), &AppPalette::textSecondary, footer);
    m_position->setObjectName(QStringLiteral("editor.position"));
    footerRow->addWidget(m_position);
    m_errorLabel = plainLabel({}, kitFont(12), &AppPalette::dangerText, footer);
    m_errorLabel->setObjectName(QStringLiteral("editor.error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setMaximumHeight(QFontMetrics(m_errorLabel->font()).lineSpacing() * 2);
    footerRow->addWidget(m_errorLabel, 1);
    if (!compact) {
        closeText->setParent(footer);
        footerRow->addWidget(closeText);
        m_saveButton->setParent(footer);
        footerRow->addWidget(m_saveButton);
    }
    column->addWidget(footer);
    setInitialFocus(compact ? nullptr : m_text);
    refresh();
}

void FileEditor::refresh()
{
    if (!m_built)
        return;
    const bool isDirty = dirty();
    m_title->setText(
        QString::fromStdString(baseName(m_path)) + (isDirty ? QStringLiteral(" •") : QString()));
    const auto [line, column] = position();
    m_position->setText(tx(u"Ln ", u"行 ") + QString::number(line) + tx(u", Col ", u",列 ")
        + QString::number(column));
    m_errorLabel->setText(m_error ? m_error->text() : QString());
    // Mirrors the first check in save, so the button is off whenever save would do nothing.
    m_saveButton->setEnabled(isDirty && !m_saving);
}

void FileEditor::toggleFind()
{
    m_findOpen = !m_findOpen;
    build(m_compact);
    placeContent(rect());
    if (m_findOpen && m_findBar) {
        if (auto* field = m_findBar->findChild<QLineEdit*>(QStringLiteral("editor.find")))
            field->setFocus();
    } else {
        m_text->setFocus();
    }
}

QCoro::Task<void> FileEditor::save()
{
    if (m_saving || !dirty())
        co_return;
    QPointer<FileEditor> self(this);
    // Set before the first wait, so a second save started meanwhile returns at the check above.
    // Each way out that leaves the editor open has to clear it again.
    m_saving = true;
    m_error.reset();
    refresh();
    try {
        // A guarded pointer: the session can go during the stamp request or the question, so it is
        // checked again before the write.
        QPointer<FileSession> session = m_session;
        if (!session)
            throw stateError(connectionLostText());
        const TextStampCheck current = co_await session->textStamp(m_path);
        if (!self)
            co_return;
        using Outcome = TextStampCheck::Outcome;
        // A known, different stamp counts as a change. An absent file is written without a
        // question, as there is nothing to replace; an unknown outcome asks.
        const bool changed = current.outcome == Outcome::known && !(current.stamp == m_stamp);
        if (changed || current.outcome == Outcome::unknown) {
            ConfirmDialogOptions ask;
            if (changed) {
                ask.title = tx(u"The file has changed on the server", u"服务器上的文件已经变了");
                ask.message = tx(u"This file was changed by someone or another program after "
                                 u"you opened it. Saving now replaces those changes with yours.",
                    u"你打开之后,这个文件被别人或别的程序改过。继续保存会用你的内容覆盖那些改动。");
                ask.confirmLabel = tx(u"Replace", u"覆盖");
            } else {
                ask.title
                    = tx(u"Could not check the file on the server", u"无法检查服务器上的文件");
                ask.message = tx(u"Whether this file was changed on the server after you opened "
                                 u"it could not be checked (",
                                  u"无法确认你打开之后服务器上的这个文件有没有被改过(")
                    + QString::fromStdString(current.why)
                    + tx(u"). Saving now would replace any such changes with yours.",
                        u")。继续保存会用你的内容覆盖可能存在的改动。");
                ask.confirmLabel = tx(u"Save anyway", u"仍然保存");
            }
            ask.destructive = true;
            const bool replace = co_await showConfirmDialog(this, ask);
            if (!self)
                co_return;
            if (!replace) {
                m_saving = false;
                refresh();
                co_return;
            }
        }
        // Read after the question, so the newest text is written.
        const QString shown = shownText();
        const std::string bytes = m_roundTrip.restore(shown);
        if (!session)
            throw stateError(connectionLostText());
        const auto stamp = co_await session->writeText(m_path, bytes);
        if (!self)
            co_return;
        // The text that was sent, not the one shown now: with "ab" sent and "abc" typed during the
        // write, the c stays unsaved.
        m_saved = shown;
        // Without the stamp of this write the next save would take it for someone else's change.
        m_stamp = stamp;
    } catch (...) {
        // m_saved and m_stamp stay as they were, so the text remains unsaved and Save can be tried
        // again.
        if (self)
            m_error = WordedText::of(std::current_exception());
    }
    if (!self)
        co_return;
    m_saving = false;
    refresh();
}

QCoro::Task<void> FileEditor::requestClose()
{
    QPointer<FileEditor> self(this);
    if (dirty()) {
        ConfirmDialogOptions ask;
        ask.title = tx(u"Close without saving?", u"不保存就关闭?");
        ask.message = tx(u"Your changes have not been saved and will be lost.",
            u"改动还没有保存,关闭后会丢失。");
        ask.confirmLabel = tx(u"Discard", u"不保存");
        ask.destructive = true;
        const bool discard = co_await showConfirmDialog(this, ask);
        if (!self || !discard)
            co_return;
    }
    done(QDialog::Rejected);
}

void FileEditor::placeContent(const QRect& area)
{
    const bool compact = area.width() < kCompactBelow;
    // Built on the first placement and when the width crosses the limit: 599 is compact, 600 is
    // not.
    if (!m_built || compact != m_compact)
        build(compact);
    if (compact) {
        m_box->setGeometry(area);
    } else {
        const QSize size = boxSizeFor(area.size());
        m_box->setGeometry(
            QRect(QPoint(0, 0), size)
                .translated(area.center() - QPoint(size.width() / 2, size.height() / 2)));
    }
}

QRect FileEditor::boxRect() const
{
    return m_box->geometry();
}

void FileEditor::paintEvent(QPaintEvent* event)
{
    ModalRoute::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(kitPalette().border());
    p.setBrush(kitPalette().panel());
    const int radius = m_compact ? 0 : 10;
    // Half a pixel outwards puts the one-pixel border just outside the box, where its children
    // cannot paint over it.
    p.drawRoundedRect(QRectF(m_box->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
}

QCoro::Task<void> showFileEditor(
    QWidget* context, protocol::TextFile file, std::string path, FileSession* session)
{
    QPointer<FileEditor> editor
        = new FileEditor(context, std::move(file), std::move(path), session);
    editor->open();
    // open returns at once; this wait holds the frame until the editor is closed or gone.
    co_await RouteResult(editor);
    if (editor) // Gone with its window otherwise.
        editor->deleteLater();
}

} // namespace tarnwick
