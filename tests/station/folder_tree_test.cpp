// Folder paths and the folder trees of notes and scripts, over the real stores on settings kept
// in memory.
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

TEST(FolderPath, NormalizesAndNeverKeepsDotParts)
{
    struct Case {
        QString in;
        QString out;
    };
    // The path is split at slashes, each part is trimmed, and empty, "." and ".." parts are
    // dropped. A ".." is not resolved: a/../b gives a/b and not b. Dots within a longer part, as
    // in .b and c., stay.
    for (const Case& c : std::vector<Case> {
             {" a / / b ", "a/b"},
             {"a/../b", "a/b"},
             {"./a", "a"},
             {"../../etc/passwd", "etc/passwd"},
             {" .. / . ", ""},
             {"a/.b/c.", "a/.b/c."},
             {"", ""},
         })
        EXPECT_EQ(FolderPath::normalize(c.in), c.out) << c.in.toStdString();
}

TEST(FolderPath, Helpers)
{
    EXPECT_EQ(FolderPath::name("a/b/c"), "c");
    EXPECT_EQ(FolderPath::name("a"), "a");
    EXPECT_EQ(FolderPath::parent("a/b/c"), "a/b");
    // A top folder has the empty path as its parent, and join turns that back into a plain name
    // without a leading slash.
    EXPECT_EQ(FolderPath::parent("a"), "");
    EXPECT_EQ(FolderPath::join("", "x"), "x");
    EXPECT_EQ(FolderPath::join("a/b", "x"), "a/b/x");
    EXPECT_EQ(FolderPath::depth(""), 0);
    EXPECT_EQ(FolderPath::depth("a"), 1);
    EXPECT_EQ(FolderPath::depth("a/b/c"), 3);
    // Parents come before their children, and the path itself is last.
    EXPECT_EQ(FolderPath::withAncestors("a/b/c"), QStringList({"a", "a/b", "a/b/c"}));
    EXPECT_TRUE(FolderPath::withAncestors("").isEmpty());
    // Whole parts are compared, not characters: a/bc begins with a/b but lies beside it. A path
    // counts as within itself.
    EXPECT_FALSE(FolderPath::isWithin("a/bc", "a/b"));
    EXPECT_TRUE(FolderPath::isWithin("a/b", "a/b"));
    EXPECT_TRUE(FolderPath::isWithin("a/b/c", "a/b"));
}

TEST(FolderTree, KeysAreUrlSafeBase64WithoutPadding)
{
    struct Case {
        QString kind;
        QString path;
        QString key;
    };
    // Docs would end in "==", which is dropped. The last two cases hit the characters where the
    // alphabets differ: standard Base64 gives fn5+ and Pz4/, the URL form fn5- and Pz4_. The slash
    // inside a path is encoded as well, so the dots remain the only separators in a key.
    for (const Case& c : std::vector<Case> {
             {"file", "Docs", "folders.file.RG9jcw"},
             {"note", "Docs/2024", "folders.note.RG9jcy8yMDI0"},
             {"script", "~~~", "folders.script.fn5-"},
             {"file", "?>?", "folders.file.Pz4_"},
         })
        EXPECT_EQ(FolderTree::keyOf(c.kind, c.path), c.key) << c.path.toStdString();
}

// Scripts and their folder tree share one settings store in memory, so a test can look at the
// marks and the items that a tree operation touched together.
class Trees : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        // Each call gives a later time, so no two scripts made in a test share one.
        scripts.clock = [this] { return ++m_time; };
    }

    Snippet addScript(const QString& name, const QString& folder)
    {
        return run(scripts.add({.command = "true", .folder = folder, .name = name}));
    }

    // Sorted, so that the comparisons depend on where each script is and not on the order of the
    // store.
    QStringList scriptFolders() const
    {
        QStringList out;
        for (const Snippet& s : scripts.items())
            out << s.name + "@" + s.folder;
        out.sort();
        return out;
    }

    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    SnippetStore scripts {settings};
    // Declared after the scripts and settings it is built from, which also means that it is
    // destroyed before them.
    FolderTree tree {"script", scripts, settings};
    int64_t m_time = 1'700'000'000'000'000;
};

TEST_F(Trees, FoldersComeFromMarksAndItemsWithAncestorsInNameOrder)
{
    addScript("deep", "x/y/z");
    // No folder was created here: the script's path alone implies all three.
    EXPECT_EQ(tree.folders(), QStringList({"x", "x/y", "x/y/z"}));
    EXPECT_EQ(tree.childrenOf(""), QStringList({"x"}));
    QSignalSpy changed(&tree, &FolderTree::changed);
    // The name is trimmed, and the path returned is the one really used.
    EXPECT_EQ(run(tree.create("", " B ")), "B");
    EXPECT_EQ(run(tree.create("", "a")), "a");
    EXPECT_EQ(changed.count(), 2);
    // Order ignores case; by character code B would come before a.
    EXPECT_EQ(tree.childrenOf(""), QStringList({"a", "B", "x"}));
    EXPECT_EQ(settings->values.at(FolderTree::keyOf("script", "B")), R"({"path":"B"})");
    EXPECT_EQ(tree.itemsWithin(""), 1);
    EXPECT_EQ(tree.itemsWithin("x/y"), 1);
    // The folder itself is not counted: x/y and x/y/z make 2.
    EXPECT_EQ(tree.foldersWithin("x"), 2);
    // The store's changes are the tree's.
    addScript("top", "");
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(tree.itemsWithin(""), 2);
    // A folder whose name only begins with another's is not within it.
    addScript("beside", "x/yz");
    EXPECT_EQ(tree.itemsWithin("x/y"), 1);
    // Counts the scripts in x/y/z and x/yz, at whatever depth they lie.
    EXPECT_EQ(tree.itemsWithin("x"), 2);
    EXPECT_EQ(tree.foldersWithin("x/y"), 1);
    // The whole tree at once is what each parent gives.
    const QHash<QString, QStringList> all = tree.childrenByParent();
    EXPECT_EQ(all.size(), 3); // "", "x" and "x/y"; "x/y/z" and "x/yz" have no folders in them
    for (const QString& parent : {QString(), QString("x"), QString("x/y")})
        EXPECT_EQ(all.value(parent), tree.childrenOf(parent)) << parent.toStdString();
    EXPECT_EQ(all.value("x"), QStringList({"x/y", "x/yz"}));
}

TEST_F(Trees, NameChecks)
{
    run(tree.create("", "Logs"));
    run(tree.create("", "d1"));
    run(tree.create("d1", "d2"));
    const QString four = "d1/d2/d3/d4";
    run(tree.create("d1/d2", "d3"));
    run(tree.create("d1/d2/d3", "d4"));
    // Each of these characters takes three bytes in UTF-8, so 64 of them show that the limit
    // counts characters and not bytes.
    const QString ideographs64(64, QChar(0x6587));
    struct Case {
        const char* what;
        QString parent;
        QString name;
        std::optional<QString> renaming;
        std::optional<FolderProblem> problem;
    };
    // The name is trimmed before it is checked, and the first problem found is the one reported:
    // 64 ideographs plus "/x" is too long as well, but gives slash. The folder being renamed is
    // left out of the search for duplicates, so it may change its own case. A parent at depth 4
    // still allows a child at depth 5.
    for (const Case& c : std::vector<Case> {
             {"blank", "", "  ", {}, FolderProblem::empty},
             {"64 ideographs", "", ideographs64, {}, std::nullopt},
             {"65 ideographs", "", ideographs64 + QChar(0x6587), {}, FolderProblem::tooLong},
             {"slash before length", "", ideographs64 + "/x", {}, FolderProblem::slash},
             {"sibling in another case", "", " logs ", {}, FolderProblem::duplicate},
             {"renaming itself in another case", "", "LOGS", QString("Logs"), std::nullopt},
             {"under depth 4", "d1/d2/d3", "new", {}, std::nullopt},
             {"under depth 5", four + "", "new", {}, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tree.checkName(c.parent, c.name, c.renaming), c.problem);
    }
    run(tree.create(four, "d5"));
    // The parent is at depth 5, so a new child would be at 6.
    EXPECT_EQ(tree.checkName(four + "/d5", "new"), FolderProblem::tooDeep);
    EXPECT_EQ(tree.checkName(four + "/d5", "d5x", four + "/d5/d5x"), std::nullopt)
        << "a rename is never too deep";
    EXPECT_EQ(
        folderProblemText(FolderProblem::tooDeep), "Folders can be nested at most 5 levels deep");
}

TEST_F(Trees, MoveChecks)
{
    // This one script implies a, a/b and a/b/c, so moving a brings two more levels along.
    addScript("c", "a/b/c");
    // Gives a/b a namesake at the top level for the duplicate case below.
    run(tree.create("", "b"));
    run(tree.create("", "x"));
    run(tree.create("x", "y"));
    run(tree.create("x/y", "z"));
    struct Case {
        QString folder;
        QString target;
        std::optional<FolderProblem> problem;
    };
    // The sums in the table are the depth of the target, the levels below the moved folder and one
    // for the folder itself; 6 is too deep and 5 is allowed. Staying under the same parent is no
    // duplicate, since the only namesake there is the folder itself.
    for (const Case& c : std::vector<Case> {
             {"a", "x/y/z", FolderProblem::tooDeep}, // 3 + 2 + 1
             {"a", "x/y", std::nullopt}, // 2 + 2 + 1
             {"a", "a/b", FolderProblem::intoItself},
             {"a", "a", FolderProblem::intoItself},
             {"a/b", "a", std::nullopt}, // already there
             {"a/b", "", FolderProblem::duplicate},
             {"a/b/c", "", std::nullopt},
         }) {
        SCOPED_TRACE((c.folder + " -> " + c.target).toStdString());
        EXPECT_EQ(tree.checkMove(c.folder, c.target), c.problem);
    }
}

TEST_F(Trees, RenameCarriesMarksAndItemsAlong)
{
    addScript("one", "a");
    addScript("two", "a/sub");
    addScript("top", "");
    // Creates the only mark; a and a/sub exist because scripts are in them.
    run(tree.create("a", "empty"));
    QSignalSpy changed(&tree, &FolderTree::changed);

    // The same path: nothing at all.
    EXPECT_EQ(run(tree.rename("a", " a ")), "a");
    EXPECT_EQ(changed.count(), 0);

    EXPECT_EQ(run(tree.rename("a", "b")), "b");
    // The mark that moved along keeps its place, and the new one for b comes after it. Without
    // that mark b would disappear once its last script left.
    EXPECT_EQ(tree.marked(), QStringList({"b/empty", "b"}))
        << "b is explicit although a was only implied by its items";
    // The key is derived from the path, so a rename has to write a new entry and delete the old
    // one.
    EXPECT_FALSE(settings->values.count(FolderTree::keyOf("script", "a/empty")));
    EXPECT_TRUE(settings->values.count(FolderTree::keyOf("script", "b/empty")));
    EXPECT_EQ(scriptFolders(), QStringList({"one@b", "top@", "two@b/sub"}));

    // The empty target is the top level, and the result is the folder's new path. The move marks
    // sub too, as the last check on marks shows.
    EXPECT_EQ(run(tree.move("b/sub", "")), "sub");
    EXPECT_EQ(scriptFolders(), QStringList({"one@b", "top@", "two@sub"}));

    run(tree.remove("b"));
    // Removing a folder deletes the scripts in it; they are not moved up to the parent.
    EXPECT_EQ(scriptFolders(), QStringList({"top@", "two@sub"}));
    EXPECT_EQ(tree.marked(), QStringList({"sub"}));
    EXPECT_FALSE(settings->values.count(FolderTree::keyOf("script", "b")));
}

TEST_F(Trees, LoadSkipsEntriesThatAreNotTheirOwnPath)
{
    // The first entry is the one that loads. The second names another path than its key does; the
    // third agrees with its key but has a dot part, which normalizing would drop; two are no JSON
    // object; the last belongs to the tree of notes.
    settings->values = {
        {FolderTree::keyOf("script", "ok"), R"({"path":"ok"})"},
        {FolderTree::keyOf("script", "x"), R"({"path":"y"})"},
        {FolderTree::keyOf("script", "../dots"), R"({"path":"../dots"})"},
        {FolderTree::keyOf("script", "bad"), "not json"},
        {FolderTree::keyOf("script", "arr"), "[1]"},
        {FolderTree::keyOf("note", "n"), R"({"path":"n"})"},
    };
    QSignalSpy changed(&tree, &FolderTree::changed);
    run(tree.load());
    // One signal for the whole load, however many entries were skipped.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(tree.marked(), QStringList({"ok"}));
    EXPECT_EQ(settings->values.size(), 6u) << "skipped entries stay stored";
}

TEST(FolderTreeOfNotes, NotesAreItsItems)
{
    auto settings = std::make_shared<MemorySettingsStore>();
    NoteStore notes(settings);
    FolderTree tree("note", notes, settings);
    QSignalSpy changed(&tree, &FolderTree::changed);
    run(notes.add("work/2024", "plan"));
    // At least one, because how many signals a single add sends is not fixed here.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(tree.folders(), QStringList({"work", "work/2024"}));
    // Neither folder has a mark, so the rename works from the note's path alone and has to rewrite
    // the note.
    run(tree.rename("work", "jobs"));
    ASSERT_EQ(notes.items().size(), 1u);
    EXPECT_EQ(notes.items()[0].folder, "jobs/2024");
    // From here on the note store still changes, but the tree must not pass that on.
    tree.dispose();
    const int before = changed.count();
    run(notes.add("", "more"));
    EXPECT_EQ(changed.count(), before) << "a disposed tree no longer listens";
}

} // namespace

} // namespace tarnwick::test
