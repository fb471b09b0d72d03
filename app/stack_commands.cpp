// The commands on stacks as a whole: sorting, searches and smart stacks, adding a folder,
// removing and synchronizing a stack, its cover, and copying or moving the selected files.
#include <memory>
#include <string>

#include "app/application.h"
#include "app/command_table.h"
#include "app/dialogs.h"
#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/db_search.h"
#include "catalog/search_requests.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/write_queue.h"
#include "platform/file_dialogs.h"
#include "ui/interface_text.h"
#include "ui/menu.h"
#include "ui/window_procedure.h"

namespace kivapp {

namespace {

// An id without a command row gives an empty string. The text is read from the command table at
// each call, so menu items and message titles made from it follow a loaded command overlay.
std::string command_text(int id) {
    const kiv::command_record* row = kiv::find_command(id);
    return row ? row->menu_text : std::string();
}

// The rules pop-up: item offset, command row of its text, query.
struct search_rule {
    // Added to the base command id of the pop-up to form the item's own id. It is not the item's
    // position in the menu, because the offsets have a gap.
    int offset;
    int row;
    const char* query;
};
// Listed in menu order. Offsets 1 to 6 are the ratings and 10 to 17 the labels; the row with
// offset 10 also makes show_search_rules_menu put a separator in front of it, so that row has to
// stay the first of its group.
constexpr search_rule search_rules[] = {
    {1, 105, "@rating=1"},          {2, 106, "@rating=2"},          {3, 107, "@rating=3"},
    {4, 108, "@rating=4"},          {5, 109, "@rating=5"},          {6, 103, "@rating=0"},
    {10, 119, "@coloring=red"},     {11, 125, "@coloring=orange"},  {12, 120, "@coloring=yellow"},
    {13, 121, "@coloring=green"},   {14, 122, "@coloring=blue"},    {15, 124, "@coloring=purple"},
    {16, 123, "@coloring=gray"},    {17, 102, "Not Color Labeled"},
};

}  // namespace

// The links to the view are optional hooks. Without one the catalog still changes and only the
// display step is left out.
void application::present_stack(kiv::stack_desc* stack) {
    if (view_links.show_stack) view_links.show_stack(stack);
}

// ---- Sorting ------------------------------------------------------------------------------------

void application::sort_current_stack(int command_id) {
    kiv::stack_desc* s = catalog.current_stack;
    const std::string key = sort_key_of(command_id);
    // Leaves when there is no current stack, or when the command id has no sort key.
    if (!s || key.empty()) return;
    kiv::string_list paths;
    s->collect_paths(paths);
    kiv::open_option_list sorted;
    kiv::use_search_reader([&](kiv::db_search& index) { index.sort_urls(paths, key, sorted); });
    // An empty result leaves the stack in its present order, and the views are not disturbed.
    if (sorted.empty()) return;
    // The views let go of the stack while its entries are reordered and take it up again
    // afterwards, so they hold no entry across the change.
    if (view_links.detach) view_links.detach();
    reorder_entries(*s, sorted);
    if (view_links.attach) view_links.attach();
    present_stack(s);
}

// ---- Searches and smart stacks -----------------------------------------------------------------

int application::add_smart_stack(const std::string& query_text, int kind) {
    // A copy of its own, so that nothing below depends on the caller's string staying unchanged
    // while boxes are open and stacks are replaced.
    const std::string query = query_text;
    kiv::open_option_list found;
    // A damaged index is said and set aside, never taken for "nothing found".
    if (!query.empty() && !check_search_index()) return 0;
    if (!query.empty()) {
        kiv::use_search_reader([&](kiv::db_search& index) {
            // A smart stack searches the whole index. The other kinds take their scope from the
            // checked item of menu 139: position 7 is the current stack, 8 the whole catalog, 9
            // the whole index. With none of them checked, found stays empty and the user is told
            // that nothing matched.
            if (kind == kiv::kind_smart) {
                index.find(query, found);
            } else {
                const kiv::menu_handle db = menu_of(139);
                auto checked = [db](int position) { return db && kiv::is_menu_item_checked(position, db); };
                if (checked(7)) {
                    // With no current stack there is nothing to look in.
                    if (catalog.current_stack) {
                        kiv::string_list paths;
                        catalog.current_stack->collect_paths(paths);
                        index.find_within(query, paths, found);
                    }
                } else if (checked(8)) {
                    kiv::string_list paths;
                    catalog.collect_paths(paths);
                    index.find_within(query, paths, found);
                } else if (checked(9)) {
                    index.find(query, found);
                }
            }
        });
    }
    if (found.empty()) {
        tell(search_not_found_box);
        return 0;
    }
    // One search results stack is kept at a time. The old one goes only here, after the new search
    // has found something, so a search without a match leaves the earlier results in place.
    if (kind == kiv::kind_search_results)
        if (kiv::stack_desc* old = catalog.find_search_stack()) {
            if (view_links.detach && catalog.current_stack == old) view_links.detach();
            catalog.remove_stack(old);
        }
    kiv::stack_desc* s = catalog.new_stack(query);
    s->query = query;
    s->kind = std::uint8_t(kind);
    // Stays null for search results, which therefore make no history entry. For a smart stack the
    // state is captured before the stack joins the catalog and again after its photos are in, so
    // one command spans both changes.
    std::unique_ptr<kiv::paste_stack_command> c;
    if (kind == kiv::kind_smart) {
        c = make_stack_command<kiv::paste_stack_command>("Add Smart Stack", catalog, s);
        c->capture_before();
    }
    catalog.add_stack(s);
    s->add_photos(found);
    if (c) {
        c->capture_after();
        history_->push(std::move(c));
    }
    present_stack(s);
    // The number of photos found; 0 also stands for an empty query, a failed index check and no
    // match.
    return int(found.size());
}

void application::on_search_entered() { add_smart_stack(search_box.editbox.text(), kiv::kind_search_results); }

void application::on_new_smart_stack_confirmed() {
    if (new_smart_stack_dialog_) add_smart_stack(new_smart_stack_dialog_->query(), kiv::kind_smart);
}

// Made at the first request and kept, so confirmed is hooked once and not at each showing. The
// result is null while the main window has no root layer, which is why the callers test it.
kiv::new_smart_stack_view* application::new_smart_stack_dialog() {
    if (!new_smart_stack_dialog_ && main_viewport.root_layer()) {
        new_smart_stack_dialog_ = std::make_unique<kiv::new_smart_stack_view>();
        new_smart_stack_dialog_->open(main_viewport.root_layer(), skin_folder);
        new_smart_stack_dialog_->confirmed.add(
            kiv::funct<application>(this, &application::on_new_smart_stack_confirmed));
    }
    return new_smart_stack_dialog_.get();
}

kiv::search_view* application::search_dialog() {
    if (!search_dialog_ && main_viewport.root_layer()) {
        search_dialog_ = std::make_unique<kiv::search_view>();
        give_web_map(search_dialog_->map);
        search_dialog_->open(main_viewport.root_layer(), skin_folder);
        // The callback holds this object's pointer; close_query_dialogs clears it before the
        // dialog is taken down.
        search_dialog_->add_smart_stack = [this](const std::string& query, int kind) { add_smart_stack(query, kind); };
    }
    return search_dialog_.get();
}

void application::show_new_smart_stack_dialog() {
    if (kiv::new_smart_stack_view* d = new_smart_stack_dialog()) d->show_centered(false);
}

void application::show_search_dialog() {
    if (kiv::search_view* d = search_dialog()) d->show_centered(false);
}

// Callbacks come off before teardown, and the pointers are reset last, so a later request makes
// fresh dialogs. A dialog that was never opened is skipped.
void application::close_query_dialogs() {
    if (new_smart_stack_dialog_) {
        new_smart_stack_dialog_->confirmed.remove(
            kiv::funct<application>(this, &application::on_new_smart_stack_confirmed));
        new_smart_stack_dialog_->teardown();
        new_smart_stack_dialog_.reset();
    }
    if (search_dialog_) {
        search_dialog_->add_smart_stack = nullptr;
        search_dialog_->teardown();
        search_dialog_.reset();
    }
}

void application::show_search_rules_menu() {
    const int base = kiv::popup_command(100);
    kiv::menu_handle menu = kiv::create_popup_menu("Rules Contual Menu", 1002);
    // Maps the position chosen back to its rule, with a null entry for the separator. The six
    // ratings take positions 0 to 5, the separator 6, and the red label with offset 10 takes 7.
    // Each append to the menu needs its own push here, or later choices would run the wrong query.
    std::vector<const search_rule*> at_position;
    for (const search_rule& r : search_rules) {
        if (r.offset == 10) {
            kiv::append_menu_item("", "", menu, 0, true, false);
            at_position.push_back(nullptr);
        }
        kiv::append_menu_item(command_text(r.row), "", menu, base + r.offset, true, false);
        at_position.push_back(&r);
    }
    // The pop-up is placed at the window's position plus the mouse position inside the window.
    const kiv::point at = kiv::current_backend().window_position(main_viewport);
    const auto& m = kiv::mouse();
    const kiv::popup_choice choice = kiv::track_popup_menu(menu, at.x + m.x, at.y + m.y);
    kiv::destroy_popup_menu(menu);
    // Rejects a negative position and one beyond the list before it is used as an index. The null
    // test that follows drops the separator.
    if (choice.position < 0 || std::size_t(choice.position) >= at_position.size()) return;
    if (const search_rule* r = at_position[std::size_t(choice.position)])
        add_smart_stack(r->query, kiv::kind_search_results);
}

// ---- Adding a folder ------------------------------------------------------------------------------

void application::add_folder(bool recursive) {
    std::string folder;
    // When the ask_folder hook is set it replaces the platform's folder dialog. Either way an
    // empty string means that no folder was chosen.
    if (ask_folder)
        folder = ask_folder();
    else if (!kiv::choose_folder(folder))
        folder.clear();
    // A folder that vanished since it was chosen is ignored without a word.
    if (folder.empty() || !kiv::folder_exists(folder)) return;
    // Allocated here and marked to delete itself. Only when start returns nonzero does this method
    // delete it; after a good start the pointer is not touched again. The completion handler is
    // hooked before start, so that no completion can be missed.
    auto* r = new kiv::add_stack_request;
    r->auto_delete = true;
    r->catalog = &catalog;
    r->browser = kiv::folder_browser();
    r->folder = folder;
    r->recursive = recursive ? 1 : 0;
    r->one_folder = recursive ? 0 : 1;
    r->begin();
    r->completed_event.add(
        kiv::funct_p1<application, kiv::add_stack_request>(this, &application::on_add_stack_done, r));
    if (r->start() != 0) delete r;
}

void application::on_add_stack_done(kiv::add_stack_request* request) {
    if (!request || shut_down_) return;
    auto* index = new kiv::index_url_request;
    index->auto_delete = true;
    index->index_path = kiv::search_index_path;
    index->leave_existing = true;
    // Each created stack joins the catalog with a history entry of its own, so they can be undone
    // one by one, but only the first becomes the current stack. All their paths go into the single
    // index request.
    bool first = true;
    for (kiv::stack_desc* s : request->created_stacks) {
        s->collect_paths(index->paths);
        auto c = make_stack_command<kiv::paste_stack_command>("Add Stack", catalog, s);
        c->capture_before();
        catalog.add_stack(s);
        c->capture_after();
        history_->push(std::move(c));
        if (first) catalog.set_current_stack(s);
        first = false;
    }
    // The request hands its stacks over; what it still lists is the catalog's now.
    request->created_stacks.clear();
    // The index request was made before it was known to be needed, as the loop above fills its
    // paths. Unwanted or without paths, it is deleted here without having been started.
    if (!prefs.auto_index_to_database || index->paths.empty()) {
        delete index;
        return;
    }
    index->begin();
    if (index_request_started) index_request_started(index);
    if (index->start() != 0) delete index;
}

// ---- Removing, synchronizing, cover ------------------------------------------------------------

void application::remove_stack() {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) {
        tell(no_stack_box);
        return;
    }
    // The reject stack is recognised by its own test or by being the catalog's member, and is
    // refused before any question is asked.
    if (s->is_reject_stack() || s == &catalog.reject_stack) {
        tell(reject_stack_box);
        return;
    }
    // Only a stack with photos is asked about; an empty one is deleted at once. The id is kept
    // instead of the pointer, as the stack may be gone when the answer comes, and it is cleared
    // afterwards so that a stray confirmation finds nothing to delete.
    if (!s->photos.empty()) {
        asked_stack_id_ = s->id;
        tell(remove_stack_box);
        if (remove_stack_box.result == 1) on_remove_stack_confirmed();
        asked_stack_id_.clear();
        return;
    }
    delete_stack(s);
}

void application::on_remove_stack_confirmed() {
    // The stack asked about, if it is still there: the current stack may have changed while the
    // question was open (a folder request finishing), and that one was never asked about.
    kiv::stack_desc* s = asked_stack_id_.empty() ? nullptr : catalog.find_stack(asked_stack_id_);
    if (!s || s == &catalog.reject_stack || s->is_reject_stack()) return;
    delete_stack(s);
}

void application::delete_stack(kiv::stack_desc* s) {
    auto c = make_stack_command<kiv::remove_stack_command>("Delete Stack", catalog, s);
    c->capture_before();
    // Noted before the removal, because the detaching, the clearing of the current stack and the
    // attaching must all follow the same answer. The second capture comes after the current stack
    // is cleared, so the command records that too.
    const bool was_current = catalog.current_stack == s;
    if (was_current && view_links.detach) view_links.detach();
    catalog.remove_stack(s);
    if (was_current) catalog.set_current_stack(nullptr);
    c->capture_after();
    history_->push(std::move(c));
    if (was_current && view_links.attach) view_links.attach();
}

void application::sync_stack() {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) {
        tell(no_stack_box);
        return;
    }
    // A folder stack is filled again by load, and its loaded flag is cleared first. Other kinds
    // keep their list and lose only the photos that vanished_photos returns.
    if (s->kind == kiv::kind_folder) {
        if (s->loaded) {
            s->clear_photos(false);
            s->loaded = false;
        }
        if (view_links.detach) view_links.detach();
        s->load();
        if (view_links.attach) view_links.attach();
        return;
    }
    const kiv::open_option_list gone =
        vanished_photos(*s, [this](const std::string& path) { return on_absent_volume(path); });
    if (gone.empty()) return;
    s->remove_photos(gone, true);
    if (view_links.detach) view_links.detach();
    if (view_links.attach) view_links.attach();
}

void application::set_stack_cover() {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) return;
    const kiv::stack_item_desc* first = s->first_selected();
    if (!first) return;
    s->cover = kiv::open_option(kiv::path_to_url(first->local_path()), "", "");
    // The cover change makes no history entry, so the catalog is marked as modified here.
    catalog.modified = true;
    if (view_links.refresh_stack_item) view_links.refresh_stack_item();
}

// ---- Copy To and Move To -----------------------------------------------------------------------

namespace {

// Every file that did not get there is listed in one message at the end.
void transfer_selection(application& app, bool move) {
    // Files an export is still reading must not be moved away under it.
    if (app.dialogs && app.dialogs->export_dialog.exporting()) {
        app.dialogs->export_dialog.show_processing();
        return;
    }
    kiv::string_list paths;
    // With nothing selected the method leaves before a folder is asked for.
    if (app.collect_selected_paths(paths) == 0) return;
    std::string folder;
    if (app.ask_folder)
        folder = app.ask_folder();
    else if (!kiv::choose_folder(folder))
        folder.clear();
    if (folder.empty()) return;
    // The files go on the writer thread, in their turn after the writes of the same photos (a
    // slow card or share leaves the window answering); the folders' notices and the message
    // come back to the interface thread.
    struct run {
        kiv::string_list failures;
        std::vector<std::string> folders;
    };
    // Shared by the two functions of the job: the transfer fills it on the writer thread, and the
    // closing function reads it later. Paths and folder are captured by value, since this function
    // has returned by the time they run.
    auto r = std::make_shared<run>();
    app.writes.post(paths, [&app, r, paths, folder, move] {
        return kiv::write_job{[r, paths, folder, move] {
                                  kiv::folder_notices_kept kept;
                                  // The notices for the target folder and for the folder of each
                                  // source file are held back during the transfer. They are fired
                                  // before the failures are looked at, so folders are also
                                  // refreshed after a transfer that only partly worked.
                                  kept.keep(kiv::normalize_path(folder));
                                  for (const std::string& p : paths) kept.keep_folder_of(p);
                                  r->failures = transfer_to_folder(paths, folder, move);
                                  r->folders = kept.take();
                              },
                              [&app, r, move] {
                                  kiv::folder_notices_kept::fire(r->folders);
                                  // A transfer without failures ends silently; otherwise the
                                  // message has one line for each failure.
                                  if (r->failures.empty()) return;
                                  std::string text =
                                      move ? "These files could not be moved:" : "These files could not be copied:";
                                  for (const std::string& f : r->failures) text += "\n" + f;
                                  app.last_message = text;
                                  kiv::show_message(command_text(move ? 37 : 36), "/layer/yield_stack_120px.png", text,
                                                    &app.main_viewport);
                              }};
    });
}

}  // namespace

void application::copy_selection_to() { transfer_selection(*this, false); }

void application::move_selection_to() { transfer_selection(*this, true); }

}  // namespace kivapp
