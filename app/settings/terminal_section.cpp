// The terminal category: a live preview, the font row, the cursor shape and blinking.
#include "terminal/cursor_shape_mark.h"
#include "settings/settings_sections.h"
#include "settings/terminal_font_section.h"
#include "settings/terminal_preview.h"

#include "l10n/localization.h"
#include "state/choice_reporting.h"
#include "theme/theme_controller.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/setting_card.h"

namespace tarnwick {
namespace {

// A cursor mark with the size hint the segmented control lays its icons out by.
class SegmentMark final : public QWidget {
public:
    // The mark is a child at the top left corner of a fixed 8 by 14 box. The box lets mouse events
    // through, so a click on the icon reaches the control beneath it.
    SegmentMark(TerminalCursorShape shape, const QColor& ink)
    {
        setFixedSize(8, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        (new CursorShapeMark(shape, ink, this))->move(0, 0);
    }
    // A plain widget without a layout reports an invalid size hint even when its size is fixed, so
    // this override has to repeat the numbers given to setFixedSize().
    [[nodiscard]] QSize sizeHint() const override { return {8, 14}; }
};

// Ties the four settings rows to the theme controller: the controls start from its values, user
// changes go to it as tasks, and refresh() copies its state back into the widgets. The section
// itself keeps no copy of the settings.
class TerminalSection final : public SettingsSection {
public:
    // The shape travels through the segmented control as an int inside a QVariant, so the option
    // values, the icon builder, the change handler and refresh() must all use the same casts to
    // and from TerminalCursorShape.
    explicit TerminalSection(ThemeController& themes)
        : m_themes(themes)
        , m_preview(new TerminalPreview(themes))
        , m_font(new TerminalFontSection(themes))
        , m_shape(new AppSegmented(static_cast<int>(themes.cursorShape()),
              {{static_cast<int>(TerminalCursorShape::block), tx(u"Block", u"方块")},
                  {static_cast<int>(TerminalCursorShape::bar), tx(u"Bar", u"竖线")},
                  {static_cast<int>(TerminalCursorShape::underline), tx(u"Underline", u"下划线")}},
              true, 30,
              [](const QVariant& value, const QColor& ink) -> QWidget* {
                  return new SegmentMark(static_cast<TerminalCursorShape>(value.toInt()), ink);
              }))
        , m_blink(new AppSwitch(themes.cursorBlink()))
    {
        m_shape->setObjectName(QStringLiteral("settings.cursorShape"));
        m_shape->setAccessibleName(tx(u"Cursor shape", u"光标形状"));
        m_blink->setObjectName(QStringLiteral("settings.cursorBlink"));
        m_blink->setAccessibleName(tx(u"Cursor blink", u"光标闪烁"));
        // The handler does not wait for the change to finish and does not update the preview
        // itself. The task is moved into runReportingChoice() because a QCoro task cannot be
        // copied.
        connect(m_shape, &AppSegmented::changed, this, [this](const QVariant& value) {
            QCoro::Task<void> setting
                = m_themes.setCursorShape(static_cast<TerminalCursorShape>(value.toInt()));
            runReportingChoice(this, std::move(setting));
        });
        connect(m_blink, &AppSwitch::changed, this, [this](bool on) {
            QCoro::Task<void> setting = m_themes.setCursorBlink(on);
            runReportingChoice(this, std::move(setting));
        });
        addCards(this,
            {
                new SettingCard(tx(u"Preview", u"预览"),
                    tx(u"Changes to the font and cursor below show up here right away. Colours "
                       u"follow the theme chosen under Appearance.",
                        u"修改下面的字体和光标,这里会立即显示效果。配色跟随外观里选的主题。"),
                    {.body = m_preview}),
                new SettingCard(tx(u"Terminal font", u"终端字体"),
                    tx(u"Enter the name of a monospace font installed on this device. A font "
                       u"that is not installed is shown in the built-in one.",
                        u"填写本机已安装的等宽字体的名称。没有安装的字体会用自带字体显示。"),
                    {.body = m_font}),
                new SettingCard(tx(u"Cursor shape", u"光标形状"),
                    tx(u"How the cursor looks in terminals. Programs on the server, such as "
                       u"vim, can switch it temporarily.",
                        u"终端里光标的形状。服务器上的程序(比如 vim)可以临时改变它。"),
                    {.body = m_shape}),
                new SettingCard(tx(u"Cursor blink", u"光标闪烁"),
                    tx(u"The cursor blinks while a terminal has the focus. Programs on the "
                       u"server can switch it temporarily.",
                        u"焦点在终端上时光标闪烁。服务器上的程序可以临时改变这个设置。"),
                    {.trailing = m_blink}),
            });
    }

    // Reads the state back from the controller. The preview hands its mark a shape only when it
    // differs, and the font row leaves the typed family alone, so a refresh while the user types
    // does not disturb that field.
    void refresh() override
    {
        m_preview->refresh();
        m_font->refresh();
        m_shape->setValue(static_cast<int>(m_themes.cursorShape()));
        m_blink->setValue(m_themes.cursorBlink());
        m_blink->setAccessibleName(tx(u"Cursor blink", u"光标闪烁"));
    }

private:
    // Must outlive the section, whose change handlers and refresh() go through this reference.
    ThemeController& m_themes; // Not owned.
    TerminalPreview* m_preview;
    TerminalFontSection* m_font;
    AppSegmented* m_shape;
    AppSwitch* m_blink;
};

} // namespace

// No parent is set here, so the caller has to give the section an owner.
SettingsSection* makeTerminalSection(ThemeController& themes)
{
    return new TerminalSection(themes);
}

} // namespace tarnwick
