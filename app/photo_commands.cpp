// The commands on the selected photos of the current stack: marks, selection, orientation,
// reject and remove, external programs, Show in Explorer and the position from another photo.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/application.h"
#include "app/command_table.h"
#include "app/string_table.h"
#include "catalog/command.h"
#include "catalog/photo_marks.h"
#include "catalog/photo_ref.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "meta/gps.h"
#include "meta/reader.h"
#include "meta/writer.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "ui/button.h"
#include "ui/edit_box.h"
#include "ui/interface_text.h"
#include "ui/menu.h"
#include "ui/window_procedure.h"

namespace kivapp {

namespace {

namespace fs = std::filesystem;

// An id that has no row in the command table gives an empty text, so a menu built from it gets a
// blank row and nothing dereferences null.
std::string command_text(int id) {
    const kiv::command_record* row = kiv::find_command(id);
    return row ? row->menu_text : std::string();
}

// The label codes of the colour commands, in command order red, yellow, green, blue, gray,
// purple, orange after "none".
constexpr std::uint8_t label_of_command[8] = {0, 1, 3, 4, 5, 7, 6, 2};

// The second of the two string-table rows keyed "str_sidecar_file".
std::string missing_file_text() {
    // Rows count only while their key matches: `++seen` sits behind the comparison, so the first
    // match is passed over and the second returned. With fewer than two such rows the English text
    // below stands in.
    int seen = 0;
    for (const auto& row : kiv::ui_strings())
        if (row.key == "str_sidecar_file" && ++seen == 2) return row.text;
    return "Warning: The file does not exist";
}

// The first row with the key wins, so for a key that occurs twice, such as "str_sidecar_file",
// this gives the first text; missing_file_text exists to reach the second.
std::string string_of(const char* key, const char* fallback) {
    for (const auto& row : kiv::ui_strings())
        if (row.key == key) return row.text;
    return fallback;
}

// The orientation the photo has now, as the metadata writer keeps it: the Exif value (the
// sidecar's for a raw photo), else what the picture reader finds, else 1. The picture reader
// never sees a sidecar, so a second turn would start again from the file's own value.
int current_orientation(const std::string& path) {
    // Walks the tags once. For a photo that is not raw, the first valid value outside the xmp
    // group returns at once, even when an xmp value came earlier in the list. For a raw photo
    // those values are passed over, and the first valid xmp value is kept until the loop ends. If
    // no writer raw extensions are known, nothing returns from inside the loop either.
    meta::tag_list tags;
    meta::read_tags(path, tags);
    int from_xmp = 0;
    for (const meta::tag& t : tags) {
        // Accepts the bare name or one with a prefix, such as "tiff:Orientation". The suffix
        // ":Orientation" is 12 characters long, and the size test keeps the subtraction from
        // wrapping on shorter names.
        const bool named = t.name == "Orientation" || (t.name.size() > 12 && t.name.compare(t.name.size() - 12, 12, ":Orientation") == 0);
        if (!named) continue;
        // Text that is no number becomes 0 here and is dropped by the range check, as are values
        // above 8, so a later tag can still supply the orientation.
        const int v = std::atoi(t.value.c_str());
        if (v < 1 || v > 8) continue;
        if (t.group == "xmp") {
            if (!from_xmp) from_xmp = v;
        } else if (!meta::writer_raw_extensions().empty() &&
                   !kiv::path_matches_extensions(path, meta::writer_raw_extensions())) {
            return v;
        }
    }
    if (from_xmp) return from_xmp;
    // Reached when no tag gave a usable value. The result therefore stays within 1 to 8, the rows
    // turned_orientation can look up.
    pix::image_info info;
    if (pix::read_image_info(path, info) && info.orientation >= 1 && info.orientation <= 8) return info.orientation;
    return 1;
}

}  // namespace

// The gate for the commands on photos: on false the user has already been told why, so callers
// just return. With `photos_only` the stack merely needs to hold photos; without it, something
// must be selected.
bool application::has_current_selection(bool photos_only) {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) {
        tell(no_stack_box);
        return false;
    }
    if (photos_only ? s->photos.empty() : !s->has_selection()) {
        tell(selection_empty_box);
        return false;
    }
    return true;
}

// The text is stored before the box is shown, so `last_message` is already set while the box is
// up.
void application::tell(kiv::message_view& box) {
    last_message = box.text;
    show_box(box);
}

// Outside a gathering, the whole list goes out as one text through tell_failure. While
// `gathering_not_written_` is set, nothing is shown and the entries are merged into `not_landed_`.
void application::tell_not_written(const not_landed_list& failed) {
    if (failed.empty()) return;
    if (!gathering_not_written_) return tell_failure(kiv::failed_writes_text(failed));
    // One line a photo, with the reason its last write was refused.
    for (const auto& f : failed) {
        // Entries are matched by their first member, the photo's name in the lists built here. A
        // photo refused twice during one gathering keeps its place in the list and takes the later
        // reason.
        const auto same = std::find_if(not_landed_.begin(), not_landed_.end(),
                                       [&](const auto& kept) { return kept.first == f.first; });
        if (same != not_landed_.end())
            same->second = f.second;
        else
            not_landed_.push_back(f);
    }
}

// The way out for failure texts, tried in order: an empty text is dropped, a gathering stores it
// for later, and an installed `show_error` takes it in place of both standard error and the box.
// Without that hook the text goes to standard error in any case, and to a box only if boxes are
// shown.
void application::tell_failure(const std::string& text) {
    if (text.empty()) return;
    if (gathering_not_written_) {
        other_failures_.push_back(text);
        return;
    }
    last_message = text;
    if (show_error) {
        show_error(text);
        return;
    }
    std::fprintf(stderr, "TAMOR: %s\n", text.c_str());
    if (boxes_shown())
        kiv::show_message(string_of("str_app_title", "TAMOR"), "/layer/yield_stack_120px.png", box_text(text),
                          &main_viewport);
}

// link_views makes the lock a plain flag, not a count. A nested call would switch it off when the
// inner change ends, while the outer one still runs, so `change` must not come back through here.
void application::with_scroll_lock(const std::function<void()>& change) {
    if (view_links.scroll_lock) view_links.scroll_lock(true);
    change();
    if (view_links.scroll_lock) view_links.scroll_lock(false);
}

// ---- Ratings and labels ------------------------------------------------------------------------

void application::mark_selection(bool label, std::uint8_t code, bool go_to_next) {
    // Turns the selection into a request handed to ask_marks along with the write queue and the
    // history. `label` picks both the kind of mark and the signal fired later. The selection is
    // copied into `chosen` first, so moving on to the next photo at the end does not change which
    // photos are marked.
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) return;
    kiv::open_option_list chosen;
    s->collect_selected(chosen);
    kiv::mark_ask ask(&catalog, s->id, std::move(chosen), label, code);
    ask.shown = [this, label](kiv::stack_desc* st, const kiv::open_option_list&) {
        // Without a stack there is no signal to fire, but the views and menus are still brought up
        // to date.
        if (st) (label ? st->labels_changed : st->ratings_changed).fire();
        marks_shown();
    };
    ask.refused = [this](const std::vector<std::pair<std::string, std::string>>& failed) {
        tell_not_written(failed);
    };
    // The marks show before the selection moves on, so the next photo comes at once either way.
    kiv::ask_marks(&writes, history_.get(), std::move(ask));
    if (go_to_next) s->select_next();
}

void application::marks_shown() {
    // The photos shown and the menus; the stacks panel's cover shows no mark, and drawing it
    // again would decode its photo here, on the key's path.
    for (kiv::image_list_view* v : std::initializer_list<kiv::image_list_view*>{
             &filmstrip_wnd, &main_view.grid, &main_view.compare, &main_view.flow})
        v->update_visible_photos();
    // The panel shows the marks of its photo as asked too, not only once their write lands.
    histogram.show_marks_of(histogram.photo);
    menu_states_changed();
}

void application::rate_selection(std::uint8_t code, bool go_to_next) { mark_selection(false, code, go_to_next); }

void application::label_selection(std::uint8_t code, bool go_to_next) { mark_selection(true, code, go_to_next); }

// run_photo_command passes 0 to 5 here, which fits the signed byte the stack takes. The change
// runs under the scroll lock, as the other whole-stack selection commands do.
void application::select_by_rating(int rating) {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) return;
    with_scroll_lock([&] { s->select_by_rating(std::int8_t(rating)); });
}

// `label` is a label code already translated through `label_of_command`, not the position of the
// colour in the menu.
void application::select_by_label(int label) {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) return;
    with_scroll_lock([&] { s->select_by_label(std::int8_t(label)); });
}

// ---- Selected paths and external programs -----------------------------------------------------

int application::collect_selected_paths(kiv::string_list& paths) {
    // Cleared before the check, so a return of 0 comes with an empty list. By then
    // has_current_selection has told the user, and callers can stop without a message. The paths
    // come in stack order, not in the order of selection.
    paths.clear();
    if (!has_current_selection()) return 0;
    for (const kiv::stack_item_desc* e : catalog.current_stack->photos)
        if (e->selected) paths.push_back(e->local_path());
    return int(paths.size());
}

// Rebuilds the menu from nothing, since a newly chosen program goes to the front and shifts the
// others. Ids 85 to 94 stand for list positions 0 to 9, and 95 is the row that browses for a
// program.
void application::build_programs_menu() {
    const kiv::menu_handle menu = menu_of(kiv::cmd::open_in_other_application);
    if (!menu) return;
    kiv::clear_menu(menu);
    const auto& list = programs();
    // The limit of ten keeps the program ids below 95, which run_photo_command turns into index 10
    // for browsing.
    for (std::size_t i = 0; i < list.size() && i < 10; ++i)
        kiv::append_menu_item(program_display_name(list[i]), "", menu, 85 + int(i), true, false);
    kiv::append_menu_item(command_text(95), "", menu, 95, true, false);
}

// Asks through `ask_program` when it is set, otherwise through the dialog. A dialog that answers
// false has its text cleared, so an empty result means no choice, and the list and menu stay as
// they were.
std::string application::browse_program() {
    std::string chosen;
    if (ask_program)
        chosen = ask_program();
    else if (!kiv::choose_program(chosen))
        chosen.clear();
    if (chosen.empty()) return chosen;
    add_program(programs(), chosen);
    build_programs_menu();
    return chosen;
}

void application::start_program(const std::string& program, const kiv::string_list& paths) {
    std::string why;
    // The launch is the first operand, so it happens whether or not `show_error` is set; the hook
    // decides only about the report.
    if (launch_program(program, paths, why) || !show_error) return;
    // One photo is named by its path and several by their number, for example "3 photos".
    const std::string what = paths.size() == 1 ? paths.front() : std::to_string(paths.size()) + " photos";
    show_error(program_display_name(program) + " could not be started to open " + what + ": " + why);
}

// Index 0 to 9 is a place in the program list and 10 means browse. The selection is checked first,
// so no program dialog opens when there is nothing to open. An index past the end of the list, or
// a cancelled dialog, leaves `program` empty and starts nothing.
void application::open_in_program(int index) {
    kiv::string_list paths;
    if (collect_selected_paths(paths) == 0) return;
    std::string program;
    if (index == 10)
        program = browse_program();
    else if (index >= 0 && std::size_t(index) < programs().size())
        program = programs()[std::size_t(index)];
    if (!program.empty()) start_program(program, paths);
}

void application::on_programs_button() {
    kiv::string_list paths;
    if (collect_selected_paths(paths) == 0) return;
    const auto& list = programs();
    // The popup has command ids of its own, apart from the 85 to 95 of the menu bar. The outcome
    // is read from the position of the row, so these ids need not be translated back.
    const int base = kiv::popup_command(0);
    kiv::menu_handle menu = kiv::create_popup_menu("Contextual Menu", 1001);
    const std::size_t count = std::min<std::size_t>(list.size(), 10);
    for (std::size_t i = 0; i < count; ++i)
        kiv::append_menu_item(program_display_name(list[i]), "", menu, base + int(i), true, false);
    kiv::append_menu_item(command_text(95), "", menu, base + int(count), true, false);
    // The mouse position is added to the window's origin to place the popup at the pointer.
    const kiv::point at = kiv::current_backend().window_position(main_viewport);
    const auto& m = kiv::mouse();
    const kiv::popup_choice choice = kiv::track_popup_menu(menu, at.x + m.x, at.y + m.y);
    kiv::destroy_popup_menu(menu);
    std::string program;
    // With three programs, positions 0 to 2 start one of them and position 3, the row after the
    // last, browses. A negative position matches neither branch, so nothing starts.
    if (choice.position >= 0 && std::size_t(choice.position) < count)
        program = list[std::size_t(choice.position)];
    else if (choice.position >= 0 && std::size_t(choice.position) == count)
        program = browse_program();
    if (!program.empty()) start_program(program, paths);
}

// Opens the photo that was clicked, not the selection, in the program at the front of the list,
// which is where add_program puts the latest choice. An empty list must be ruled out before
// front() is called.
void application::on_thumbnail_double_click(kiv::stack_item_desc* photo) {
    if (!photo || programs().empty() || !prefs.on_double_click_thumbnail_launch_app) return;
    start_program(programs().front(), {photo->local_path()});
}

// ---- Show in Explorer -------------------------------------------------------------------------

void application::show_in_explorer() {
    if (!has_current_selection()) return;
    const kiv::stack_item_desc* first = catalog.current_stack->first_selected();
    if (!first) return;
    const std::string path = first->local_path();
    std::error_code ec;
    // A path whose state cannot be read also counts as missing, because exists() answers false on
    // an error. A folder under the photo's name is refused as well.
    if (!fs::exists(path, ec) || fs::is_directory(path, ec)) {
        last_message = missing_file_text();
        kiv::show_message(string_of("str_app_title", "TAMOR"), "/layer/yield_stack_120px.png", last_message,
                          &main_viewport);
        return;
    }
    kiv::show_in_explorer(path);
}

// ---- Orientation --------------------------------------------------------------------------------

void application::change_orientation(int operation) {
    // Runs in three stages: the command takes its place in the history now, the files are turned
    // when the queue reaches this job, and the job's second part fills in the command or drops it.
    // A later command therefore cannot slip ahead of this one in the undo order, however long the
    // write takes.
    if (!has_current_selection()) return;
    kiv::stack_desc* s = catalog.current_stack;
    kiv::open_option_list chosen;
    s->collect_selected(chosen);
    // Each photo is held by its entry: renamed or moved meanwhile, it is turned where it is.
    std::vector<kiv::photo_ref> photos = kiv::refs_of(*s, chosen);
    if (photos.empty()) return;
    // Recorded now, in the order asked, and filled in once the files are turned.
    auto c = std::make_unique<kiv::modify_rotation_command>();
    c->name = "Rotation";
    c->catalog = &catalog;
    c->stack = s;
    c->stack_id = s->id;
    // The views whose pictures must be loaded again when an undo or redo writes the old
    // orientation back.
    c->views = view_links.reloaders;
    auto recorded = std::static_pointer_cast<kiv::modify_rotation_command>(history_->push_in_turn(std::move(c)));
    // Taken in a statement of its own: the lambda below moves `photos` away, and the order in
    // which call arguments are evaluated is not fixed.
    std::vector<std::string> keys = kiv::keys_of(photos);
    writes.post(std::move(keys), [this, operation, photos = std::move(photos), recorded] {
        std::vector<std::pair<std::string, std::string>> now;  // path, name
        // Path and name are read when the turn comes, not when the command was given. An entry
        // that no longer exists gives null and is left out; if none remain, turn_photos gets an
        // empty list.
        for (const kiv::photo_ref& p : photos)
            if (kiv::stack_item_desc* e = p.entry()) now.emplace_back(e->local_path(), e->name);
        return turn_photos(operation, now, recorded);
    });
}

// Builds the two parts of the job: the first reads and writes the files, the second reports and
// records the result. They share `files`, `names` and `turns` through shared pointers, since this
// function has returned before either runs.
kiv::write_job application::turn_photos(int operation, const std::vector<std::pair<std::string, std::string>>& chosen,
                                        const std::shared_ptr<kiv::modify_rotation_command>& recorded) {
    // There is nothing to write, but the place reserved in the history must still be given up, so
    // the job has just its second part.
    if (chosen.empty()) return {nullptr, [this, recorded] { history_->drop(recorded); }};
    auto files = std::make_shared<kiv::photo_writes>();
    files->all_blocks = true;
    auto names = std::make_shared<std::vector<std::string>>();
    auto turns = std::make_shared<std::vector<std::pair<std::int32_t, std::int32_t>>>();
    // Each turn starts from the orientation the turn before it left: read by the write, off the
    // window's thread, once every earlier write of the photo has ended.
    return {[files, names, turns, chosen, operation] {
                for (const auto& [path, name] : chosen) {
                    // A file that is read-only, or whose state cannot be read, is left alone.
                    if (::access(path.c_str(), W_OK) != 0) continue;
                    // Example for operation 3, rotate right: a photo at 1 becomes 6, and a second
                    // turn reads 6 and gives 3. Reading the value any earlier would make two quick
                    // turns both start from 1.
                    const int old_orientation = current_orientation(path);
                    const int turned = turned_orientation(old_orientation, operation);
                    meta::tag_list tags;
                    meta::add_tag_if_absent(tags, "exif", "Orientation", std::to_string(turned), "", "", 0);
                    // The path, the name and the pair of orientations are added together, after
                    // the check that may skip a photo, so index i means the same photo in all
                    // three lists. The second part relies on this.
                    files->add(path, std::move(tags));
                    names->push_back(name);
                    turns->emplace_back(old_orientation, turned);
                }
                if (!files->paths.empty()) files->write();
            },
            [this, files, names, turns, recorded] {
                kiv::modify_rotation_command* c = recorded.get();
                std::vector<std::pair<std::string, std::string>> failed;
                // Sorts the results: a refused photo goes to `failed` with its reason, a written
                // one into the command with its old and new orientation. `photos` and
                // `orientations` of the command grow in step.
                for (std::size_t i = 0; i < files->paths.size(); ++i) {
                    if (!files->written[i]) {
                        failed.emplace_back((*names)[i], std::move(files->reasons[i]));
                        continue;
                    }
                    c->photos.emplace_back(kiv::path_to_url(files->paths[i]), "", "");
                    c->orientations.push_back((*turns)[i]);
                }
                // The pictures are loaded again whenever a write was tried, even if some photos
                // were refused; with no writable file there is nothing to refresh.
                if (!files->paths.empty()) {
                    with_scroll_lock([&] {
                        if (view_links.reload_selected) view_links.reload_selected();
                    });
                }
                // Only the photos turned are recorded; a turn that reached no file records nothing.
                if (c->photos.empty())
                    history_->drop(recorded);
                else
                    history_->kept(recorded);
                tell_not_written(failed);
            }};
}

// ---- Position from another photo ---------------------------------------------------------------

void application::geotag_from_photo() {
    // An empty selection is told to the user, whereas a selection without a writable photo ends
    // quietly, before any file dialog opens.
    if (!has_current_selection()) return;
    if (!catalog.current_stack->selection_has_writable()) return;
    copy_location_from_photo(catalog.current_stack);
}

// Reads the position from the chosen file at once, but writes it to the selected photos in the
// queue's turn. A cancelled dialog, or a file without a position, leaves everything untouched.
void application::copy_location_from_photo(kiv::stack_desc* stack) {
    if (!stack) return;
    std::string chosen;
    if (ask_location_file)
        chosen = ask_location_file();
    else if (!kiv::choose_file_to_open(chosen, "*;jpg;tif;png", std::string()))
        chosen.clear();
    if (chosen.empty()) return;
    meta::tag_list tags;
    meta::read_location_tags(chosen, tags);
    kiv::latitude lat;
    kiv::longitude lon;
    // Latitude and longitude are both required, as half a position is no position. Altitude is
    // optional and becomes 0 when it cannot be read.
    if (!meta::read_latitude(tags, lat) || !meta::read_longitude(tags, lon)) return;
    float altitude = 0;
    if (!meta::read_altitude(tags, altitude)) altitude = 0;
    // The photos are those selected now; the entries are read, and the files written, in the
    // write's turn.
    kiv::open_option_list selected;
    stack->collect_selected(selected);
    std::vector<kiv::photo_ref> photos = kiv::refs_of(*stack, selected);
    // The stack is captured by id and looked up again in the write's turn, because it may be gone
    // by then; the pointer passed in must not be used there. A missing stack or an empty set of
    // files gives an empty job.
    writes.post(kiv::keys_of(photos), [this, photos, stack_id = stack->id, lat, lon, altitude] {
        kiv::stack_desc* s = catalog.find_stack(stack_id);
        if (!s) return kiv::write_job{};
        auto names = std::make_shared<std::vector<std::string>>();
        auto files = std::make_shared<kiv::photo_writes>(
            s->gps_writes(kiv::files_of(photos, s), lat, lon, altitude, *names));
        if (files->paths.empty()) return kiv::write_job{};
        return kiv::geotag_write(files, names, &catalog, stack_id,
                                 [this](const not_landed_list& failed) { tell_not_written(failed); });
    });
}

// ---- Reject and remove ---------------------------------------------------------------------------

void application::reject_selection() {
    // Does nothing in the reject stack itself. In Flow mode the selection is first narrowed to the
    // photo shown, so the command records and rejects that one alone.
    kiv::stack_desc* s = catalog.current_stack;
    if (!s || s->is_reject_stack()) return;
    const bool flow = view_links.flow_mode && view_links.flow_mode();
    // In Flow mode only the photo shown goes, whatever else is selected.
    if (flow) {
        kiv::stack_item_desc* shown = view_links.flow_photo ? view_links.flow_photo() : s->current;
        // The photo shown must belong to the current stack; otherwise it would be selected and
        // rejected in a stack that does not hold it.
        if (!shown || s->index_of(shown) < 0) return;
        shown->selected = true;
        s->selection_written();
        s->select_only(shown);
    }
    if (!s->has_selection()) return;
    // The state is captured before and after the change, and the command enters the history once
    // both are held. The selection must be settled before capture_before, and nothing else may
    // alter the stack between the two captures.
    auto c = make_stack_command<kiv::reject_command>("Reject", catalog, s);
    c->capture_before();
    if (flow && view_links.reject_in_flow) {
        view_links.reject_in_flow();
    } else {
        kiv::open_option_list selected;
        s->collect_selected(selected);
        s->reject_photos(selected);
    }
    c->capture_after();
    history_->push(std::move(c));
    catalog.modified = true;
}

// Follows the same capture, change, capture, push order as reject_selection, but tells the user
// when nothing is selected. The Flow mode flag is passed on, since the stack also decides which
// photo comes next.
void application::remove_selection() {
    if (!has_current_selection()) return;
    kiv::stack_desc* s = catalog.current_stack;
    auto c = make_stack_command<kiv::remove_command>("Remove", catalog, s);
    c->capture_before();
    s->remove_selected_and_advance(view_links.flow_mode && view_links.flow_mode());
    c->capture_after();
    history_->push(std::move(c));
    catalog.modified = true;
}

// ---- Loupes -------------------------------------------------------------------------------------

void application::toggle_loupe(kiv::layer* loupe) {
    // A loupe about to be shown is first brought back inside its parent, which may have shrunk
    // while it was hidden. One that is being hidden keeps its frame.
    if (!loupe) return;
    kiv::layer* parent = loupe->parent;
    if (!loupe->visible.value && parent) {
        kiv::rect r = loupe->frame;
        const int pw = parent->frame.width, ph = parent->frame.height;
        // With a parent 800 wide and a loupe 200 wide at x 700, the right edge would be 900, so x
        // becomes 599. The checks against 0 come last: a loupe wider than its parent ends at the
        // left edge, not at a negative x.
        if (r.x + r.width > pw) r.x = pw - r.width - 1;
        if (r.y + r.height > ph) r.y = ph - r.height - 1;
        if (r.x < 0) r.x = 0;
        if (r.y < 0) r.y = 0;
        loupe->set_frame(r, false, false);
    }
    if (parent) parent->bring_child_to_front(loupe);
    loupe->visible.set(!loupe->visible.value);
    loupe->redraw();
    loupe->present();
}

// ---- The views -----------------------------------------------------------------------------------

namespace {

// A view that reloads the pictures of photos whose orientation an undo or redo wrote back.
class view_reloader : public kiv::photo_reloader {
public:
    explicit view_reloader(kiv::image_list_view& v) : view_(v) {}
    void reload_images(const kiv::open_option_list& photos) override { view_.reload_images(photos); }

private:
    // Held by reference and not owned, so the view must outlive the reloader.
    kiv::image_list_view& view_;
};

}  // namespace

// Fills the hooks through which commands reach the views without knowing them. The lambdas capture
// `this`, so the application must outlive whoever calls them. Commands here test a hook before
// calling it, and so also work before this has run.
void application::link_views() {
    view_links.detach = [this] { reset_views(); };
    view_links.attach = [this] {
        // Rebuilt as when the stack becomes current: connections, items and the panels.
        unwatch_current_stack();
        on_current_stack_changed();
    };
    view_links.refresh_visible = [this] { refresh_views(); };
    view_links.scroll_lock = [this](bool on) { scroll_locked = on; };
    view_links.reload_selected = [this] {
        for (kiv::image_list_view* v : std::initializer_list<kiv::image_list_view*>{
                 &filmstrip_wnd, &main_view.grid, &main_view.compare, &main_view.flow})
            v->reload_selected_images();
    };
    view_links.flow_mode = [this] { return main_view.flow_mode.checked.value; };
    // The item can be null, for instance when the index names no photo; reject_selection then does
    // nothing.
    view_links.flow_photo = [this]() -> kiv::stack_item_desc* {
        kiv::flow_item* item = main_view.flow.item_at(main_view.flow.current_index.value);
        return item ? item->photo : nullptr;
    };
    view_links.reject_in_flow = [this] { main_view.flow.reject_current(); };
    view_links.flow_step = [this](bool next) {
        if (next)
            main_view.flow.show_next();
        else
            main_view.flow.show_previous();
    };
    view_links.show_stack = [this](kiv::stack_desc* s) {
        left_wnd.select_stack(s);
        left_wnd.refresh();
        left_wnd.present();
    };
    // The stacks panel may have no item for the current stack, and then there is nothing to
    // redraw.
    view_links.refresh_stack_item = [this] {
        if (kiv::stack_item* item = left_wnd.item_of(catalog.current_stack)) {
            item->update_look();
            item->refresh();
            item->present();
        }
    };
    // The marks written from the views' own controls take their turns with the keys' writes.
    for (kiv::image_list_view* v : std::initializer_list<kiv::image_list_view*>{
             &filmstrip_wnd, &main_view.grid, &main_view.compare, &main_view.flow, &histogram})
    {
        // One queue shared by the views, the histogram panel and the keyboard commands keeps their
        // writes in a single order.
        v->writes = &writes;
        // A refused write is told as the keys' are: in the box, and on standard error.
        v->tell_not_written = [this](const not_landed_list& failed) { tell_not_written(failed); };
    }
    // `view_links.reloaders` holds plain pointers to objects owned by `reloaders_`, so the two
    // lists are emptied and filled together. change_orientation hands these pointers to its
    // commands, so the owners must live as long as those commands can be undone or redone.
    reloaders_.clear();
    view_links.reloaders.clear();
    for (kiv::image_list_view* v : std::initializer_list<kiv::image_list_view*>{
             &filmstrip_wnd, &main_view.grid, &main_view.compare, &main_view.flow}) {
        reloaders_.push_back(std::make_unique<view_reloader>(*v));
        view_links.reloaders.push_back(reloaders_.back().get());
    }
    for (kiv::thumbnail_view* v : std::initializer_list<kiv::thumbnail_view*>{&filmstrip_wnd, &main_view.grid}) {
        // The preference is copied as it stands now, while on_thumbnail_double_click reads it
        // afresh.
        v->launch_on_double_click.set(prefs.on_double_click_thumbnail_launch_app);
        v->photo_double_clicked.connect(
            kiv::delegate_funct_p1<application, kiv::stack_item_desc*>(this, &application::on_photo_double_clicked));
    }
}

// ---- Dispatch of this group ------------------------------------------------------------------

bool application::is_photo_command(int id) {
    // Decides which ids belong to run_photo_command, so an id added there must be added here too.
    // Id 54 lies inside the first range but has no action in that function.
    switch (id) {
    case 32: case 33: case 36: case 37: case 41: case 65: case 42: case 43: case 66: case 68: case 69:
    case 70: case 71: case 72: case 73: case 80: case 96: case 97: case 98: case 99: case 100: case 101:
    case 137: case 151: case 171: case 165: case 166: case 167: case 168:
        return true;
    default:
        return (id >= 47 && id <= 63 && id != 54) || (id >= 85 && id <= 95) || (id >= 104 && id <= 133);
    }
}

// Commands that need a selection mostly stay enabled here, because their own check tells the user
// what is missing. The ones listed need a current stack, and 69 needs a selection as well.
bool application::photo_command_enabled(int id) {
    kiv::stack_desc* current = catalog.current_stack;
    switch (id) {
    case 32: case 33: return true;
    case 66: case 68: case 165: case 166: case 167: case 168: return current != nullptr;
    case 69: return current && current->has_selection();
    default: return true;
    }
}

// Single ids are handled in the switch and return; the ones that fall in runs drop through to the
// ranges below. `s` may be null, so the cases that use it directly test it first.
void application::run_photo_command(int id) {
    kiv::stack_desc* s = catalog.current_stack;
    switch (id) {
    case 32: add_folder(false); return;
    case 33: add_folder(true); return;
    case 36: copy_selection_to(); return;
    case 37: move_selection_to(); return;
    case 41: if (s) with_scroll_lock([&] { s->select_all(); }); return;
    case 42:
        if (s) with_scroll_lock([&] {
                kiv::open_option_list all;
                s->collect_all(all);
                s->set_selected_for(all, false);
            });
        return;
    case 43: if (s) with_scroll_lock([&] { s->invert_selection(); }); return;
    case 48: if (s) with_scroll_lock([&] { s->select_rated(); }); return;
    case 56: if (s) with_scroll_lock([&] { s->select_labelled(); }); return;
    case 65:
        // Typing in the search box, New Smart Stack keeps what was typed as a smart stack.
        if (kiv::current_edit_layer) {
            // The text is copied out before the box is emptied and the edit ended; afterwards it
            // could no longer be read.
            const std::string typed = search_box.editbox.text();
            search_box.editbox.set_text("");
            kiv::editbox::end_current_edit();
            kiv::current_edit_layer = nullptr;
            add_smart_stack(typed, kiv::kind_smart);
        } else {
            show_new_smart_stack_dialog();
        }
        return;
    case 66: remove_stack(); return;
    case 68: sync_stack(); return;
    case 69: set_stack_cover(); return;
    case 70: case 71:
        if (!s) return;
        // In Flow mode the flow view moves to the neighbouring photo; elsewhere the selection.
        if (view_links.flow_mode && view_links.flow_mode() && view_links.flow_step) {
            view_links.flow_step(id == 71);
        } else {
            // Names the stack for the length of this one step and is null again afterwards, so
            // code that runs during the step can tell it from other selection changes.
            stepping_stack_ = s;
            if (id == 70)
                s->select_previous();
            else
                s->select_next();
            stepping_stack_ = nullptr;
        }
        return;
    case 72: if (s) s->extend_selection_left(); return;
    case 73: if (s) s->extend_selection_right(); return;
    case 80: remove_selection(); return;
    case 96:
        // While a popup menu is being tracked the request is just noted in `deferred_reveal`, and
        // nothing is opened from here.
        if (kiv::popup_tracking) deferred_reveal = true;
        else show_in_explorer();
        return;
    // The four ids do not follow the order of the operations: 97 and 98 rotate left and right (2
    // and 3), 99 and 100 flip horizontally and vertically (0 and 1).
    case 97: change_orientation(2); return;
    case 98: change_orientation(3); return;
    case 99: change_orientation(0); return;
    case 100: change_orientation(1); return;
    case 101: reject_selection(); return;
    // These two pass character codes, which lie well outside the 0 to 5 that the neighbouring
    // rating ids give.
    case 110: rate_selection('e', false); return;
    case 111: rate_selection('d', false); return;
    case 137: geotag_from_photo(); return;
    case 151: show_search_dialog(); return;
    case 171:
        toggle_loupe(&secondary_loupe);
        // Tested after the toggle, so it applies when the loupe has just been shown and not when
        // it was hidden.
        if (secondary_loupe.visible.value) set_loupe_idle(&secondary_loupe);
        return;
    default: break;
    }
    // Ids become values by their distance from the start of the run. Selecting by rating: 49 gives
    // 1 and 53 gives 5. Setting a rating: 106 and 114 both give 2, but the second also moves to
    // the next photo. Colours go through `label_of_command`: 120 is index 2 and gives label code
    // 3, as does 128 with the move to the next photo, while 58 selects the photos with that code.
    // The table has eight entries, so a colour run may span at most eight ids.
    if (id == 47) select_by_rating(0);
    else if (id >= 49 && id <= 53) select_by_rating(id - 48);
    else if (id == 55) select_by_label(0);
    else if (id >= 57 && id <= 63) select_by_label(label_of_command[id - 56]);
    else if (id >= 85 && id <= 95) open_in_program(id - 85);
    else if (id >= 104 && id <= 109) rate_selection(std::uint8_t(id - 104), false);
    else if (id >= 112 && id <= 117) rate_selection(std::uint8_t(id - 112), true);
    else if (id >= 118 && id <= 125) label_selection(label_of_command[id - 118], false);
    else if (id >= 126 && id <= 133) label_selection(label_of_command[id - 126], true);
    else if (id >= 165 && id <= 168) sort_current_stack(id);
}

}  // namespace kivapp
