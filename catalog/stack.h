// The stack model: photo entries, the stacks that order them, and the transfer record of file
// copies and moves.
//
// Design note. A stack owns its entries through plain pointers because entries change hands:
// moving photos to another stack or to the reject stack hands over the very objects, with their
// values. Invariants:
//  - An entry is in at most one stack's `photos` once an operation has returned; the only moment
//    it is in two is between `move_selected_to` (no copy) or `copy_rejected_to` and the removal
//    that follows it, which the compound operations (`transfer_selected`,
//    `move_rejected_to_reject_stack`) do at once.
//  - An entry taken out of a stack without being handed to another is deleted, so none is lost
//    and none is freed twice; a stack deletes the entries it still holds when destroyed.
//  - `current` is null or points into `photos`; every removal clears it.
// The same photo means equal local paths of the urls, byte for byte (`url_to_path`): no case
// folding and no separator rewriting.
//
// Everything here runs on the interface thread, except that a request may fill a stack that no
// listener knows yet on its worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/delegate.h"
#include "framework/event.h"
#include "framework/open_option.h"
#include "framework/text.h"
#include "framework/volume_browser.h"
#include "framework/write_queue.h"
#include "meta/gps.h"

namespace kiv {

class catalog;
class progressbar;
class stack_desc;

// Codes a photo entry carries (signed bytes; the unsigned byte values in brackets are how the
// catalog file and other callers show them).
inline constexpr std::int8_t rating_reject = -1;   // (255)
inline constexpr std::int8_t rating_not_read = -3;     // (253)
inline constexpr std::int8_t label_not_read = -2;      // (254)
inline constexpr std::int8_t flag_reject = -1;
inline constexpr std::int8_t flag_pick = 1;
inline constexpr std::int8_t flag_not_read = -2;       // (254)
// Edit values are an absolute code, or edit_step_up ('d') / edit_step_down ('e').

// The step rule: an absolute edit value replaces the stored one as it stands; a step adds one to
// the stored value read as signed and clamps (rating -1..5, label 0..7, flag -1..1).
void step_rating_code(std::int8_t& stored, std::uint8_t edit);
void step_label_code(std::int8_t& stored, std::uint8_t edit);
void step_flag_code(std::int8_t& stored, std::uint8_t edit);

// Stock kinds of stacks.
enum stack_kind : std::uint8_t {
    kind_folder = 1,
    kind_smart = 3,
    kind_search_results = 4,
    kind_album = 5,
    kind_reject = 255,
};

// Whether a position may be written into a photo: both angles finite and within their own
// minimum and maximum (latitude -90..90, longitude -180..180), the altitude finite.
bool gps_position_writable(const latitude& lat, const longitude& lon, float altitude);

// One photo of a stack.
class stack_item_desc {
public:
    stack_item_desc() = default;
    // Tells the writes that hold the photo (catalog/photo_ref.h) that its entry is gone.
    ~stack_item_desc();
    stack_item_desc(const stack_item_desc& other);
    stack_item_desc& operator=(const stack_item_desc&) = default;
    // Copies name, file and selection (and the size, unless `other` is this entry); rating,
    // label and flag take `other`'s codes as edit values.
    void apply(const stack_item_desc& other);
    // Writable means access(W_OK) on the file; a missing file counts as read-only. Asked once.
    bool is_read_only();
    // The same without waiting for the disk, for the window's thread: while the file's answer
    // has not come back from its worker (catalog/write_access.h), not read-only.
    bool seems_read_only();
    // Reads xmp:Label and xmp:Rating back; 0 for what is absent or unreadable.
    void read_rating_and_label();
    // The commands that write xmp:Rating and/or xmp:Label with the entry's codes into its XMP
    // (the sidecar of a raw photo); empty when nothing would be written: a photo known read-only,
    // or a code not read yet. The disk is not asked: a write with `writable_only` finds out.
    meta::tag_list rating_and_label_tags(bool write_label, bool write_rating);
    // Name and file for a file descriptor, codes unread.
    void fill(const open_option& descriptor);
    void fill(open_option&& descriptor);
    // `fill` for a url with neither user nor password, taking its text over.
    void fill_url(std::string&& url);
    std::string local_path() const { return url_to_path(file.url); }

    // Entries live in blocks of their own (see stack.cpp): a large catalog's start makes a
    // hundred thousand of them at once.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    // The small fields side by side: a large catalog holds a hundred thousand entries.
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool selected = false;
    std::int8_t rating = rating_not_read;
    std::int8_t label = label_not_read;
    std::int8_t flag = 0;
    std::int8_t read_only = -1;  // -1 not asked yet, 0 writable, 1 read-only
    bool referenced = false;     // a write holds the photo by this entry (photo_ref)
    // While writes of its rating (label) are asked for and not ended, the entry shows the last
    // mark asked and these hold what its file has (`begin_mark`, `end_mark`).
    std::int8_t file_rating = 0;
    std::int8_t file_label = 0;
    std::uint8_t rating_writes = 0;
    std::uint8_t label_writes = 0;
    std::string name;
    open_option file;
};

// The rating and label a photo's file holds, as `stack_item_desc::read_rating_and_label` reads
// them; files only, for any thread.
struct file_marks {
    std::int8_t rating = 0;
    std::int8_t label = 0;
};
file_marks read_file_marks(const std::string& path);

// The commands that write a rating (or with `label` a label) into a photo's XMP; none for a
// value out of range (a mark never read). Files are not looked at: any thread.
meta::tag_list mark_tags(bool label, std::int8_t value);

// A mark asked for, shown at once: the entry shows `value` from now on, while its file's own
// mark is kept aside until every write of that mark asked for has ended.
void begin_mark(stack_item_desc& photo, bool label, std::int8_t value);
// A write of the mark begun so has ended: with `landed` the file holds `value`. Once no write of
// it is left the entry shows what its file holds, so that a refused mark is taken back.
void end_mark(stack_item_desc& photo, bool label, bool landed, std::int8_t value);
// The mark the photo's file holds: the one shown unless a write of it is under way.
std::int8_t file_mark(const stack_item_desc& photo, bool label);
// Sets what the file holds, as a write that landed found it; shown unless a write is under way.
void set_file_mark(stack_item_desc& photo, bool label, std::int8_t value);

// Photos and their commands as the writer thread writes them (framework/write_queue.h): paths
// and tags only, no entry, so that it may run while the window goes on. `write` writes each
// photo's commands, the files swapped in by groups so that the waits for the disk are shared
// (empty commands leave a photo alone: false, no reason); `reindex` asks for the photos written to to be indexed again, and returns at once
// (catalog/index_updates.h).
struct photo_writes {
    std::vector<std::string> paths;
    std::vector<meta::tag_list> tags;
    bool all_blocks = false;  // as `meta::write_tags_all_blocks` writes them (a turn)
    // A file not writable when its turn comes is left alone, as one with no commands: asked on
    // the writer thread, so that whoever asks for the write never waits for the disk.
    bool writable_only = false;
    std::vector<bool> written;         // out: one a path
    std::vector<std::string> reasons;  // out: one a path, empty for those written or left alone
    void add(std::string path, meta::tag_list commands) {
        paths.push_back(std::move(path));
        tags.push_back(std::move(commands));
    }
    void write();
    void reindex() const;
    // Whether photo i is as asked: written, or left alone on purpose.
    bool landed(std::size_t i) const { return i < written.size() && (written[i] || reasons[i].empty()); }
};

// The write of positions given photos (a geotag dialog, the position from another photo): its
// finish indexes the photos again, has whoever shows the stack's metadata read the files again,
// and tells through `tell` the photos whose files did not take it, by name with the writer's
// reason. `names` are the photos' names, one a path of `files`.
write_job geotag_write(std::shared_ptr<photo_writes> files, std::shared_ptr<std::vector<std::string>> names,
                       kiv::catalog* catalog, const std::string& stack_id,
                       std::function<void(const std::vector<std::pair<std::string, std::string>>&)> tell);

// The commands that write a position; none for one `gps_position_writable` refuses.
meta::tag_list position_tags(const latitude& lat, const longitude& lon, float altitude);

// The photos of `writes` that did not land, each as its name in `names` (one a path) and the
// writer's reason, for `failed_writes_text`.
std::vector<std::pair<std::string, std::string>> not_landed(const photo_writes& writes,
                                                            const std::vector<std::string>& names);

// What the window tells the person of the writes they asked for that did not land: "1 photo could
// not be written:" (or "N photos ..."), then "name: reason" for each of the first five, and "..."
// for the rest; empty when none failed. Every route that writes marks, orientations or positions
// tells through it. The names are taken as given where an entry may be gone by the time the text
// is made.
std::string failed_writes_text(const std::vector<std::pair<std::string, std::string>>& names_and_reasons);
// The text told of writes that did not land, printed once on standard error as the window's own
// failures are ("TAMOR: ..."), for whoever started the program; nothing for an empty text. Every
// route that tells such a text in a box of its own prints it through here.
void print_not_written(const std::string& text);

// A new entry for a file: name from the url's path, rating, label and flag unread.
std::unique_ptr<stack_item_desc> make_stack_item(const open_option& descriptor);

// For each path the descriptor the browser makes, appended in order.
void paths_to_open_options(volume_browser& browser, const string_list& paths,
                           open_option_list& out);

// One file of a copy, move or ingest transfer.
class transfer_entry {
public:
    open_option source;
    open_option destination;
    open_option second_destination;
    string_list companions;
    // First: 1 copy, 2 move. Second, for an existing destination: 1 trash it and transfer,
    // 2 skip, 3 transfer under a time-stamped name. Third: carried along.
    std::uint8_t modes[3] = {1, 1, 1};
    std::uint8_t status = 0;  // 0 not yet, 1 transferred, others: the ingest's results
    // Why a failed entry failed, in the system's words ("No space left on device"); empty else.
    std::string reason;
};

using stack_photo_list = std::vector<stack_item_desc*>;

// The photos a command put into or is about to take out of a stack.
using stack_photos_delegate = delegate_p2<stack_desc*, open_option_list>;

class stack_desc {
public:
    stack_desc();
    ~stack_desc();
    stack_desc(const stack_desc&) = delete;
    stack_desc& operator=(const stack_desc&) = delete;

    // Selection. Each fires selection_will_change, photo_selection_changed for each entry it
    // visits, selection_did_change and selection_changed, also on an empty stack. The entries
    // whose flag it flipped are listed in `selection_changes` meanwhile.
    void select_all();
    void select_only(stack_item_desc* entry);
    void select_path(const open_option& descriptor);
    void select_by_rating(std::int8_t rating);
    void select_rated();
    void select_by_label(std::int8_t label);
    void select_labelled();
    void invert_selection();
    void extend_selection_to_first();
    void extend_selection_to_last();
    void extend_selection_left();
    void extend_selection_right();
    void select_previous();
    void select_next();
    void deselect_first(int count);

    // Queries.
    // Counted afresh: flags may be written past the selection operations.
    int count_selected() const;
    // The count as the selection operations have kept it since it was last counted: for the
    // key's path, which must not walk every entry. Counted afresh when unknown, after
    // `selection_written` or when the number of photos changed.
    int kept_count_selected() const;
    bool has_selection() const;
    bool has_multiple_selection() const;
    // Whether some selected photo is not known to be read-only; the disk is asked on workers.
    bool selection_has_writable();
    stack_item_desc* first_selected() const;
    stack_item_desc* last_selected() const;
    stack_item_desc* neighbour_of_selection() const;
    stack_item_desc* find_photo(const open_option& descriptor) const;
    // `find_photo` of each descriptor, in their order, in one pass over the entries: a mark on a
    // thousand selected photos looked each up by a walk of its own.
    std::vector<stack_item_desc*> find_photos(const open_option_list& descriptors) const;
    bool contains_path(const std::string& local_path) const;
    void collect_paths(string_list& out) const;
    void collect_all(open_option_list& out) const;
    void collect_selected(open_option_list& out) const;
    int index_of(const stack_item_desc* entry) const;
    // For whoever writes an entry's `selected` without a selection operation: the kept count of
    // selected entries is no longer trusted.
    void selection_written() { kept_selected_ = -1; }

    // Changing the photos.
    void add_photos(const open_option_list& files, bool silent = false,
                    stack_photo_list* added = nullptr);
    void remove_photos(const open_option_list& files, bool delete_entries = true);
    void remove_selected(bool delete_entries = true);
    void remove_selected_and_advance(bool advance);
    void clear_photos(bool silent = false);
    void set_selected_for(const open_option_list& files, bool value, bool silent = false);
    // Takes the entry out without deleting it; the caller owns it afterwards.
    stack_item_desc* release(stack_item_desc* entry);

    // Between stacks. Without `copy` the entries themselves go to the target and must be taken
    // out of this stack by the caller (see `transfer_selected`).
    void move_selected_to(stack_desc& target, bool copy);
    bool reject_photos(const open_option_list& files);
    bool move_rejected_to_reject_stack(bool keep_neighbour);
    void copy_rejected_to(stack_desc& target);
    void remove_rejected();

    // The selection's flags and positions.
    void set_flag_on_selection(std::uint8_t edit);
    // The write of a position, for the writer thread: those of `files` still in this stack and
    // writable, each with the position's commands, and in `names` their names; none when the
    // position is refused (`gps_position_writable`). The files are those selected when the person asked, the
    // entries are read when the write's turn comes.
    photo_writes gps_writes(const open_option_list& files, const latitude& lat, const longitude& lon, float altitude,
                            std::vector<std::string>& names);

    // Filling from the source (the catalog's file and the index fill albums and smart stacks).
    void load();
    void load_folder(const std::string& folder, bool recursive, volume_browser& browser);
    // What `load_folder` makes of the folder's photo files as listed beforehand (by a worker):
    // the browser only names them, nothing is read from the disk.
    void take_folder_listing(const std::string& folder, bool recursive, const string_list& files,
                             volume_browser& browser);
    // The album's photos as the catalog browser lists them, added after those already held.
    void load_album(volume_browser& catalog_browser, const std::string& album_folder);
    void run_query(const std::string& expression, std::uint8_t kind);

    bool is_reject_stack() const;

    stack_photo_list photos;
    std::string id;
    std::string name;
    std::string query;
    std::string path;
    bool recursive = false;
    bool loaded = false;
    std::uint8_t kind = kind_folder;
    open_option cover;
    // When an ingest or export made the stack: seconds since 1970 as decimal text; empty otherwise.
    std::string date;

    event name_changed;
    event selection_will_change;
    event selection_did_change;
    event photo_selection_changed;
    event selection_changed;
    event names_changed;
    event photos_changed;
    event photos_removed;
    event photos_added;
    event flags_changed;
    event labels_changed;
    event ratings_changed;
    event metadata_changed;

    stack_photos_delegate photos_added_list;
    stack_photos_delegate photos_removing_list;

    kiv::catalog* catalog = nullptr;  // the owner; null for a stack a dialog keeps for itself
    pbool busy;
    std::unique_ptr<progressbar> progress;
    stack_item_desc* current = nullptr;
    // The entries whose selection flag the last selection operation flipped, in the order it
    // flipped them: what shows the entries needs bringing up to date for those alone, not for
    // every entry a scan visited. Filled by the operations alone: a flag written by other means
    // is not listed.
    stack_photo_list selection_changes;

private:
    // The number of selected entries while `photos` held `kept_for_size_` entries; -1 unknown.
    mutable int kept_selected_ = -1;
    mutable std::size_t kept_for_size_ = 0;
    void keep_count(int selected) const;
    void begin_selection();
    void visit(stack_item_desc* entry);
    void set_selected(stack_item_desc* entry, bool value);
    void end_selection();
    void select_where(bool (*match)(const stack_item_desc&, int), int value, bool read_rating,
                      bool read_label);
    void take_out_if(bool (*match)(const stack_item_desc&), bool delete_entries);
};

// Mode 1 moves the selected entries to the target (then nothing there is selected); mode 0
// copies them; other modes do nothing.
void transfer_selected(int mode, stack_desc& source, stack_desc& target);

// Gives the photo's file a new name in its folder and takes its companions (".THM", ".xmp",
// ".jpg", ".psd", in any letter case) along; the entry and the search index follow. The new name
// must be a plain file name. Nothing changes unless the photo's own file was moved: false then,
// with the reason in `why` when given. Both halves at once, on this thread, which waits for no
// other process: one that is writing the photo or a companion refuses it (catalog/photo_rename.h).
bool rename_photo_file(const std::string& new_name, stack_item_desc& entry, stack_desc* stack,
                       std::string* why = nullptr);

// The reason a typed photo name can't be used, empty when it can.
std::string check_photo_name(const std::string& name);

}  // namespace kiv
