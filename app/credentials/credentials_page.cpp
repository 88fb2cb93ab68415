/*
 * Shows saved credentials as a filtered table and runs the dialogs that create, edit and delete
 * them. The constructor builds the fixed parts, then `redraw` takes the store's list, passes it
 * through `credentialPasses`, fits the columns to the width and replaces the whole list widget.
 * Filter changes, the store's and the sync controller's signals, and resizes that alter the column
 * set lead back to `redraw`, so rows are not patched in place. Deleting is a chain of coroutines:
 * ask, remove, reload, mark for sync. The page or the state can be destroyed while these wait, so
 * they hold guarded pointers and test them after resuming.
 */
#include "credentials/credentials_page.h"

#include "credentials/credential_dialog.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/credential_store.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/field_box.h"
#include "widgets/flow_layout.h"
#include "widgets/divider.h"
#include "widgets/empty_state.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::CredentialKind;
using protocol::CredentialPlace;
using protocol::SavedCredential;

namespace {

constexpr AppIcon kKeyIcon {0xE0FD};
constexpr AppIcon kPasswordIcon {0xE10B};
constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kPencil {0xE1F9};
constexpr AppIcon kTrash {0xE18E};
// Page width in pixels below which `placeTools` wraps the tools once the page is visible; at or
// above it the tools must still fit.
constexpr int kToolsWideFrom = 760;

// Two-way choice: a kind other than `key` gets the password icon, and `kindName` splits the same
// way. A new kind would need its own case in both.
AppIcon kindIcon(CredentialKind kind)
{
    return kind == CredentialKind::key ? kKeyIcon : kPasswordIcon;
}

QString kindName(CredentialKind kind)
{
    return kind == CredentialKind::key ? tx(u"Key", u"密钥") : tx(u"Password", u"密码");
}

// The number comes first and the plural helper supplies the noun with its leading space, as in "3
// servers".
QString serversText(size_t n)
{
    return QString::number(n) + txPlural(qint64(n), u" server", u" servers", u" 台");
}

// Plain text format keeps markup typed into a credential's name or other text from being
// interpreted. `colour` is a pointer to a member function of the palette, called on the theme
// handed to the callback, so the ink is looked up again on each call. The label has no parent
// until the caller puts it in a layout.
QLabel* plain(const QString& text, const QFont& font, PaletteInk colour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
    });
    return label;
}

// A label of one line that cuts its text with an ellipsis where it is narrower than its text,
// and can be narrower than it down to nothing.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // Draws the text itself instead of calling QLabel's painting, which would clip a long line
    // without an ellipsis. Font, ink and alignment still come from the label's usual setters.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        paintElidedText(p, QRectF(contentsRect()), text(), alignment());
    }
};

// The type filter: a field with the current choice and a chevron.
class DropField final : public QAbstractButton {
public:
    // Its text is the inherited button text, which `redraw` sets to the chosen kind; the field
    // stores no choice.
    explicit DropField(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setFixedSize(120, 30);
        setCursor(Qt::PointingHandCursor);
    }
    // `placeTools` adds up the tools' size hints. Without this override the hint of a bare button
    // would be invalid, with a width of -1, and the sum would come out too small.
    [[nodiscard]] QSize sizeHint() const override { return {120, 30}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintFieldBox(p, QRectF(rect()), hasFocus());
        p.setFont(kitFont(12));
        p.setPen(palette.text());
        // At 120 wide the text gets 120 - 12 - 8 - 16 - 8 = 76 px, from x = 12 to 88. The chevron
        // takes 96 to 112, which leaves 8 px on either side of it.
        paintElidedText(p, QRectF(12, 0, width() - 12 - 8 - 16 - 8, height()), text(),
            Qt::AlignVCenter | Qt::AlignLeft);
        AppIcons::paint(p, QRectF(width() - 8 - 16, height() / 2.0 - 8, 16, 16), kChevronDown,
            palette.textSecondary());
    }
};

// A box with a 1 px border in the raised colour and corners of radius 6.
class BorderBox final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(kitPalette().raised());
        // A 1 px pen is centred on its path, so the half-pixel inset puts the line on whole pixels
        // inside the widget; without it the outer half would be cut off and the rest blurred.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Takes milliseconds since the epoch and shows local time to the minute. Zero or a negative value
// means no known time and gives a dash. The division drops the milliseconds, which the format does
// not show.
QString createdText(int64_t createdAtMs)
{
    if (createdAtMs <= 0)
        return QStringLiteral("—");
    return QDateTime::fromSecsSinceEpoch(createdAtMs / 1000)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Asks before deleting a credential that servers still use, and gives true when the alert is
// accepted. `c` is a reference held across a suspension, so the caller must keep the credential
// alive until the task ends; `deleteCredentialAsked` does, as it owns its copy and awaits this
// one.
QCoro::Task<bool> askInUse(QWidget* context, const SavedCredential& c)
{
    const auto& palette = kitPalette();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        AppAlert::bodyText(tx(u"After deleting it, connecting to these servers will report a "
                              u"missing credential: pick another one or enter it by hand.",
            u"删除后,这些服务器连接时会提示缺少凭据,需要另选一条或手动输入。")));
    auto* box = new QScrollArea;
    box->setObjectName(QStringLiteral("credential.delete.servers"));
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    makeTransparent(box);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->setSpacing(6);
    for (const auto& s : c.servers) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new QLabel;
        icon->setPixmap(AppIcons::pixmap(s.rdp ? AppIcons::desktop : AppIcons::servers, 14,
            palette.textMuted(), body->devicePixelRatioF()));
        row->addWidget(icon);
        row->addWidget(
            kitElidedLabel(QString::fromStdString(s.name), kitFont(12), InkRole::text), 1);
        row->addWidget(
            kitElidedLabel(QString::fromStdString(s.host), kitMonoFont(12), InkRole::textMuted));
        rows->addLayout(row);
    }
    box->setWidget(list);
    box->setMaximumHeight(180);
    // A short list gets its full height and a long one scrolls: rows needing 90 px give a minimum
    // of 90, while rows needing 400 px give 180, which is also the maximum.
    box->setMinimumHeight(std::min(180, list->sizeHint().height()));
    auto* frame = new BorderBox;
    auto* frameLayout = new QVBoxLayout(frame);
    // The 1 px margin keeps the scroll area off the border that the frame paints at its edge.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(box);
    column->addWidget(frame);
    if (c.place == CredentialPlace::cloud)
        column->addWidget(
            plain(tx(u"This is a cloud credential: it will disappear from your other devices too.",
                      u"这是一条云端的凭据,其他设备上的也会一起删除。"),
                kitSmallBodyFont(), &AppPalette::textSecondary));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("credential.delete.cancel"));
    auto* confirm = new AppButton(AppButton::Kind::filled, tx(u"Delete anyway", u"仍要删除"));
    confirm->setObjectName(QStringLiteral("credential.delete.confirm"));
    confirm->setDanger(true);
    const QString name = QString::fromStdString(c.name);
    const QString title = tx(u"\"", u"“") + name + tx(u"\" is still used by ", u"”正被 ")
        + QString::number(c.servers.size())
        + txPlural(qint64(c.servers.size()), u" server", u" servers", u" 台服务器使用");
    // Held by a guarded pointer because the alert can be destroyed while the coroutine waits for
    // its result; the clean-up after the wait is then skipped.
    QPointer<AppAlert> alert = new AppAlert(
        context, AppIcons::alert, AppTone::danger, title, body, {cancel, confirm}, 440);
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, alert, &AppAlert::accept);
    // The focus starts on the button that keeps the credential, so a key pressed too early does
    // not delete it.
    alert->setInitialFocus(cancel);
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert) {
        alert->hide();
        alert->deleteLater();
    }
    // A result other than `Accepted` counts as a no.
    co_return result == QDialog::Accepted;
}

// Deletes the credential, reloads the state and marks the change for sync, stopping once the
// state is gone.
QCoro::Task<void> removeCredential(QPointer<AppState> guard, int64_t id)
{
    // The pointer is tested before the start and after each wait, since the state may be destroyed
    // during any of them. The order matters: an exception from the removal leaves the coroutine at
    // once, so a refused deletion neither reloads nor marks a change, and it reaches whoever
    // awaits the task.
    if (!guard)
        co_return;
    co_await guard->credentials().remove(id);
    if (!guard)
        co_return;
    co_await guard->load();
    if (guard)
        guard->sync().markChanged();
}

} // namespace

// Hands out the width in a fixed order and stops at the first column that does not fit, so a
// later, narrower column does not appear without the earlier ones. The limits work out as 482 for
// the user name, 578 for the type, 674 for the use and 826 for the creation time.
CredentialColumns CredentialColumns::fit(int width)
{
    CredentialColumns c;
    // The part that is always shown: 140 for the name, 110 for the location, 64 for the buttons
    // and two gaps of 16. Each optional column below costs its width in `makeHeader` and `makeRow`
    // plus one gap, such as 120 + 16 = 136. A width of 700 leaves 354, then 218, 122 and 26, so
    // the first three fit and the creation time, needing 152, does not.
    int spare = width - (140 + 110 + 64 + 32);
    if (spare < 136)
        return c;
    c.username = true;
    spare -= 136;
    if (spare < 96)
        return c;
    c.type = true;
    spare -= 96;
    if (spare < 96)
        return c;
    c.usedBy = true;
    spare -= 96;
    c.created = spare >= 152;
    return c;
}

bool credentialPasses(const SavedCredential& c, PlaceFilter place,
    std::optional<CredentialKind> kind, const QString& search)
{
    if (place == PlaceFilter::cloud && c.place != CredentialPlace::cloud)
        return false;
    // The local filter is the opposite of the cloud one: it lets through whatever is not in the
    // cloud, so a credential passes exactly one of the two.
    if (place == PlaceFilter::local && c.place == CredentialPlace::cloud)
        return false;
    if (kind && c.kind != *kind)
        return false;
    // The search text arrives as typed. Text of spaces alone trims to nothing and filters nothing
    // out.
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty())
        return true;
    return QString::fromStdString(c.name).toLower().contains(needle)
        || QString::fromStdString(c.username).toLower().contains(needle);
}

// Takes the credential by value because the row that started the deletion may be rebuilt while the
// question is open. The copy lives in the coroutine until it ends.
QCoro::Task<void> deleteCredentialAsked(QWidget* context, AppState& state, SavedCredential c)
{
    // Both guards are made before the first wait. After it, `context` and `state` may dangle, so
    // the code below uses the guards instead.
    QPointer<QWidget> view(context);
    QPointer<AppState> guard(&state);
    bool yes = false;
    // An unused credential gets a simple confirmation; one in use gets the alert that lists its
    // servers.
    if (c.servers.empty()) {
        ConfirmDialogOptions options;
        options.title = tx(u"Delete credential", u"删除凭据");
        options.confirmLabel = tx(u"Delete", u"删除");
        options.destructive = true;
        options.message = tx(u"Delete \"", u"确定删除“") + QString::fromStdString(c.name)
            + tx(u"\"? This cannot be undone.", u"”吗?删除后无法恢复。");
        if (c.place == CredentialPlace::cloud)
            options.message += QStringLiteral("\n\n")
                + tx(u"This is a cloud credential: it will disappear from your other devices too.",
                    u"这是一条云端的凭据,其他设备上的也会一起删除。");
        yes = co_await showConfirmDialog(context, std::move(options));
    } else {
        yes = co_await askInUse(context, c);
    }
    // The answer counts only if the state to delete from and the widget to report on both still
    // exist.
    if (!yes || !guard || !view)
        co_return;
    // A QCoro task starts running when called, so the removal is under way before `runReporting`
    // awaits it. The guard and the id are passed by value, so they stay valid for as long as it
    // runs.
    QCoro::Task<void> removing = removeCredential(guard, c.id);
    co_await runReporting(view, std::move(removing));
}

// The order of construction matters: `placeTools` needs the five tools and both of their layouts,
// and `redraw` needs the counters, the type field and the list area, so each is called after its
// parts exist.
CredentialsPage::CredentialsPage(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(&state)
    , m_store(&state.credentials())
{
    setObjectName(QStringLiteral("credentials.page"));
    auto* root = new QVBoxLayout(this);
    // The side margins add up to 64, the number subtracted from `width()` wherever the usable
    // width is worked out; change them together. With no bottom margin the list runs to the page's
    // lower edge.
    root->setContentsMargins(32, 24, 32, 0);
    root->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(24);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = plain(tx(u"Credentials", u"凭据"), kitFont(24), &AppPalette::text);
    title->setAccessibleName(tx(u"Credentials", u"凭据"));
    titles->addWidget(title);
    auto* subtitle = plain(
        tx(u"Save a password or key as a credential that several servers can share: when it "
           u"changes, update it in one place.",
            u"把密码和密钥存成一条凭据,几台服务器可以用同一条:换密码、换密钥时只改这一处。"),
        kitSmallBodyFont(), &AppPalette::textSecondary);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    // Builds a caption above a number and hands the number's label back through the reference, so
    // that `redraw` can fill it. The captures by reference are fine because the lambda is called
    // only inside this constructor.
    auto count = [&](const QString& key, const QString& label, QLabel*& number) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(plain(label, kitSmallBodyFont(), &AppPalette::textSecondary));
        number = plain(QStringLiteral("0"), kitMediumTitleFont(), &AppPalette::text);
        number->setObjectName(key);
        // Read as the number; the caption above it describes it.
        number->setAccessibleDescription(label);
        box->addWidget(number);
        header->addLayout(box);
    };
    count(QStringLiteral("credentials.count.local"), tx(u"This device", u"本机"), m_localCount);
    count(QStringLiteral("credentials.count.cloud"), tx(u"Cloud", u"云端"), m_cloudCount);
    root->addLayout(header);

    auto* add
        = new AppButton(AppButton::Kind::filled, AppIcons::add, tx(u"New credential", u"新建凭据"));
    add->setObjectName(QStringLiteral("credentials.add"));
    // No credential means the dialog creates a new one; the rows' edit buttons call the same
    // method with theirs.
    connect(add, &QAbstractButton::clicked, this, [this] { edit(std::nullopt); });
    m_add = add;
    m_placeFilter = new AppSegmented(int(PlaceFilter::all),
        {{int(PlaceFilter::all), tx(u"All", u"全部")},
            {int(PlaceFilter::local), tx(u"This device", u"本机")},
            {int(PlaceFilter::cloud), tx(u"Cloud", u"云端")}});
    m_placeFilter->setObjectName(QStringLiteral("credentials.place"));
    m_placeFilter->setAccessibleName(tx(u"Location", u"位置"));
    connect(m_placeFilter, &AppSegmented::changed, this, [this](const QVariant& v) {
        // The segments carry the enum's integer values, so the cast back is exact. The filter must
        // be stored before `redraw`, which reads it through `visible`.
        m_place = PlaceFilter(v.toInt());
        m_placeFilter->setValue(v);
        redraw();
    });
    auto* kind = new DropField;
    kind->setObjectName(QStringLiteral("credentials.kind"));
    kind->setToolTip(tx(u"Type", u"类型"));
    // Read as the type it filters by (its text), described as the type filter.
    kind->setAccessibleDescription(tx(u"Type", u"类型"));
    // The returned task is dropped on purpose of the click: a QCoro coroutine runs on without its
    // task object, so the menu's choice is still applied.
    connect(kind, &QAbstractButton::clicked, this, [this] { chooseKind(); });
    m_kindButton = kind;
    m_count = new ElidingLabel;
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(kitSmallBodyFont());
    followInk(m_count, &AppPalette::textSecondary);
    m_count->setObjectName(QStringLiteral("credentials.count"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With its width hint ignored and a stretch of 1, the count takes just the room left over and
    // shortens its text instead of pushing the search field out.
    m_count->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* search = new AppTextField(QStringLiteral("credentials.search"),
        tx(u"Search by name or username", u"搜索名称或用户名"));
    search->edit()->setAccessibleName(tx(u"Search by name or username", u"搜索名称或用户名"));
    search->setMaximumWidth(220);
    search->keepHintWhole(true);
    m_searchEdit = search->edit();
    m_searchField = search;
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search = text;
        redraw();
    });
    // The tools stand on one line, or (narrow) the button and the filters wrap on lines of
    // their own above the count and the search field; `placeTools` moves them between the two.
    auto* tools = new QVBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(12);
    // The flow layout has a widget of its own so that the whole wrapped line can be hidden when
    // the tools stand in one row.
    m_wrapLine = new QWidget;
    m_wrapTools = new FlowLayout(m_wrapLine, 12, 12);
    m_toolLine = new QHBoxLayout;
    m_toolLine->setContentsMargins(0, 0, 0, 0);
    m_toolLine->setSpacing(12);
    tools->addWidget(m_wrapLine);
    tools->addLayout(m_toolLine);
    root->addLayout(tools);
    placeTools();

    m_listArea = new QVBoxLayout;
    m_listArea->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_listArea, 1);

    connect(m_store, &CredentialStore::changed, this, [this] { redraw(); });
    // The rows' location tag depends on what the sync controller says about the plan's limit, so a
    // change there needs a redraw even when the store's list stays the same.
    connect(&state.sync(), &SyncController::changed, this, [this] { redraw(); });
    redraw();
}

// Puts the tools on one line or two for the present width. It runs on every resize and show, and
// returns early when the arrangement is already right.
void CredentialsPage::placeTools()
{
    // One line from 760 wide, and only while every tool fits on it with the search field's whole
    // hint (a Chinese or a larger font may need more).
    const int oneRow = m_add->sizeHint().width() + m_placeFilter->sizeHint().width()
        + m_kindButton->sizeHint().width() + m_count->sizeHint().width()
        + m_searchField->minimumSizeHint().width() + 4 * m_toolLine->spacing();
    // At a page width of 800 the tools have 736 px; if they need 750 they wrap although 800 is
    // over the limit. A page that is not visible counts as wide, and `showEvent` settles it later.
    const bool wide = (width() >= kToolsWideFrom && width() - 64 >= oneRow) || !isVisible();
    // The test for an empty line lets the first call through: `m_toolsWide` starts as true and the
    // page is still hidden then, so comparing the two alone would return before any tool was
    // placed.
    if (m_toolLine->count() > 0 && wide == m_toolsWide)
        return;
    m_toolsWide = wide;
    QWidget* const wrapped[] = {m_add, m_placeFilter, m_kindButton};
    for (QWidget* w : wrapped) {
        m_wrapTools->removeWidget(w);
        m_toolLine->removeWidget(w);
    }
    // These two stay on the lower line in both arrangements, but are taken out and added again so
    // that they end up after the button and the filters in the wide one.
    m_toolLine->removeWidget(m_count);
    m_toolLine->removeWidget(m_searchField);
    for (QWidget* w : wrapped) {
        if (wide)
            m_toolLine->addWidget(w);
        else
            m_wrapTools->addWidget(w);
    }
    m_toolLine->addWidget(m_count, 1);
    m_toolLine->addWidget(m_searchField);
    m_wrapLine->setVisible(!wide);
    // Moving a widget to another parent hides it in Qt, and the two lines belong to different
    // parents, so the tools have to be shown again.
    for (QWidget* w : wrapped)
        w->show();
    // Moved between the lines, the tools keep their order for Tab.
    QWidget::setTabOrder(m_add, m_placeFilter);
    QWidget::setTabOrder(m_placeFilter, m_kindButton);
    QWidget::setTabOrder(m_kindButton, m_searchEdit);
}

// A page laid out while hidden took the one-row tools; shown at a width it already had, it gets
// no resize, so the tools are placed again here.
void CredentialsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeTools();
}

void CredentialsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTools();
    // The stretching name cell absorbs ordinary width changes, so the list is rebuilt only when
    // the set of columns differs. `redraw` stores the new set itself.
    const auto fitted = CredentialColumns::fit(width() - 64);
    if (!(fitted == m_columns))
        redraw();
}

void CredentialsPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kitPalette().background());
}

// Gives copies in the store's order, so the result stays valid when the store reloads. It is empty
// once the store is gone.
std::vector<SavedCredential> CredentialsPage::visible() const
{
    std::vector<SavedCredential> out;
    if (!m_store)
        return out;
    for (const auto& c : m_store->credentials())
        if (credentialPasses(c, m_place, m_kind, m_search))
            out.push_back(c);
    return out;
}

// Lets the user pick the type filter from a menu. The value -1 stands for no filter, and the other
// entries carry the enum's integers.
QCoro::Task<void> CredentialsPage::chooseKind()
{
    QPointer<CredentialsPage> self(this);
    std::vector<AppMenuEntry<int>> entries {
        AppMenuItem<int> {.value = -1, .label = tx(u"All types", u"全部类型")},
        AppMenuItem<int> {.value = int(CredentialKind::password),
            .label = tx(u"Password", u"密码"),
            .icon = kPasswordIcon},
        AppMenuItem<int> {
            .value = int(CredentialKind::key), .label = tx(u"Key", u"密钥"), .icon = kKeyIcon},
    };
    // The menu's position is in the window's coordinates, 4 px under the field's lower left
    // corner.
    const QPoint below = m_kindButton->mapTo(window(), QPoint(0, m_kindButton->height() + 4));
    // The page may be destroyed while the menu is open, so `self` is tested before any member is
    // touched. Closing the menu without a choice leaves the filter as it was.
    const auto chosen = co_await menu_detail::run<int>(window(), std::move(entries), below, 0);
    if (!self || !chosen)
        co_return;
    if (*chosen < 0)
        m_kind.reset();
    else
        m_kind = CredentialKind(*chosen);
    redraw();
}

// Owns its copy of the credential, so the row it came from may disappear while the dialog is open.
// It touches no member after the wait and does not redraw; that is left to the signals connected
// in the constructor.
QCoro::Task<void> CredentialsPage::edit(std::optional<SavedCredential> credential)
{
    if (!m_state)
        co_return;
    co_await showCredentialDialog(this, *m_state, std::move(credential));
}

// The widths, the order and the gap of 16 must match `makeRow`, as the header and the rows are
// separate layouts lined up only by equal numbers. It reads `m_columns`, which must be set
// beforehand.
QWidget* CredentialsPage::makeHeader()
{
    auto* row = new QWidget;
    row->setFixedHeight(30);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const QFont font = kitFont(12, 600);
    const PaletteInk ink = &AppPalette::textSecondary;
    // A width of 0 makes the stretching cell, used for the name; other values fix the width.
    auto cell = [&](const QString& text, int width) {
        auto* label = plain(text, font, ink);
        if (width > 0)
            label->setFixedWidth(width);
        layout->addWidget(label, width > 0 ? 0 : 1);
    };
    cell(tx(u"Name", u"名称"), 0);
    if (m_columns.username)
        cell(tx(u"Username", u"用户名"), 120);
    if (m_columns.type)
        cell(tx(u"Type", u"类型"), 80);
    cell(tx(u"Location", u"位置"), 110);
    if (m_columns.usedBy)
        cell(tx(u"Used by", u"使用"), 80);
    if (m_columns.created)
        cell(tx(u"Created", u"创建时间"), 136);
    // An empty cell over the rows' buttons; without it the titles would shift to the right of
    // their columns.
    cell({}, 64);
    return row;
}

// Builds one row for the columns now in `m_columns`. The object names of its parts start with the
// credential's id, which tells apart two credentials of the same name.
QWidget* CredentialsPage::makeRow(const SavedCredential& c)
{
    const auto& palette = kitPalette();
    const QString key = QStringLiteral("credential-") + QString::number(c.id);
    auto* row = new QWidget;
    row->setObjectName(key);
    row->setFixedHeight(40);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* nameCell = new QHBoxLayout;
    nameCell->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(AppIcons::pixmap(kindIcon(c.kind), 16, palette.accent(), devicePixelRatioF()));
    nameCell->addWidget(icon);
    nameCell->addWidget(
        kitElidedLabel(QString::fromStdString(c.name), kitFont(12), InkRole::text), 1);
    layout->addLayout(nameCell, 1);
    if (m_columns.username) {
        auto* user
            = kitElidedLabel(QString::fromStdString(c.username), kitMonoFont(12), InkRole::text);
        user->setFixedWidth(120);
        user->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(user);
    }
    if (m_columns.type) {
        auto* type = plain(kindName(c.kind), kitSmallBodyFont(), &AppPalette::textSecondary);
        type->setFixedWidth(80);
        layout->addWidget(type);
    }
    // The tag sits in a cell of fixed width so that it keeps its own size at the left while the
    // columns stay aligned.
    auto* placeCell = new QWidget;
    placeCell->setFixedWidth(110);
    auto* placeLayout = new QHBoxLayout(placeCell);
    placeLayout->setContentsMargins(0, 0, 0, 0);
    // The plan's limit is asked about for cloud credentials alone. The tag then has three cases:
    // neutral for this device, a warning for cloud but over the plan, and the accent for cloud
    // otherwise.
    const bool overPlan
        = c.place == CredentialPlace::cloud && m_state && m_state->sync().credentialOverPlan(c.id);
    auto* tag = c.place != CredentialPlace::cloud
        ? new AppTag(tx(u"This device", u"本机"), AppTone::neutral)
        : overPlan ? new AppTag(tx(u"Cloud · not synced", u"云端 · 未同步"), AppTone::warning)
                   : new AppTag(tx(u"Cloud", u"云端"), AppTone::accent);
    if (overPlan)
        tag->setToolTip(tx(u"Over the number of credentials your plan can sync; kept on this "
                           u"device only",
            u"超出套餐可同步的条数,只保存在这台设备上"));
    tag->setObjectName(key + QStringLiteral(".place"));
    placeLayout->addWidget(tag, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(placeCell);
    if (m_columns.usedBy) {
        auto* used = c.servers.empty()
            ? plain(tx(u"Unused", u"未使用"), kitSmallBodyFont(), &AppPalette::textMuted)
            : plain(serversText(c.servers.size()), kitSmallBodyFont(), &AppPalette::text);
        used->setObjectName(key + QStringLiteral(".used"));
        used->setFixedWidth(80);
        layout->addWidget(used);
    }
    if (m_columns.created) {
        auto* created
            = plain(createdText(c.createdAt), kitMonoFont(12), &AppPalette::textSecondary);
        created->setFixedWidth(136);
        layout->addWidget(created);
    }
    auto* actions = new QWidget;
    actions->setFixedWidth(64);
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(4);
    actionLayout->addStretch(1);
    // Read with the credential they act on; the tooltip is the plain verb.
    const QString name = QString::fromStdString(c.name);
    auto* editButton = new AppIconButton(kPencil, 14, tx(u"Edit", u"编辑"));
    editButton->setObjectName(key + QStringLiteral(".edit"));
    editButton->setAccessibleName(tx(u"Edit “%1”", u"编辑“%1”").arg(name));
    auto* deleteButton = new AppIconButton(kTrash, 14, tx(u"Delete", u"删除"));
    deleteButton->setObjectName(key + QStringLiteral(".delete"));
    deleteButton->setAccessibleName(tx(u"Delete “%1”", u"删除“%1”").arg(name));
    actionLayout->addWidget(editButton);
    actionLayout->addWidget(deleteButton);
    layout->addWidget(actions);
    // Both handlers capture a copy, because `c` refers to an element of a list local to `redraw`
    // that is gone by the time a button is clicked.
    connect(editButton, &QAbstractButton::clicked, this, [this, c] { edit(c); });
    connect(deleteButton, &QAbstractButton::clicked, this, [this, c] {
        if (m_state)
            deleteCredentialAsked(this, *m_state, c);
    });
    return row;
}

// Rebuilds the list from the store's current content and the filters. If the store is gone, it
// leaves what is on screen alone.
void CredentialsPage::redraw()
{
    if (!m_store)
        return;
    // The two counters at the top cover the whole store, whatever the filters say, while the count
    // beside the search field covers the rows shown. With five credentials, two of them in the
    // cloud, and a search matching one, they read 3, 2 and 1.
    const auto& all = m_store->credentials();
    int cloud = 0;
    for (const auto& c : all)
        cloud += c.place == CredentialPlace::cloud ? 1 : 0;
    m_localCount->setText(QString::number(int(all.size()) - cloud));
    m_cloudCount->setText(QString::number(cloud));
    // The member is declared as a plain widget because the field's class is local to this source
    // file; it always holds a `DropField`, so the cast is valid.
    static_cast<QAbstractButton*>(m_kindButton)
        ->setText(m_kind ? kindName(*m_kind) : tx(u"All types", u"全部类型"));
    m_kindButton->update();
    const auto shown = visible();
    m_count->setText(tx(u"", u"共 ") + QString::number(shown.size()) + tx(u" in total", u" 条"));
    // Must come before `makeHeader` and `makeRow`, which both read it.
    m_columns = CredentialColumns::fit(width() - 64);

    if (m_listContent) {
        m_listArea->removeWidget(m_listContent);
        m_listContent->hide();
        // Deleted later, not at once, since a redraw can be set off while a signal from one of the
        // old row's widgets is still being handled. Hiding it first keeps the old list from
        // showing beside the new one until then.
        m_listContent->deleteLater();
        m_listContent = nullptr;
    }
    if (shown.empty()) {
        // Tells an empty store, where the user is shown how to begin, from filters that match
        // nothing.
        auto* empty = new EmptyState(kKeyIcon, {},
            all.empty() ? tx(u"No credentials yet. Choose \"New credential\" to save one, then "
                             u"pick it as a server's authentication.",
                u"还没有凭据。点“新建凭据”添加一条,然后在服务器的验证方式里选择它。")
                        : tx(u"No credentials match", u"没有符合条件的凭据"));
        empty->setObjectName(QStringLiteral("credentials.empty"));
        m_listContent = empty;
    } else {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The header stands outside the scroll area, so it stays in view while the rows move.
        column->addWidget(makeHeader());
        column->addWidget(new Divider);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        makeTransparent(scroll);
        auto* rows = new QWidget;
        auto* rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 0, 0, 16);
        rowLayout->setSpacing(0);
        for (const auto& c : shown)
            rowLayout->addWidget(makeRow(c));
        rowLayout->addSpacing(16);
        auto* note = plain(
            tx(u"Local credentials are stored encrypted on this device only. Cloud credentials are "
               u"encrypted with your master password before upload, so Tarnwick cannot read them; "
               u"other devices can use them after entering the master password.",
                u"“本机”的凭据只加密保存在这台设备上;“云端”的凭据用主密码加密后才上传,Tarnwick "
                u"看不到内容,其他设备输入主密码后可以使用。"),
            kitSmallBodyFont(), &AppPalette::textMuted);
        note->setWordWrap(true);
        rowLayout->addWidget(note);
        // Takes up the spare height when there are few rows, which keeps them and the note
        // together at the top.
        rowLayout->addStretch(1);
        scroll->setWidget(rows);
        column->addWidget(scroll, 1);
        m_listContent = content;
    }
    // Both branches end here with the member set, which is how the next redraw finds the widget it
    // has to replace.
    m_listArea->addWidget(m_listContent);
}

} // namespace tarnwick
