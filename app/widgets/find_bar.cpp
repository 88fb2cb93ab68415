/*
 * Ties a text field, a match count and two step buttons to a TextFind, which holds the query and
 * the matches. Typing goes to setQuery, and queryChanged comes back to bring the field, count and
 * buttons up to date, also when the query was set elsewhere. The bar keeps no count of its own:
 * refresh reads it from the TextFind.
 */
#include "widgets/find_bar.h"

#include "l10n/localization.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_theme.h"
#include "widgets/text_find.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace tarnwick {

namespace {
constexpr AppIcon kPreviousIcon {0xE070};
constexpr AppIcon kNextIcon {0xE06D};
} // namespace

FindBar::FindBar(TextFind* find, const QString& keyPrefix, QWidget* parent)
    : QWidget(parent)
    , m_find(find)
    , m_field(new AppTextField(keyPrefix + QStringLiteral(".find"), tx(u"Find", u"查找"), this))
    , m_count(static_cast<QLabel*>(
          kitLabel(QString(), kitSmallBodyFont(), InkRole::textSecondary, this)))
    , m_previous(new AppIconButton(
          kPreviousIcon, 16, [] { return tx(u"Previous match", u"上一处"); }, this))
    , m_next(new AppIconButton(
          kNextIcon, 16, [] { return tx(u"Next match", u"下一处"); }, this))
{
    m_count->setObjectName(keyPrefix + QStringLiteral(".matches"));
    m_previous->setObjectName(keyPrefix + QStringLiteral(".previous"));
    m_next->setObjectName(keyPrefix + QStringLiteral(".next"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    QLineEdit* edit = m_field->edit();
    // Filled before textChanged is connected, so showing an existing query does not send it back
    // to the TextFind.
    edit->setText(find->query());
    connect(edit, &QLineEdit::textChanged, find, &TextFind::setQuery);
    connect(edit, &QLineEdit::returnPressed, this, [this] { m_find->step(+1); });
    connect(find, &TextFind::queryChanged, this, [this, edit](const QString& query) {
        // Rewriting an equal text would move the cursor to the end while the user types in the
        // middle.
        if (edit->text() != query)
            edit->setText(query);
        refresh();
    });
    connect(find, &TextFind::textChanged, this, &FindBar::refresh);
    connect(
        find, &TextFind::focusRequested, this, [edit] { edit->setFocus(Qt::ShortcutFocusReason); });
    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_find->step(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_find->step(+1); });
    // The connections report later changes only, so the state at creation is read here.
    refresh();
}

void FindBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_field->setHint(tx(u"Find", u"查找"));
        // The count contains a translated word and has to be built again.
        refresh();
    }
    QWidget::changeEvent(event);
}

void FindBar::refresh()
{
    const qsizetype count = m_find->matches().size();
    // An empty query shows no count at all, while one without matches shows a count of 0; both
    // disable the buttons.
    if (m_find->query().isEmpty())
        m_count->clear();
    else
        m_count->setText(QString::number(count) + tx(u" found", u" 处"));
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
}

} // namespace tarnwick
