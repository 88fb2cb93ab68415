#include "files_list.h"

#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/glyph_view.h"
#include "widgets/app_tag.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

using protocol::FileEntry;
using protocol::FileKind;

namespace {

constexpr AppIcon kFileIcon {0xE0C0};
constexpr AppIcon kLinkIcon {0xE0F9};
constexpr int kSizeWidth = 88;
constexpr int kPermissionsWidth = 104;
constexpr int kModifiedWidth = 136;

QLabel* cell(const QString& text, int width, QWidget* parent, Qt::Alignment align = Qt::AlignLeft)
{
    auto* label = plainLabel(text, kitMonoFont(12), &AppPalette::textSecondary, parent);
    label->setAlignment(align | Qt::AlignVCenter);
    if (width > 0)
        label->setFixedWidth(width);
    return label;
}

} // namespace

class FileRow final : public QWidget, public AccessibleControl {
public:
    FileRow(const FileEntry& entry, FilesList* list, QWidget* parent)
        : QWidget(parent)
        , m_list(list)
        , m_entry(entry)
    {
        setObjectName(QStringLiteral("file-") + QString::fromStdString(entry.name));
        setAccessibleName(QString::fromStdString(entry.name));
        setFixedHeight(FilesList::kRowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(0);
        AppIcon icon = kFileIcon;
        QString kind = tx(u"File", u"文件");
        if (entry.kind == FileKind::symlink) {
            icon = entry.isDir ? files_icons::folder : kLinkIcon;
            kind = entry.isDir ? tx(u"Folder", u"文件夹") : tx(u"Link", u"链接");
        } else if (entry.kind == FileKind::dir) {
            icon = files_icons::folder;
            kind = tx(u"Folder", u"文件夹");
        }
        // Painted, so the icon font's code point never reaches a screen reader as text.
        auto* glyph = new GlyphView(
            icon, 16, [] { return kitPalette().textSecondary(); }, this);
        glyph->setAccessibleName(kind);
        row->addWidget(glyph);
        row->addSpacing(8);
        auto* name
            = plainLabel(QString::fromStdString(entry.name), kitFont(12), &AppPalette::text, this);
        name->setMinimumWidth(20);
        row->addWidget(name, 0);
        if (entry.kind == FileKind::symlink) {
            row->addSpacing(8);
            row->addWidget(new AppTag(tx(u"Link", u"链接"), AppTone::neutral, this));
        }
        row->addStretch(1);
        row->addWidget(cell(entry.isDir ? QStringLiteral("—") : formatBytes(entry.size), kSizeWidth,
            this, Qt::AlignRight));
        m_permissions = cell(QString::fromStdString(entry.permissions), kPermissionsWidth, this);
        m_permissions->setContentsMargins(16, 0, 0, 0);
        row->addWidget(m_permissions);
        m_modified = cell(formatModified(entry.modified), kModifiedWidth, this);
        m_modified->setContentsMargins(16, 0, 0, 0);
        row->addWidget(m_modified);
    }

    void setColumns(bool permissions, bool modified)
    {
        m_permissions->setVisible(permissions);
        m_modified->setVisible(modified);
    }
    void setSelected(bool selected)
    {
        if (m_selected == selected)
            return;
        m_selected = selected;
        update();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(
                this, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
            QAccessible::updateAccessibility(&event);
        }
    }
    // The keyboard's row; while the list has the focus, assistive technology follows it here.
    void setCurrent(bool current)
    {
        if (m_current == current)
            return;
        m_current = current;
        update();
        if (current)
            tellFocused();
    }
    [[nodiscard]] bool isCurrent() const { return m_current; }
    void tellFocused()
    {
        if (m_current && m_list->hasFocus() && QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }
    [[nodiscard]] const FileEntry& entry() const { return m_entry; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override
    {
        return QString::fromStdString(m_entry.name);
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.selected = m_selected;
        state.focusable = true;
        state.focused = m_current && m_list->hasFocus();
        return state;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (m_selected)
            p.fillRect(rect(), kitPalette().accentSurface());
        else if (underMouse())
            p.fillRect(rect(), kitPalette().hover());
        if (m_current && m_list->hasFocus()) {
            p.setPen(QPen(kitPalette().accent(), 1));
            p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            emit m_list->rowPressed(m_entry, event->modifiers());
        else if (event->button() == Qt::RightButton)
            emit m_list->rowMenu(m_entry, mapTo(window(), event->position().toPoint()));
        event->accept();
    }

private:
    FilesList* m_list;
    FileEntry m_entry;
    QLabel* m_permissions;
    QLabel* m_modified;
    bool m_selected = false;
    bool m_current = false;
};

std::vector<FileEntry> sortedEntries(std::vector<FileEntry> entries, SortKey key, bool ascending)
{
    if (key == SortKey::name && ascending)
        return entries;
    auto keyLess = [key](const FileEntry& a, const FileEntry& b) -> int {
        switch (key) {
        case SortKey::name: {
            const QString la = QString::fromStdString(a.name).toLower();
            const QString lb = QString::fromStdString(b.name).toLower();
            return la < lb ? -1 : lb < la ? 1 : 0;
        }
        case SortKey::size:
            return a.size < b.size ? -1 : b.size < a.size ? 1 : 0;
        case SortKey::modified:
            return a.modified < b.modified ? -1 : b.modified < a.modified ? 1 : 0;
        }
        return 0;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const FileEntry& a, const FileEntry& b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        const int c = keyLess(a, b);
        return ascending ? c < 0 : c > 0;
    });
    return entries;
}

FilesList::FilesList(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("files.list"));
    setAccessibleName(tx(u"Files", u"文件"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget(this);
    column->addWidget(m_header);
    column->addWidget(divider(Qt::Horizontal, this));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(2);
    m_progress->setTextVisible(false);
    m_progress->hide();
    column->addWidget(m_progress);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(m_scroll);
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch();
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll, 1);
    m_rows->installEventFilter(this);
    rebuildHeader();
}

QWidget* FilesList::rowOf(const std::string& name) const
{
    auto it = m_rowByName.find(name);
    return it == m_rowByName.end() ? nullptr : it->second;
}

FileRow* FilesList::currentRow() const
{
    auto it = m_rowByName.find(m_view.current);
    return it == m_rowByName.end() ? nullptr : it->second;
}

QAccessible::State FilesList::accessibleState() const
{
    QAccessible::State state;
    state.multiSelectable = true;
    return state;
}

void FilesList::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (FileRow* current = currentRow()) {
        current->update();
        current->tellFocused();
    }
}

void FilesList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (FileRow* current = currentRow())
        current->update();
}

void FilesList::show(const View& view)
{
    if (m_shown && view == m_view)
        return;
    m_shown = true;
    const bool headerChanged = view.sortKey != m_view.sortKey || view.ascending != m_view.ascending;
    const bool draggingChanged = view.dragging != m_view.dragging;
    m_view = view;
    if (headerChanged)
        rebuildHeader();
    m_progress->setVisible(view.loading);

    delete m_placeholder;
    m_placeholder = nullptr;
    std::map<std::string, FileRow*> kept;
    for (const auto& e : view.entries) {
        auto found = m_rowByName.find(e.name);
        if (found != m_rowByName.end() && found->second->entry() == e) {
            kept[e.name] = found->second;
            m_rowByName.erase(found);
        }
    }
    for (auto& [name, row] : m_rowByName)
        delete row;
    // Rows already in their place stay in the layout untouched.
    int index = 0;
    for (const auto& e : view.entries) {
        FileRow*& row = kept[e.name];
        if (!row) {
            row = new FileRow(e, this, m_rows);
            row->setColumns(m_columnsPermissions, m_columnsModified);
            m_rowsLayout->insertWidget(index, row);
        } else if (m_rowsLayout->indexOf(row) != index) {
            m_rowsLayout->insertWidget(index, row);
        }
        row->setSelected(std::find(view.selection.begin(), view.selection.end(), e.name)
            != view.selection.end());
        ++index;
    }
    m_rowByName = std::move(kept);
    // The keyboard's row moves after the selection, so a reader hears it with its new state.
    for (auto& [name, row] : m_rowByName)
        if (name != view.current)
            row->setCurrent(false);
    if (FileRow* current = currentRow(); current && !current->isCurrent()) {
        current->setCurrent(true);
        m_scroll->ensureWidgetVisible(current, 0, 0);
    }

    if (view.entries.empty()) {
        const QString text = view.loading ? tx(u"Loading…", u"正在读取…")
            : view.dragging               ? tx(u"Drop to upload here", u"松开后上传到这里")
                            : tx(u"This folder is empty. Drag files here to upload them",
                                u"这个目录是空的。可以把文件拖到这里上传");
        m_placeholder = new EmptyState(view.dragging ? files_icons::upload : files_icons::folder,
            {}, text, nullptr, std::nullopt, m_rows);
        m_placeholder->setObjectName(QStringLiteral("files.placeholder"));
        m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_rowsLayout->insertWidget(0, m_placeholder, 1);
    }
    if (draggingChanged)
        update(); // The drop outline.
}

void FilesList::rebuildHeader()
{
    delete m_header->layout();
    for (auto* child : m_header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    auto headerCell
        = [&](const QString& text, std::optional<SortKey> key, int width, const char* objectKey) {
              QString label = text;
              if (key && *key == m_view.sortKey)
                  label += m_view.ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
              auto* b = new QLabel(label, m_header);
              b->setTextFormat(Qt::PlainText);
              b->setObjectName(QLatin1String(objectKey));
              b->setFont(kitFont(12, 600));
              setInk(b, &AppPalette::text);
              b->setContentsMargins(width > kSizeWidth ? 16 : 0, 8, 0, 8);
              if (width > 0)
                  b->setFixedWidth(width);
              if (key) {
                  b->setCursor(Qt::PointingHandCursor);
                  b->setProperty("sortKey", int(*key));
                  b->installEventFilter(this);
              }
              return b;
          };
    auto* name = headerCell(tx(u"Name", u"名称"), SortKey::name, 0, "files.sort-name");
    row->addWidget(name, 1);
    auto* size = headerCell(tx(u"Size", u"大小"), SortKey::size, kSizeWidth, "files.sort-size");
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(size);
    auto* perms = headerCell(
        tx(u"Permissions", u"权限"), std::nullopt, kPermissionsWidth, "files.col-permissions");
    row->addWidget(perms);
    auto* modified = headerCell(
        tx(u"Modified", u"修改时间"), SortKey::modified, kModifiedWidth, "files.sort-modified");
    row->addWidget(modified);
    layoutColumns();
}

void FilesList::layoutColumns()
{
    m_columnsPermissions = showsPermissions();
    m_columnsModified = showsModified();
    if (auto* p = m_header->findChild<QWidget*>(QStringLiteral("files.col-permissions")))
        p->setVisible(m_columnsPermissions);
    if (auto* m = m_header->findChild<QWidget*>(QStringLiteral("files.sort-modified")))
        m->setVisible(m_columnsModified);
    for (auto& [name, row] : m_rowByName)
        row->setColumns(m_columnsPermissions, m_columnsModified);
}

void FilesList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
}

void FilesList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit blankPressed();
    else if (event->button() == Qt::RightButton)
        emit blankMenu(window()->mapFromGlobal(event->globalPosition().toPoint()));
}

bool FilesList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QVariant key = watched->property("sortKey");
    if (key.isValid() && mouse->button() == Qt::LeftButton) {
        emit sortRequested(SortKey(key.toInt()));
        return true;
    }
    if (watched == m_rows) {
        mousePressEvent(mouse);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FilesList::paintEvent(QPaintEvent*)
{
    if (!m_view.dragging)
        return;
    QPainter p(this);
    p.setPen(QPen(kitPalette().accent(), 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

} // namespace tarnwick
