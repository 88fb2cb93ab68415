/*
 * Builds the widgets that present a private key: a card for a key that exists, and a card with
 * buttons for getting one. Small functions turn the optional label and key facts into strings,
 * leaving out or replacing what is unknown, and the card builders lay those strings out. A builder
 * reads its model once and copies what later clicks and paints need, so a card does not follow
 * later changes of the model and has to be built again.
 */
#include "servers/key_card.h"

#include "l10n/localization.h"
#include "servers/server_form.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/copy_button.h"
#include "widgets/divider.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/wrapping_text.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::KeyInfo;
using protocol::KeyLabel;
using protocol::KeySource;

namespace {

constexpr AppIcon kKeyIcon {0xE0FD};
constexpr AppIcon kCopyIcon {0xE09E};

// `colour` is a pointer to one of the palette's getters, not a colour. It is called again whenever
// the palette is applied, so the label keeps its role across themes instead of a fixed value. The
// label has no parent until it is added to a layout.
QLabel* text(const QString& value, const QFont& font, PaletteInk colour, bool selectable = false)
{
    auto* label = new QLabel(value);
    // Key names and details can hold arbitrary characters, and plain text keeps them from being
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
    });
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Selectable monospace text that wraps anywhere (fingerprints and public keys are one long
// word), as tall as its text at the width the card gives it: its one line is no width to ask of
// the card.
WrappingText* keyText(const QString& value, PaletteInk colour)
{
    auto* view = new WrappingText(value, LineBreaks::anywhere, kitMonoFont(12));
    view->setInk([colour](const AppPalette& theme) { return (theme.*colour)(); });
    // Ignored makes the layout disregard the text's own width, which for a long key would stretch
    // the card. The height-for-width flag must be set as well, or the layout would not ask how
    // tall the wrapped text becomes.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    view->setSizePolicy(policy);
    // An Ignored policy also drops the minimum size hint, so without an explicit minimum the view
    // could be squeezed to no width at all.
    view->setMinimumWidth(40);
    return view;
}

// A box drawn in the palette in force: its look is asked at each paint, so it follows a change
// of theme.
class Box final : public QWidget {
public:
    // The function is kept and called at every paint, so whatever it captures has to stay valid as
    // long as the box does; capture by value.
    explicit Box(std::function<BoxStyle()> style)
        : m_style(std::move(style))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        m_style().paint(p, QRectF(rect()));
    }

private:
    std::function<BoxStyle()> m_style;
};

// The card's first row: the icon and the name, then the tags and the control. Where the card is
// too narrow for all of them beside a name of a few characters, the tags and the control go on a
// second line under the name, so the card never widens the form it stands in.
class KeyCardHeader final : public QWidget {
public:
    // Adding both widgets to the layout makes them children of the header, which then deletes
    // them. Neither may be null, as the size hints and the resize handler use them unchecked.
    KeyCardHeader(QWidget* lead, QWidget* tail)
        : m_lead(lead)
        , m_tail(tail)
    {
        m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_box->setContentsMargins(0, 0, 0, 0);
        m_box->setSpacing(8);
        // The header says how narrow it may be; the row's own minimum must not hold it wider.
        m_box->setSizeConstraint(QLayout::SetNoConstraint);
        // The lead takes all spare width and the tail keeps its own, so a long name gets the room
        // the tags leave.
        m_box->addWidget(lead, 1);
        m_box->addWidget(tail, 0, Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // Asks for the width of the stacked form, the wider of the two parts and not their sum,
    // whichever form is showing. With a lead of at least 60 and a tail of 150 it reports 150,
    // although one row needs 60 + 8 + 150 = 218. Reporting 218 would keep the header from ever
    // becoming narrow enough to stack.
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const QSize lead = m_lead->minimumSizeHint();
        const QSize tail = m_tail->sizeHint();
        return {std::max(lead.width(), tail.width()), lead.height()};
    }

    // Follows the direction in force: side by side the widths add up and the taller part sets the
    // height, stacked it is the other way round. The hint therefore changes whenever the direction
    // does.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize lead = m_lead->sizeHint();
        const QSize tail = m_tail->sizeHint();
        if (m_box->direction() == QBoxLayout::LeftToRight)
            return {lead.width() + m_box->spacing() + tail.width(),
                std::max(lead.height(), tail.height())};
        return {
            std::max(lead.width(), tail.width()), lead.height() + m_box->spacing() + tail.height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The threshold uses the lead's minimum, since its name can wrap, but the tail's full
        // hint. It does not depend on the current direction, so the same width gives the same form
        // and the header does not flip back and forth. With a minimum of 60 and a tail of 150, a
        // width of 218 is one row and 217 is two.
        const int oneRow
            = m_lead->minimumSizeHint().width() + m_box->spacing() + m_tail->sizeHint().width();
        const auto direction
            = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Most resizes keep the form. Leaving here avoids a new layout request for each of them.
        if (direction == m_box->direction())
            return;
        m_box->setDirection(direction);
        // On a line of its own the tail goes to the left edge, under the name; beside the name it
        // needs vertical centring only.
        m_box->setAlignment(m_tail,
            direction == QBoxLayout::LeftToRight ? Qt::AlignVCenter
                                                 : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        // The size hint has just changed with the direction, so the parent layout must ask for it
        // again to give the second line its height.
        updateGeometry();
    }

private:
    QWidget* m_lead; // Not owned: a child.
    QWidget* m_tail; // Not owned: a child.
    QBoxLayout* m_box;
};

// A missing label counts as a file, the same as a label whose source is neither of the two tested.
QString originText(const std::optional<KeyLabel>& label)
{
    if (label && label->source == KeySource::paste)
        return tx(u"Pasted", u"粘贴");
    if (label && label->source == KeySource::generated)
        return tx(u"Generated in the app", u"在应用里生成");
    return tx(u"Imported from a file", u"从文件导入");
}

} // namespace

// An empty name in a label is treated like no label name at all, and the origin decides; the file
// wording is the fallback when there is no label either.
QString keyName(const std::optional<KeyLabel>& label)
{
    if (label && !label->name.empty())
        return QString::fromStdString(label->name);
    if (label && label->source == KeySource::paste)
        return tx(u"Pasted key", u"粘贴的密钥");
    if (label && label->source == KeySource::generated)
        return tx(u"Key generated in the app", u"在应用里生成的密钥");
    return tx(u"Private key file", u"私钥文件");
}

QString keyTitle(const std::optional<KeyLabel>& label, const std::optional<KeyInfo>& info)
{
    QString title = keyName(label);
    if (info && !info->fingerprint.empty()) {
        QString fp = QString::fromStdString(info->fingerprint);
        // The ellipsis is added only when something is cut: a fingerprint of 15 characters stays
        // whole, while SHA256:abcdefghijkl becomes SHA256:abcdefgh….
        if (fp.size() > 15)
            fp = fp.left(15) + QStringLiteral("…");
        title += QStringLiteral(" · ") + fp;
    }
    return title;
}

// The origin is the one part that is present in every result, so the line is not empty even when
// both arguments are.
QString keyDetails(const std::optional<KeyLabel>& label, const std::optional<KeyInfo>& info)
{
    QStringList parts;
    if (info && !info->keyType.empty())
        parts << QString::fromStdString(info->keyType);
    parts << originText(label);
    // The time is in milliseconds since the epoch, and zero or less means no known date. The day
    // shown is the one in the user's local time zone.
    if (label && label->addedAt > 0)
        parts << dayText(QDateTime::fromMSecsSinceEpoch(label->addedAt).date());
    // Said only when the key's facts are at hand; without them it is unknown whether there is a
    // passphrase, and the line stays silent.
    if (info && !info->encrypted)
        parts << tx(u"No passphrase", u"没有口令");
    return parts.join(QStringLiteral(" · "));
}

// The card is returned without a parent, so the caller must put it in a layout or delete it.
// `control` may be null, which leaves just the tags at the right.
QWidget* makeKeyCard(const KeyCardModel& model, QWidget* control, const QString& key)
{
    const auto& palette = kitPalette();
    // Copied out of the model because the paint function below runs long after this call, when the
    // reference may no longer be valid.
    const bool isNew = model.isNew;
    // A new key stands out in the accent; the stored one is a plain content block.
    auto* card = new Box([isNew] {
        const AppPalette& theme = kitPalette();
        if (isNew)
            return BoxStyle {theme.accentSurface(), BorderSide {theme.accent(), 1}, 6, {}};
        return theme.block();
    });
    card->setObjectName(key);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* lead = new QWidget;
    auto* row = new QHBoxLayout(lead);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(AppIcons::pixmap(kKeyIcon, 16,
        isNew ? palette.accentText() : palette.textSecondary(), card->devicePixelRatioF()));
    row->addWidget(icon);
    const bool fileName = model.label && model.label->source == KeySource::file;
    // A file name is one word: in a narrow card it goes on over more lines instead of being
    // cut. The name takes the row's width left of the tags and the control, and never less than
    // its few least characters.
    QFont nameFont = fileName ? kitMonoFont(12) : kitFont(12);
    nameFont.setWeight(QFont::DemiBold);
    const QString nameText = keyName(model.label);
    auto* name = new WrappingText(nameText, LineBreaks::anywhere, nameFont);
    name->setObjectName(QStringLiteral("server.keyName"));
    // Gives assistive technology the whole name as one string, however it is broken over lines on
    // screen.
    name->setAccessibleName(nameText);
    row->addWidget(name, 1, Qt::AlignVCenter);
    auto* tail = new QWidget;
    auto* tailRow = new QHBoxLayout(tail);
    tailRow->setContentsMargins(0, 0, 0, 0);
    tailRow->setSpacing(8);
    if (model.info && model.info->encrypted)
        tailRow->addWidget(new AppTag(tx(u"Passphrase", u"有口令"), AppTone::neutral));
    if (model.badge)
        tailRow->addWidget(new AppTag(*model.badge, AppTone::accent));
    if (control)
        tailRow->addWidget(control);
    column->addWidget(new KeyCardHeader(lead, tail));

    auto* details
        = text(keyDetails(model.label, model.info), kitSmallBodyFont(), &AppPalette::textSecondary);
    details->setObjectName(QStringLiteral("server.keyDetails"));
    column->addWidget(details);
    if (model.info && !model.info->fingerprint.empty()) {
        auto* fp
            = keyText(QString::fromStdString(model.info->fingerprint), &AppPalette::textSecondary);
        fp->setObjectName(QStringLiteral("server.keyFingerprint"));
        fp->setAccessibleName(tx(u"Fingerprint", u"指纹"));
        column->addWidget(fp);
    }
    // A public key in the model is shown in full with the steps for installing it. Otherwise a
    // stored key whose facts include a public key gets just a copy button, and a new key without
    // one gets neither.
    if (model.publicKey) {
        auto* box = new Box([] {
            const AppPalette& theme = kitPalette();
            return BoxStyle {theme.background(), BorderSide {theme.raised(), 1}, 4, {}};
        });
        auto* boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(8, 6, 6, 6);
        auto* pub = keyText(*model.publicKey, &AppPalette::text);
        pub->setObjectName(QStringLiteral("server.publicKey"));
        pub->setAccessibleName(tx(u"Public key", u"公钥"));
        boxRow->addWidget(pub, 1);
        boxRow->addWidget(new CopyButton(*model.publicKey), 0, Qt::AlignTop);
        column->addWidget(box);
        column->addWidget(text(QStringLiteral("1. ")
                + tx(u"Add the line above to ~/.ssh/authorized_keys on the server",
                    u"把上面这一行加到服务器的 ~/.ssh/authorized_keys"),
            kitSmallBodyFont(), &AppPalette::textSecondary));
        column->addWidget(text(QStringLiteral("2. ")
                + tx(u"Save, then sign in with the new key", u"点“保存”,之后用新密钥登录"),
            kitSmallBodyFont(), &AppPalette::textSecondary));
    } else if (!isNew && model.info && !model.info->publicKey.empty()) {
        auto* copy
            = new AppButton(AppButton::Kind::text, kCopyIcon, tx(u"Copy public key", u"复制公钥"));
        copy->setObjectName(QStringLiteral("server.copyPublicKey"));
        copy->setIconInk(AppButton::Ink::accent);
        // The click handler holds its own copy of the text, since the model may be gone by the
        // time of the click.
        const QString publicKey = QString::fromStdString(model.info->publicKey);
        QObject::connect(copy, &QAbstractButton::clicked, copy,
            [publicKey] { QApplication::clipboard()->setText(publicKey); });
        column->addWidget(copy, 0, Qt::AlignLeft);
    }
    if (model.replaces) {
        column->addWidget(new Divider);
        auto* replaces = new QWidget;
        auto* replacesRow = new QHBoxLayout(replaces);
        replacesRow->setContentsMargins(0, 0, 0, 0);
        replacesRow->setSpacing(0);
        replacesRow->addWidget(
            text(tx(u"Replaces: ", u"将被替换:"), kitSmallBodyFont(), &AppPalette::textSecondary));
        QFont struck = kitSmallBodyFont();
        struck.setStrikeOut(true);
        auto* old = text(*model.replaces, struck, &AppPalette::textSecondary);
        old->setObjectName(QStringLiteral("server.keyReplaces"));
        replacesRow->addWidget(old, 1);
        column->addWidget(replaces);
    }
    return card;
}

// Any of the three actions may be empty; its button is still shown and then does nothing. As with
// the other card, the caller has to give the result a parent.
QWidget* makeEmptyKeyCard(const QString& importedName, EmptyKeyCardActions actions)
{
    auto* card = new Box([] { return BoxStyle {kitPalette().field(), BorderSide {}, 6, {}}; });
    card->setObjectName(QStringLiteral("server.keyCard.empty"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* line
        = text(importedName.isEmpty() ? tx(u"No key yet", u"还没有密钥")
                                      : tx(u"The imported settings name ", u"导入的配置里写的是 ")
                    + importedName + tx(u". Choose that file", u",请选择这个文件"),
            kitFont(12), &AppPalette::textSecondary);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    // Centred, and wrapping onto further rows rather than widening the form.
    auto* buttonBox = new QWidget;
    auto* buttons = new FlowLayout(buttonBox, 8, 8);
    buttons->setCentered(true);
    auto add = [&](const QString& key, const QString& label, std::function<void()> action) {
        auto* b = new AppButton(AppButton::Kind::outlined, label);
        b->setObjectName(key);
        // The handler owns a copy of the action, and the card is the connection's context, so the
        // connection ends when the card is destroyed.
        QObject::connect(b, &QAbstractButton::clicked, card, [action] {
            if (action)
                action();
        });
        buttons->addWidget(b);
    };
    add(QStringLiteral("server.pickKey"), tx(u"Choose key file…", u"选择密钥文件…"), actions.pick);
    add(QStringLiteral("server.pasteKey"), tx(u"Paste private key", u"粘贴私钥"), actions.paste);
    add(QStringLiteral("server.generateKey"), tx(u"Generate key", u"生成新密钥"), actions.generate);
    column->addWidget(buttonBox);
    return card;
}

} // namespace tarnwick
