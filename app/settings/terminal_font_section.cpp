/*
 * Edits the terminal's font family and size, with the theme controller as the only holder of the
 * value. Typing, the font menu, the size buttons and Reset each derive a new font from the
 * controller's current one and hand it to `apply`, which stores it. `refresh` goes the other way,
 * from the controller to the size label and the buttons' enabled state. An empty family stands for
 * the built-in font throughout, which the field shows as its hint.
 */
#include "settings/terminal_font_section.h"

#include "l10n/localization.h"
#include "state/choice_reporting.h"
#include "theme/app_style.h"
#include "theme/theme_controller.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kMinus {0xE11C};
constexpr AppIcon kPlus {0xE13D};
// Not stored under this name: `applyFamily` turns it into the empty family, and the menu lists it
// by its label instead.
const QString kBuiltInFamily = QStringLiteral("JetBrains Mono");
// The menu stays short enough to fit a window; other fonts can still be typed.
constexpr int kMostInstalled = 14;
constexpr int kGap = 8;

// A function rather than a constant, so the text is looked up in the language in force at each
// call.
QString builtInLabel()
{
    return tx(u"JetBrains Mono (built-in)", u"JetBrains Mono(自带)");
}

} // namespace

TerminalFontSection::TerminalFontSection(ThemeController& themes, QWidget* parent)
    : QWidget(parent)
    , m_themes(themes)
    , m_field(new AppTextField(QStringLiteral("settings.terminalFont"), builtInLabel(), this))
    , m_menu(new AppIconButton(kChevronDown, 14, tx(u"Choose a common font", u"选择常见字体")))
    , m_smaller(new AppIconButton(kMinus, 14, tx(u"Smaller", u"缩小"), this))
    , m_size(new QLabel(this))
    , m_larger(new AppIconButton(kPlus, 14, tx(u"Larger", u"放大"), this))
    , m_reset(new AppButton(AppButton::Kind::text, tx(u"Reset", u"恢复默认"), this))
{
    // Setting text from code does not emit `textEdited`, so filling the field here stores nothing.
    m_field->edit()->setText(themes.terminalFont().family);
    m_field->edit()->setAccessibleName(tx(u"Terminal font", u"终端字体"));
    m_menu->setObjectName(QStringLiteral("settings.terminalFontMenu"));
    m_menu->setAccessibleName(m_menu->toolTip());
    m_menu->setBoxSize(24);
    m_field->addTrailing(m_menu);
    m_smaller->setObjectName(QStringLiteral("settings.terminalFontSmaller"));
    m_smaller->setAccessibleName(m_smaller->toolTip());
    m_larger->setObjectName(QStringLiteral("settings.terminalFontLarger"));
    m_larger->setAccessibleName(m_larger->toolTip());
    m_reset->setObjectName(QStringLiteral("settings.terminalFontReset"));
    m_size->setObjectName(QStringLiteral("settings.terminalFontSize"));
    m_size->setFixedWidth(24);
    m_size->setAlignment(Qt::AlignCenter);
    m_size->setFont(kitMonoFont(12));
    // Read as the size it shows; what it is is its description.
    m_size->setAccessibleDescription(tx(u"Font size", u"字号"));
    // The size and Reset beside the field while it still shows its hint whole there (the
    // built-in font's name, read when the field is empty), under it when the row is narrower.
    auto* sizes = new QWidget(this);
    auto* sizesRow = new QHBoxLayout(sizes);
    sizesRow->setContentsMargins(0, 0, 0, 0);
    sizesRow->setSpacing(kGap);
    for (QWidget* part : std::initializer_list<QWidget*> {m_smaller, m_size, m_larger, m_reset})
        sizesRow->addWidget(part);
    // The width needed for one line. With a hint of 180, a text inset of 10, a menu button of 24
    // and a size group of 130, that is 180 + 20 + 24 + 8 + 130 = 362.
    auto* row = new AdaptiveRow(
        [this, sizes] {
            const int hint = m_field->edit()->fontMetrics().horizontalAdvance(builtInLabel());
            return hint + 2 * AppStyle::kFieldTextInset + m_menu->width() + kGap
                + sizes->sizeHint().width();
        },
        kGap, this);
    row->addPart(m_field, 1);
    row->addPart(sizes, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(row);

    // Emitted for the user's own edits alone, so every keystroke is applied at once while changes
    // made by code are not.
    connect(m_field->edit(), &QLineEdit::textEdited, this,
        [this](const QString& text) { applyFamily(text); });
    connect(m_menu, &QAbstractButton::clicked, this, [this] { openMenu(); });
    connect(m_smaller, &QAbstractButton::clicked, this, [this] {
        // Read at the click, so the step starts from the current size; the empty optional leaves
        // the family as it is. `refresh` disables each button at its limit.
        const TerminalFont font = m_themes.terminalFont();
        apply(font.copyWith(std::nullopt, font.size - 1));
    });
    connect(m_larger, &QAbstractButton::clicked, this, [this] {
        const TerminalFont font = m_themes.terminalFont();
        apply(font.copyWith(std::nullopt, font.size + 1));
    });
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        // Clearing from code does not emit `textEdited`; the default font below resets family and
        // size in a single store.
        m_field->edit()->clear();
        apply(TerminalFont {});
    });
    refresh();
}

// Leaves the family field alone: the stored name is trimmed, so writing it back would take away a
// space just typed between two words.
void TerminalFontSection::refresh()
{
    const TerminalFont& font = m_themes.terminalFont();
    // A fractional size is shown rounded, 12.6 as 13, while the stored value keeps its fraction.
    m_size->setText(QString::number(qRound(font.size)));
    followPalette(m_size, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, theme.text());
    });
    m_smaller->setEnabled(font.size > TerminalFont::kMinSize);
    m_larger->setEnabled(font.size < TerminalFont::kMaxSize);
    // Reset is offered as soon as either the family or the size differs from the default.
    m_reset->setEnabled(!font.family.isEmpty() || font.size != TerminalFont::kDefaultSize);
}

// Surrounding spaces are dropped, and the built-in name, matched exactly, becomes the empty
// family. That empty string is passed as a value and does replace the old family, unlike the empty
// optional, which keeps the size.
void TerminalFontSection::applyFamily(const QString& text)
{
    QString family = text.trimmed();
    if (family == kBuiltInFamily)
        family.clear();
    apply(m_themes.terminalFont().copyWith(family, std::nullopt));
}

void TerminalFontSection::apply(TerminalFont font)
{
    QCoro::Task<void> storing = m_themes.setTerminalFont(std::move(font));
    runReportingChoice(this, std::move(storing));
}

// Lists the installed fixed-pitch families without private ones and the built-in one. Sorting
// comes before the cut, so of 20 fonts the first 14 by name stay, and with the leading entry the
// menu has 15 at most.
QStringList TerminalFontSection::menuFamilies()
{
    QStringList installed;
    for (const QString& family : QFontDatabase::families()) {
        if (family == kBuiltInFamily || QFontDatabase::isPrivateFamily(family)
            || !QFontDatabase::isFixedPitch(family))
            continue;
        installed << family;
    }
    installed.removeDuplicates();
    installed.sort(Qt::CaseInsensitive);
    if (installed.size() > kMostInstalled)
        installed = installed.mid(0, kMostInstalled);
    // The empty string in front is the built-in font, which `openMenu` shows by its label.
    return QStringList {QString()} + installed;
}

void TerminalFontSection::openMenu()
{
    std::vector<AppMenuEntry<QString>> entries;
    for (const QString& family : menuFamilies())
        entries.push_back(AppMenuItem<QString> {
            .value = family, .label = family.isEmpty() ? builtInLabel() : family});
    // The section can be destroyed while the menu is open, for instance when a new language
    // rebuilds the page.
    QPointer<TerminalFontSection> self(this);
    const QPoint corner = m_field->mapTo(window(), QPoint(0, m_field->edit()->height() + 4));
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine and live as long as it does, while captures would vanish with the lambda when
    // `openMenu` returns.
    auto choose = [](QPointer<TerminalFontSection> self, QPoint corner,
                      std::vector<AppMenuEntry<QString>> entries) -> QCoro::Task<void> {
        const std::optional<QString> chosen
            = co_await showAppMenu<QString>(self, corner, std::move(entries));
        // Stops when the section is gone or the menu closed without a choice; the built-in entry
        // is an empty string but still a choice.
        if (!self || !chosen)
            co_return;
        // `setText` does not emit `textEdited`, so the family has to be applied explicitly.
        self->m_field->edit()->setText(*chosen);
        self->applyFamily(*chosen);
    };
    choose(self, corner, std::move(entries));
}

} // namespace tarnwick
