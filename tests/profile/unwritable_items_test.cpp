// The actions on notes, scripts, their folders and the file station that write, on a profile that
// cannot be written (unwritable_profile.h): from the cloud sidebar's menus, the station page's
// toolbar and menus, and the note page.
#include "unwritable_profile.h"

#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_model.h"
#include "cloud/cloud_sidebar_rows.h"
#include "cloud/file_station.h"
#include "cloud/station_page.h"
#include "widgets/app_icon_button.h"
#include "notes/note_page.h"
#include "notes/note_services.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "state/folder_tree.h"
#include "sync/sync_controller.h"

#include <QFile>
#include <QPlainTextEdit>

namespace tarnwick::test {
namespace {

using Gesture = std::function<void(Profile&, QWidget&)>;

// Returns the sidebar already on show, if there is one, so that the steps of a gesture and a
// second try work on the same widget and row names stay unique. A new one belongs to `w`.
CloudSidebar* sidebarOf(Profile& p, QWidget& w)
{
    if (auto* shown = shownNamed<CloudSidebar>("test.cloudSidebar"))
        return shown;
    auto* sidebar = new CloudSidebar(*p.state, {}, false, &w);
    // The lookup above finds the sidebar by this name on the next call.
    sidebar->setObjectName("test.cloudSidebar");
    sidebar->setGeometry(0, 0, CloudSidebar::kWidth, w.height());
    sidebar->show();
    return sidebar;
}

// Reuses the page on show, as `sidebarOf` does. No object name is set here: the lookup counts on
// the page carrying "station.page" itself.
StationPage* stationOf(Profile& p, QWidget& w)
{
    if (auto* shown = shownNamed<StationPage>("station.page"))
        return shown;
    auto* page = new StationPage(p.state.get(), {}, &w);
    page->setGeometry(w.rect());
    page->show();
    return page;
}

// The gesture made on the cloud sidebar, which it shows first.
Gesture onSidebar(Gesture gesture)
{
    // The gesture is captured by value because the returned function is kept in a case and runs
    // long after `onSidebar` has returned.
    return [gesture](Profile& p, QWidget& w) {
        sidebarOf(p, w);
        gesture(p, w);
    };
}

// The menu of the sidebar's row `row`, opened from the keyboard, and its entry `entry` chosen.
void rowMenu(const QString& row, const QString& entry)
{
    // Waits for the row, which may appear only some time after the sidebar does. A failed
    // assertion ends this helper alone; the gesture that called it goes on to its next step.
    auto* r = waitShown<CloudRow>(row);
    ASSERT_TRUE(r) << row.toStdString();
    r->setFocus();
    QTest::keyClick(r, Qt::Key_Menu);
    ASSERT_TRUE(chooseInMenu(entry)) << entry.toStdString();
}

// The "+" menu of a section of the sidebar and its entry `entry` chosen.
void sectionMenu(Profile& p, QWidget& w, CloudSection section, const QString& entry)
{
    // Goes through `sidebarOf`, so it works whether or not the sidebar is up yet.
    sidebarOf(p, w)->headerOf(section)->addButton()->click();
    ASSERT_TRUE(chooseInMenu(entry)) << entry.toStdString();
}

// Answers the open name dialog with `name`.
void nameAs(const QString& name)
{
    auto* field = waitShown<QLineEdit>("cloud.folder.name");
    ASSERT_TRUE(field);
    // Replaces the whole text, so the same helper serves a dialog for a new name and one that
    // opens with the old name filled in.
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
}

// Picks `path` in the open move dialog and moves there.
void moveInto(const QString& path)
{
    // The path is part of the entry's object name: "a" clicks "cloud.move-a". The folder must
    // therefore exist before the dialog opens, which is why the cases that move something create
    // their target in `keep`.
    clickNamed("cloud.move-" + path);
    clickNamed("cloud.move.confirm");
}

// Like `onSidebar`, but hands the gesture the page itself, since some gestures select an item or
// open a menu through its methods.
Gesture stationGesture(std::function<void(Profile&, StationPage&)> gesture)
{
    return [gesture](Profile& p, QWidget& w) { gesture(p, *stationOf(p, w)); };
}

// Matches by name alone, whatever folder the file is in, so a moved file is still found. The
// result is a copy and stays valid when the station's list changes.
std::optional<StationFile> stationFile(Profile& p, const QString& name)
{
    for (const StationFile& f : p.state->station().files())
        if (f.name == name)
            return f;
    return std::nullopt;
}

// A file of the station, "kept.txt" at its top level, with the folders `folders`.
void keepStation(Profile& p, const QStringList& folders = {})
{
    // The source lies beside the profile's folder, not in it: for a folder "x/profile" it is
    // "x/profile-source/kept.txt".
    const QString local = p.folder() + "-source/kept.txt";
    QDir().mkpath(p.folder() + "-source");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
    // Closed before the station is given the path, so that the text is out of QFile's buffer and
    // on disk when it is read.
    file.close();
    run(p.state->station().addPaths({local}, {}, false));
    for (const QString& f : folders)
        run(p.state->station().folders().create({}, f));
}

// A function that returns a value cannot use ASSERT, so a missing file is recorded as a failure
// and a blank one is returned in its place, rather than an empty optional being read.
StationItem keptFile(Profile& p)
{
    const auto f = stationFile(p, "kept.txt");
    EXPECT_TRUE(f);
    return StationItem::ofFile(f.value_or(StationFile {}));
}

// The id of the first note with this title, or an empty string. Cases look it up afresh when they
// need it, as the id is not known when the table is built.
QString noteId(Profile& p, const QString& title)
{
    for (const Note& n : p.state->notes().items())
        if (n.title == title)
            return n.id;
    return {};
}

// As `noteId`, for scripts; an empty string means no script has that name.
QString scriptId(Profile& p, const QString& name)
{
    for (const Snippet& s : p.state->snippets().items())
        if (s.name == name)
            return s.id;
    return {};
}

// Finds an open page by its object name, not by the note's title, so it is still found once the
// title has changed. A new page opens the note titled "kept", which `keep` must have made.
NotePage* notePageOf(Profile& p, QWidget& w)
{
    if (auto* shown = shownNamed<NotePage>("test.notePage"))
        return shown;
    NoteServices services;
    services.notes = &p.state->notes();
    services.sync = &p.state->sync();
    auto* page = new NotePage(
        services, noteId(p, "kept"), [] {}, &w);
    page->setObjectName("test.notePage");
    page->setGeometry(w.rect());
    page->show();
    return page;
}

// One entry for each action. `keep` makes what the action needs, `act` performs it through the
// widgets, and `shownAsSaved` reads the state and is true when the change looks stored. The
// lambdas run after this function has returned, so they capture by value, never by reference.
std::vector<Case> cases()
{
    const auto keepNote = [](Profile& p) { run(p.state->notes().add({}, "kept", "text")); };
    const auto keepScript
        = [](Profile& p) { run(p.state->snippets().add({.command = "uptime", .name = "kept"})); };
    // Builds a `keep` that makes the folders "a" and "b" in whichever tree it is given. The folder
    // cases compare against exactly this pair, in this order.
    const auto keepFolders = [](FolderTree& (*tree)(Profile&)) {
        return [tree](Profile& p) {
            run(tree(p).create({}, "a"));
            run(tree(p).create({}, "b"));
        };
    };
    // A lambda without captures converts to a plain function pointer, the type `keepFolders`
    // takes. The tree is thus looked up in the profile at hand when `keep` runs, not when the
    // table is built.
    FolderTree& (*noteTree)(Profile&)
        = [](Profile& p) -> FolderTree& { return p.state->noteFolders(); };
    FolderTree& (*scriptTree)(Profile&)
        = [](Profile& p) -> FolderTree& { return p.state->scriptFolders(); };
    std::vector<Case> out;
    // Notes.
    out.push_back({
        .kind = "note made",
        .act = onSidebar(
            [](Profile& p, QWidget& w) { sectionMenu(p, w, CloudSection::note, "New note"); }),
    });
    out.push_back({
        .kind = "note renamed",
        .keep = keepNote,
        .act =
            [](Profile& p, QWidget& w) {
                NotePage* page = notePageOf(p, w);
                page->editTitle();
                // Key clicks type into the field without clearing it. The check below looks for
                // the title "renamed", so it counts on `editTitle` leaving the old title ready to
                // be typed over; otherwise the result would hold both.
                QTest::keyClicks(page->titleField(), "renamed");
                page->flush();
            },
        // A note keeps what was typed, marked as not saved.
        .shownAsSaved =
            [](Profile& p) {
                // The empty id covers a title that was not taken over at all, and keeps
                // `writeFailed` from being asked about no note.
                const QString id = noteId(p, "renamed");
                return !id.isEmpty() && !p.state->notes().writeFailed(id);
            },
    });
    out.push_back({
        .kind = "note moved",
        .keep =
            [keepNote](Profile& p) {
                // The note starts at the top level and "a" is there only as the place to move it
                // to.
                keepNote(p);
                run(p.state->noteFolders().create({}, "a"));
            },
        .act = onSidebar([](Profile& p, QWidget&) {
            rowMenu("cloud.note-" + noteId(p, "kept"), "Move to…");
            moveInto("a");
        }),
        .shownAsSaved =
            [](Profile& p) {
                const QString id = noteId(p, "kept");
                // A refused move still leaves the note in its new folder in memory, so the folder
                // alone proves nothing; the move counts as saved only if the note is not marked as
                // failed too.
                return p.state->notes().byId(id)->folder != "" && !p.state->notes().writeFailed(id);
            },
    });
    // A deleted note has no mark left to look at, so its absence from the list is itself the claim
    // that the deletion was stored.
    out.push_back({
        .kind = "note deleted",
        .keep = keepNote,
        .act = onSidebar([](Profile& p, QWidget&) {
            rowMenu("cloud.note-" + noteId(p, "kept"), "Delete");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return noteId(p, "kept").isEmpty(); },
    });
    out.push_back({
        .kind = "notebook folder renamed",
        .keep = keepFolders(noteTree),
        .act = onSidebar([](Profile&, QWidget&) {
            rowMenu("cloud.note.folder-a", "Rename");
            nameAs("c");
        }),
        .shownAsSaved =
            [](Profile& p) {
                // A difference of any kind counts as a rename shown, so the check need not know
                // where the tree would sort "c".
                return p.state->noteFolders().folders() != QStringList {"a", "b"};
            },
    });
    out.push_back({
        .kind = "notebook folder moved",
        .keep = keepFolders(noteTree),
        .act = onSidebar([](Profile&, QWidget&) {
            // Here "a" is the folder being moved and "b" its target, which is why `keepFolders`
            // makes two.
            rowMenu("cloud.note.folder-a", "Move to…");
            moveInto("b");
        }),
        .shownAsSaved =
            [](Profile& p) {
                return p.state->noteFolders().folders() != QStringList {"a", "b"};
            },
    });
    out.push_back({
        .kind = "notebook folder deleted",
        .keep = keepFolders(noteTree),
        .act = onSidebar([](Profile&, QWidget&) {
            // "b" is left alone, so a deletion that shows would leave a list with "b" but without
            // "a".
            rowMenu("cloud.note.folder-a", "Delete");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved =
            [](Profile& p) {
                return p.state->noteFolders().folders() != QStringList {"a", "b"};
            },
    });
    // Scripts.
    out.push_back({
        .kind = "script edited",
        .keep = keepScript,
        .act = onSidebar([](Profile& p, QWidget&) {
            rowMenu("cloud.script-" + scriptId(p, "kept"), "Edit");
            auto* name = waitShown<QLineEdit>("snippet.name");
            ASSERT_TRUE(name);
            // The name is set once. `retry` only presses Save again, so a second try saves what
            // the editor still holds; `field` and `typed` name that input and its text.
            name->setText("edited");
            clickNamed("snippet.save");
        }),
        .retry = [](Profile&, QWidget&) { clickNamed("snippet.save"); },
        .said = [](Profile&, QWidget&) { return labelText("snippet.saveError"); },
        .shownAsSaved =
            [](Profile& p) {
                // Looked up under the new name: an edit that was not taken over gives an empty id
                // and does not count as saved.
                const QString id = scriptId(p, "edited");
                return !id.isEmpty() && !p.state->snippets().isUnsaved(id);
            },
        .field = "snippet.name",
        .typed = "edited",
    });
    out.push_back({
        .kind = "script moved",
        .keep =
            [keepScript](Profile& p) {
                // The script is made without a folder, so one that is no longer empty means the
                // move shows.
                keepScript(p);
                run(p.state->scriptFolders().create({}, "a"));
            },
        .act = onSidebar([](Profile& p, QWidget&) {
            rowMenu("cloud.script-" + scriptId(p, "kept"), "Move to…");
            moveInto("a");
        }),
        // A script keeps the change, marked as not saved.
        .shownAsSaved =
            [](Profile& p) {
                const QString id = scriptId(p, "kept");
                // Both halves are needed, as with a moved note: the new folder shows even when the
                // write was refused, and only the missing unsaved mark tells the two apart.
                return p.state->snippets().find(id)->folder != ""
                    && !p.state->snippets().isUnsaved(id);
            },
    });
    // As with a deleted note, the script being gone from the list is what counts as shown as
    // saved.
    out.push_back({
        .kind = "script deleted",
        .keep = keepScript,
        .act = onSidebar([](Profile& p, QWidget&) {
            rowMenu("cloud.script-" + scriptId(p, "kept"), "Delete");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return scriptId(p, "kept").isEmpty(); },
    });
    // Nothing is kept beforehand, as the check takes any script folder at all for the new one.
    out.push_back({
        .kind = "script folder made",
        .act = onSidebar([](Profile& p, QWidget& w) {
            sectionMenu(p, w, CloudSection::script, "New folder");
            nameAs("a");
        }),
        .shownAsSaved = [](Profile& p) { return !p.state->scriptFolders().folders().isEmpty(); },
    });
    // The same gesture as for notebook folders, on the other tree; the row's name says "script"
    // where that one says "note".
    out.push_back({
        .kind = "script folder moved",
        .keep = keepFolders(scriptTree),
        .act = onSidebar([](Profile&, QWidget&) {
            rowMenu("cloud.script.folder-a", "Move to…");
            moveInto("b");
        }),
        .shownAsSaved =
            [](Profile& p) {
                return p.state->scriptFolders().folders() != QStringList {"a", "b"};
            },
    });
    // The file station: its page's toolbar and menus, and the sidebar's.
    const auto stationFolders = [](Profile& p) { return p.state->station().folders().folders(); };
    out.push_back({
        .kind = "station files added",
        .keep =
            [](Profile& p) {
                QDir().mkpath(p.folder() + "-source");
                QFile file(p.folder() + "-source/added.txt");
                // `file` is closed when this lambda ends, so its text is written out before the
                // gesture adds it.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("added\n");
                // The gesture has no step that picks a file, so the path is left here for "Add
                // files…" to be answered with.
                p.picked = {file.fileName()};
            },
        .act = stationGesture([](Profile&, StationPage&) {
            clickNamed("station.add");
            ASSERT_TRUE(chooseInMenu("Add files…"));
        }),
        .prefix = "Could not add it: ",
        .shownAsSaved = [](Profile& p) { return stationFile(p, "added.txt").has_value(); },
    });
    // Starts from a station without folders, so any folder listed afterwards is taken for the new
    // one.
    out.push_back({
        .kind = "station folder made",
        .act = stationGesture([](Profile&, StationPage&) {
            clickNamed("station.new-folder");
            nameAs("made");
        }),
        .shownAsSaved = [stationFolders](Profile& p) { return !stationFolders(p).isEmpty(); },
    });
    // The same change as in the case before, begun from the sidebar's "+" menu instead of the
    // page's toolbar. Both ways in are held to the same check.
    out.push_back({
        .kind = "station folder made in the sidebar",
        .act = onSidebar([](Profile& p, QWidget& w) {
            sectionMenu(p, w, CloudSection::file, "New folder");
            nameAs("made");
        }),
        .shownAsSaved = [stationFolders](Profile& p) { return !stationFolders(p).isEmpty(); },
    });
    out.push_back({
        .kind = "station folder renamed",
        .keep = [](Profile& p) { keepStation(p, {"a"}); },
        .act = stationGesture([](Profile&, StationPage& page) {
            // Selects the folder first: the toolbar's button names no item, so it acts on what is
            // selected.
            page.showAt({}, StationItem::ofFolder("a"));
            clickNamed("station.rename");
            nameAs("c");
        }),
        .shownAsSaved
        = [stationFolders](Profile& p) { return stationFolders(p) != QStringList {"a"}; },
    });
    out.push_back({
        .kind = "station file renamed",
        .keep = [](Profile& p) { keepStation(p); },
        .act = stationGesture([](Profile& p, StationPage& page) {
            // The file is looked up when the gesture runs, so the item carries the station's
            // present data and not a copy from when the table was built.
            page.showAt({}, keptFile(p));
            clickNamed("station.rename");
            nameAs("renamed.txt");
        }),
        .shownAsSaved = [](Profile& p) { return !stationFile(p, "kept.txt"); },
    });
    out.push_back({
        .kind = "station file moved",
        .keep = [](Profile& p) { keepStation(p, {"a"}); },
        .act = stationGesture([](Profile& p, StationPage& page) {
            // Opens the file's menu directly instead of through a click on its row. The position
            // only says where the menu appears; the item passed decides what it acts on.
            page.openMenu(keptFile(p), page.mapToGlobal(page.rect().center()));
            ASSERT_TRUE(chooseInMenu("Move to…"));
            moveInto("a");
        }),
        .shownAsSaved = [](Profile& p) { return stationFile(p, "kept.txt")->folder != ""; },
    });
    out.push_back({
        .kind = "station folder moved",
        .keep =
            [](Profile& p) {
                // `keepStation` adds "kept.txt" as well, which this case does not use; the two
                // folders are the one to move and its target.
                keepStation(p, {"a", "b"});
            },
        .act = onSidebar([](Profile&, QWidget&) {
            // Station folders have rows in the sidebar too, under "cloud.file", so this move goes
            // through the same menu and dialog as those of notes and scripts.
            rowMenu("cloud.file.folder-a", "Move to…");
            moveInto("b");
        }),
        .shownAsSaved =
            [stationFolders](Profile& p) {
                return stationFolders(p) != QStringList {"a", "b"};
            },
    });
    out.push_back({
        .kind = "station file deleted",
        .keep = [](Profile& p) { keepStation(p); },
        .act = stationGesture([](Profile& p, StationPage& page) {
            page.showAt({}, keptFile(p));
            // The button alone deletes nothing yet: the deletion has to be confirmed in the alert,
            // which the next line does.
            clickNamed("station.delete");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return !stationFile(p, "kept.txt"); },
    });
    out.push_back({
        .kind = "station folder deleted",
        .keep = [](Profile& p) { keepStation(p, {"a"}); },
        .act = stationGesture([](Profile&, StationPage& page) {
            // Selects the folder itself within the top level, rather than opening it, so that
            // Delete applies to the folder.
            page.showAt({}, StationItem::ofFolder("a"));
            clickNamed("station.delete");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved
        = [stationFolders](Profile& p) { return stationFolders(p) != QStringList {"a"}; },
    });
    return out;
}

TEST_F(UnwritableProfile, EveryActionOnNotesScriptsAndTheStationSaysSoAndALaterSaveClearsIt)
{
    // The table is built anew here and handed over whole; a new action is covered by adding an
    // entry to `cases`.
    checkEach(cases());
}

TEST_F(UnwritableProfile, AFoldedCloudSectionStaysFoldedThoughItCannotBeStored)
{
    // Folding is a choice about the view, not data, so it is held to a different rule: it must
    // stay in force although it could not be stored. The kept note gives the section a row whose
    // disappearance can be seen.
    checkEachChoice({{
        .kind = "section folded",
        .keep = [](Profile& p) { run(p.state->notes().add({}, "kept", "text")); },
        .act = onSidebar([](Profile&, QWidget&) { clickNamed("cloud.section-note"); }),
        .inForce =
            [](Profile& p) {
                // Checks the state and the screen: the flag alone would also be set if the sidebar
                // had gone on showing the note's row.
                return p.state->cloudLayout().isCollapsed("note")
                    && !shownNamed("cloud.note-" + noteId(p, "kept"));
            },
        .storedBefore = [](Profile& p) { return !p.state->cloudLayout().isCollapsed("note"); },
    }});
}

} // namespace
} // namespace tarnwick::test
