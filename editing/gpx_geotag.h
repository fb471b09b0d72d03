// The "Add Geo-Tag from GPS file" dialog and its "Advance" popover: the selected photos of the
// current stack in a strip, a GPX track chosen with Browse, a time shift between the camera's
// clock and the track's (proposed from the times, adjustable in the popover) with a tolerance,
// the proposed position of the photo in view on the map, and OK writing the positions.
//
// The dialog's own stack lists the current stack's entries without owning them. The match
// records name their photos by file, not by entry: OK's write, made in its turn in `writes`
// (behind another process's write of a photo too, while the window goes on), writes a record
// only into an entry that is then still in the stack that was current at OK, so a photo removed
// meanwhile (deleted outside, its card pulled out) is skipped, never written through a freed
// entry. The photos it could not write are named in one message once it has ended.
//
// Invariants:
//  - The track, its path and the popover's fields stay from one showing to the next; the photo
//    list is rebuilt and the match records dropped on every showing and hiding.
//  - A GPX file that cannot be read, or holds no valid track point, leaves track, path and
//    matches as they were and names the file in a message.
//  - The map shows a cross only for a matched photo.
//  - Shifts are summed in 64-bit seconds with overflow checks; a shift beyond what a time can
//    hold matches no photo.
//  - Browse reads the file on a worker while the modal `reading_box` keeps the window alive; the
//    track is taken only on the interface thread, from the request's hand-off, and not at all
//    when Yes (abort) was pressed, even if the worker had already finished. `teardown` lets a
//    running reading go without a handler, so it never calls back into a torn-down dialog.
//  - Every handler `create` connects is disconnected by `teardown`.
#pragma once

#include "catalog/stack.h"
#include "editing/coordinate_entry.h"
#include "views/map_view.h"
#include "meta/gpx.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "framework/thread_request.h"
#include "ui/focus_ring.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/text_box.h"
#include "views/stack_item.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kiv {

class catalog;
class write_queue;
struct write_job;

// The capture time used for geotagging: Exif "DateTimeOriginal", else "DateTime", else the
// file's birth time where the file system keeps one, else its modification time. `t` keeps what
// the caller put in when all of these fail.
void get_photo_date(const stack_item_desc& photo, time_value& t);

// days·86400 + hours·3600 + minutes·60 + seconds added to `t`, in 64 bits; -1 (no time) when `t`
// is -1 or the sum cannot be held.
time_value shift_time_checked(time_value t, long long days, long long hours, long long minutes, long long seconds);

// Text of a time in the popover: "%d/%m/%Y %H:%M:%S" in local time; empty for -1.
std::string popover_time_text(time_value t);

// Reads a GPX file on a worker, so that a track of a million points never stops the window.
class gpx_read_request : public thread_request {
public:
    thread_reponse* execute() override;

    std::string path;
    gpx_track track;
    bool read = false;  // false: `why` says what went wrong
    std::string why;
    std::size_t points_seen = 0;  // track points in the file, valid or not
};

class gps_advanced_popover : public popover {
public:
    using popover::create;
    gps_advanced_popover();
    ~gps_advanced_popover() override;

    void create(layer* owner, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_folder) override;
    void teardown() override;

    void set_time_shift(long long days, long long hours, long long minutes, long long seconds);
    // The four fields read as 64-bit integers (the leading integer of each text, 0 without one);
    // `overflow` is set when a field holds more than 64 bits can.
    std::array<long long, 4> time_shift(bool* overflow = nullptr) const;
    // At least 1 second.
    int tolerance() const;
    void show_track_times();
    void show_photo_times();

    // Handlers.
    void on_close();
    void on_gps_auto();
    void on_field_edited();
    void on_visibility();

    // Fired when GPS Auto or an edited field changes the shift or the tolerance.
    event shift_changed;
    std::int32_t point_count = 0;
    time_value first_location_time, last_location_time, first_photo_time, last_photo_time;
    std::array<textbox, 7> info_labels, info_values;
    textbox section_title;
    button gps_auto, close;
    std::array<textbox, 5> field_labels;
    std::array<editbox, 5> fields;  // tolerance, days, hours, minutes, seconds
    layer separator;
    focus_group focus;

private:
    bool hooked_ = false;
};

class gps_merge_stack_view : public layer {
public:
    using layer::create;
    gps_merge_stack_view();
    ~gps_merge_stack_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    // Browse: the open-file dialog with the filter "gpx", then `read_track_in_background`.
    void load_track();
    // Reads the track of the file, proposes a shift and matches. False (with a message naming the
    // file, everything else unchanged) when the file cannot be read as GPX.
    bool load_track_file(const std::string& path);
    // The same on a worker behind `reading_box`; the track arrives through the hand-off. A
    // cancelled reading changes nothing and says nothing.
    void read_track_in_background(const std::string& path);
    bool reading() const { return reading_ != nullptr; }
    void cancel_reading();
    void match_photos();
    void show_current_match();
    // The record of the strip's current photo, or null.
    photo_track_match* current_record();

    // Handlers.
    void collect_selection();
    void on_advanced();
    void on_photo_changed();
    void on_save_toggled();
    void on_ok();
    void on_cancel();
    void on_visibility();
    void on_popover_visibility();

    kiv::catalog* catalog = nullptr;
    // Where OK's write waits its turn; none: it is made at once.
    kiv::write_queue* writes = nullptr;
    // Who tells the photos OK's write did not write (name, the writer's reason); unset: a box on
    // the dialog's window, and standard error.
    std::function<void(const std::vector<std::pair<std::string, std::string>>&)> tell_not_written;
    gps_advanced_popover advanced;
    std::array<long long, 4> time_shift{};
    textbox title;
    map_view map;
    textbox advance_label, coordinates;
    checkbox save;
    stack_item strip;
    focus_group focus;
    button ok, cancel;
    layer track_icon;
    button browse;
    layer arrow;
    textbox path_line;
    button menu;
    gpx_track track;
    std::vector<photo_track_match> matches;
    stack_desc own_stack;
    std::string skin_folder;

    std::string last_message;
    event message_shown;
    message_view reading_box;

private:
    void tell_user(const std::string& text);
    void tell_track_unreadable(const std::string& path, const std::string& why);
    void tell_track_empty(const std::string& path, std::size_t points_seen);
    void take_track(const std::string& path, gpx_track& read);
    void on_track_read();
    void stop_following();
    // The write of the records chosen at OK, prepared when its turn comes.
    write_job write_positions_of(const std::vector<photo_track_match>& chosen, const std::string& stack_id);
    gpx_read_request* reading_ = nullptr;
    bool reading_cancelled_ = false;
    bool box_attached_ = false;
    bool hooked_ = false;
};

// Builds the dialog hidden at (100, 100), 483 x 690.
void show_gps_merge_stack_view(gps_merge_stack_view& view, layer* parent, const std::string& skin_folder);

}  // namespace kiv
