// The copy and cut clipboard of a file session, and pasting it into the folder on screen.
#include "app_api.h"
#include "bindings/errors.h"
#include "files/file_session.h"
#include "files/remote_path.h"
#include "l10n/localization.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace api = bindings::api;

namespace {

[[noreturn]] void throwState(const WordedText& text)
{
    throw stateError(text);
}

WordedText nameList(const std::vector<std::string>& names)
{
    QStringList list;
    for (const auto& n : names)
        list << QString::fromStdString(n);
    return WordedText::words(list.join(u", "), list.join(u"、"));
}

} // namespace

void FileSession::copySelection(bool cut)
{
    if (m_selection->empty())
        return;
    FileClipboard clip;
    clip.source = m_path;
    clip.cut = cut;
    for (const auto& e : selectedEntries())
        clip.names.push_back(e.name);
    m_clipboard = std::move(clip);
    notify();
}

std::vector<std::string> FileSession::pasteConflicts() const
{
    if (!m_clipboard || m_clipboard->source == m_path)
        return {};
    const auto names = allNames();
    std::vector<std::string> clashes;
    for (const auto& n : m_clipboard->names)
        if (names.contains(n))
            clashes.push_back(n);
    return clashes;
}

std::vector<std::string> FileSession::conflictsWith(
    const std::vector<std::string>& localPaths) const
{
    const auto names = allNames();
    std::vector<std::string> clashes;
    for (const auto& p : localPaths) {
        const std::string name = lastSegment(p);
        if (names.contains(name))
            clashes.push_back(name);
    }
    return clashes;
}

QCoro::Task<bool> FileSession::paste()
{
    if (!m_clipboard)
        co_return false;
    QPointer<FileSession> self(this);
    const FileClipboard clip = *m_clipboard;
    const std::string dest = m_path;
    if (clip.source == dest && clip.cut) {
        m_clipboard.reset();
        notify();
        co_return true;
    }
    for (const auto& name : clip.names) {
        const std::string src = joinRemote(clip.source, name);
        const std::string target = joinRemote(dest, name);
        WordedText refusal;
        if (dest == src || dest.starts_with(src + "/"))
            refusal = WordedText::words(u"Can't paste ", u"不能把 ") + WordedText::same(name)
                + WordedText::words(u" into itself", u" 粘贴到它自己里面");
        else if (clip.source.starts_with(target + "/"))
            refusal = WordedText::same(name)
                + WordedText::words(u" contains the items being pasted and can't be replaced",
                    u" 是来源所在的文件夹,不能被覆盖");
        if (!refusal.isEmpty()) {
            m_notice = refusal;
            notify();
            co_return false;
        }
    }
    PastePlan plan;
    plan.source = clip.source;
    plan.dest = dest;
    plan.cut = clip.cut;
    plan.names = clip.names;
    plan.taken = allNames();
    if (clip.source == dest) {
        auto taken = plan.taken;
        for (const auto& n : clip.names) {
            auto t = unusedName(n, taken);
            taken.insert(t);
            plan.targets.push_back(t);
        }
    } else {
        plan.targets = clip.names;
    }
    for (const auto& n : pasteConflicts())
        plan.replace.insert(n);
    auto pasted = std::make_shared<std::vector<size_t>>();
    FilesOp op = [connection = m_connection, plan, pasted](
                     std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        co_await pasteInto(connection, f, plan, pasted);
    };
    const bool ok = co_await change(op);
    if (!self)
        co_return false;
    if (clip.cut) {
        // What moved is no longer in the source: a second paste is offered only what is left.
        if (ok) {
            m_clipboard.reset();
        } else if (m_clipboard && m_clipboard->cut && m_clipboard->source == clip.source
            && m_clipboard->names == clip.names && !pasted->empty()) {
            std::vector<std::string> left;
            for (size_t i = 0; i < clip.names.size(); ++i)
                if (std::find(pasted->begin(), pasted->end(), i) == pasted->end())
                    left.push_back(clip.names[i]);
            m_clipboard->names = std::move(left);
        }
    }
    if (m_path == dest && (ok || !pasted->empty())) {
        const auto names = allNames();
        std::vector<std::string> pastedNames;
        for (const size_t i : *pasted)
            if (names.contains(plan.targets[i]))
                pastedNames.push_back(plan.targets[i]);
        setSelection(pastedNames);
    }
    notify();
    co_return ok;
}

// One command per item, so that a failure is known to concern that one item, and the paste
// stops at the first failure. An item that is to be replaced is moved aside first and removed
// only once its own copy or move has worked. After a failed copy what the copy left at the
// target is removed (the target was free) and the replaced item is put back. After a failed
// move nothing is removed: a move that failed part way may have left the only whole copy at the
// target; the replaced item is put back only where the target is still free, and kept aside
// otherwise. The error says which items were pasted and which were not.
QCoro::Task<void> FileSession::pasteInto(std::shared_ptr<RemoteConnection> connection,
    std::shared_ptr<RemoteFiles> files, PastePlan plan, std::shared_ptr<std::vector<size_t>> pasted)
{
    // The folder as it is now, not as last shown: an item that appeared since was never agreed
    // to be replaced, and cp or mv would put the pasted item inside it if it is a folder.
    std::set<std::string> present;
    for (const auto& e : co_await files->list(plan.dest))
        present.insert(e.name);
    auto taken = plan.taken;
    taken.insert(present.begin(), present.end());
    taken.insert(plan.targets.begin(), plan.targets.end());

    enum class Stage { preparing, pasting, clearing };
    Stage stage = Stage::preparing;
    std::exception_ptr error;
    size_t failed = 0;
    std::optional<std::string> aside; // Where the failed item's replaced entry waits.
    for (size_t i = 0; i < plan.names.size() && !error; ++i) {
        const std::string& name = plan.targets[i];
        const std::string target = joinRemote(plan.dest, name);
        stage = Stage::preparing;
        aside.reset();
        try {
            if (present.contains(name)) {
                if (!plan.replace.contains(name))
                    throwState(WordedText::same(name)
                        + WordedText::words(
                            u" appeared in this folder after it was listed and is not replaced",
                            u" 是在列出这个文件夹之后才出现的,不会被覆盖"));
                const std::string hidden = unusedName("." + name + ".replaced", taken);
                taken.insert(hidden);
                co_await files->rename(target, joinRemote(plan.dest, hidden));
                aside = joinRemote(plan.dest, hidden);
            }
            stage = Stage::pasting;
            const std::string command = api::sftp::pasteCommand(
                {joinRemote(plan.source, plan.names[i])}, {target}, plan.cut);
            co_await execute(connection, command, plan.cut ? "mv" : "cp");
            pasted->push_back(i);
            stage = Stage::clearing;
            if (aside) {
                co_await files->remove(*aside);
                aside.reset();
            }
        } catch (...) {
            error = std::current_exception();
            failed = i;
        }
    }
    if (!error)
        co_return;

    const std::string target = joinRemote(plan.dest, plan.targets[failed]);
    if (stage == Stage::pasting) {
        if (!plan.cut) {
            try {
                co_await files->remove(target); // What the failed copy left there.
            } catch (...) {
            }
        }
        if (aside) {
            bool free = false;
            try {
                const auto now = co_await files->list(plan.dest);
                free = std::none_of(now.begin(), now.end(),
                    [&](const protocol::FileEntry& e) { return e.name == plan.targets[failed]; });
            } catch (...) {
            }
            if (free) {
                try {
                    co_await files->rename(*aside, target);
                    aside.reset();
                } catch (...) {
                }
            }
        }
    }

    std::vector<std::string> done;
    std::vector<std::string> notDone;
    for (size_t i = 0; i < plan.names.size(); ++i) {
        if (std::find(pasted->begin(), pasted->end(), i) != pasted->end())
            done.push_back(plan.names[i]);
        else
            notDone.push_back(plan.names[i]);
    }
    using W = WordedText;
    W text = W::of(error);
    if (done.empty()) {
        text += W::same(QStringLiteral("\n"))
            + (plan.cut ? W::words(u"Nothing was moved.", u"没有移动任何项目。")
                        : W::words(u"Nothing was copied.", u"没有复制任何项目。"));
    } else {
        text += W::same(QStringLiteral("\n"))
            + (plan.cut ? W::words(u"Moved: ", u"已移动:") : W::words(u"Copied: ", u"已复制:"))
            + nameList(done) + W::words(u".", u"。");
        if (!notDone.empty())
            text += W::same(QStringLiteral(" "))
                + (plan.cut ? W::words(u"Not moved: ", u"未移动:")
                            : W::words(u"Not copied: ", u"未复制:"))
                + nameList(notDone) + W::words(u".", u"。");
    }
    if (aside)
        text += W::same(QStringLiteral(" ")) + W::words(u"The earlier ", u"原来的 ")
            + W::same(plan.targets[failed]) + W::words(u" is kept as ", u" 保留为 ")
            + W::same(baseName(*aside)) + W::words(u".", u"。");
    throwState(text);
}

} // namespace tarnwick
