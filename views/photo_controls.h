// The in-place controls of one photo item: a rating slider centred at the top, a colour-label
// picker at the top right, a lock badge at the top left for a read-only photo, and the name
// along the bottom.
//
// A rating or label set through them is written into the photo's file and handed to the view (so
// that it reaches every selected photo) as one write of the view's queue, and recorded as one
// undoable command. It reaches the history only when it reached the file. While the write waits
// for its turn the controls show what the file holds; a refused write leaves them showing it,
// tells why and records nothing.
#pragma once

#include "ui/layer.h"
#include "ui/text_box.h"
#include "views/image_list_view.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

class name_edit_look;
class stack_item_desc;

// What the controls tell the user when a change can't be made, in a message box.
inline constexpr const char* missing_file_text = "Warning: The file does not exist";
inline constexpr const char* missing_file_picture = "/layer/yield_stack_120px.png";

class photo_contextual_controls {
public:
    photo_contextual_controls() = default;
    photo_contextual_controls(const photo_contextual_controls&) = delete;
    photo_contextual_controls& operator=(const photo_contextual_controls&) = delete;
    virtual ~photo_contextual_controls();

    // With `ask_read_only` false the photo's file is not asked whether it is writable (a system
    // call per photo) unless the answer is already known: the controls are made for a writable
    // photo and the answer is asked and shown when they are first made visible. The file is
    // asked on a worker; until its answer comes the controls stay as for a writable photo.
    void create(bool ask_read_only = true);
    void set_visible(bool value);
    void destroy_controls();
    void sync_selection();
    void update_from_photo(bool name, bool rating, bool label);
    // Whether the owner's selection and the parts named already show the photo's state, so
    // that `update_from_photo` with the same arguments would change nothing.
    bool shows_photo(bool name, bool rating, bool label) const;

    void on_rating_released();
    void on_label_picked();
    // Each asks for the change as a write of the view's queue (`image_list_view::writes`); it
    // reaches the view and the history once the photo's file has taken it.
    void apply_rating(std::uint8_t edit);
    void apply_label(std::uint8_t edit);

    // A release over the name box opens the view's name editor over it (left button, writable
    // photo); its end renames through `finish_rename`. Whether the file is there and may be
    // written is asked on a worker: the editor opens, or the person is told the file is missing,
    // when the answer comes.
    void on_name_released();
    void on_name_edited();

    // Ends a name edit with the edited text: renames the photo's file (and its companions) as
    // one undoable command, a write of the view's queue that waits its turn off the interface
    // thread; a name that can't be used is told with the reason. The view hears of the edit
    // either way, at once.
    void finish_rename(const std::string& text);

    // The photo's file exists and is a regular file (or a link to one).
    bool file_exists() const;

    layer* owner = nullptr;
    item_resources* resources = nullptr;
    stack_item_desc* photo = nullptr;
    std::unique_ptr<layer> lock_badge;
    std::unique_ptr<coloring_picker> picker;
    std::unique_ptr<rating_slider> slider;
    std::unique_ptr<textbox> name_box;

private:
    // The message box on the owner's window; the text is also kept as the resources' last
    // message and announced by their `message_shown`.
    void tell_user(const std::string& text);
    // The rating or label shown as the photo's entry has it, drawn at once.
    void show_photo_marks(bool rating, bool label);
    void close_name_editor();
    void apply(bool is_rating, std::uint8_t edit);
    // Disables the rating and label and shows the lock badge when the photo is read-only.
    void show_read_only(bool read_only);
    // `show_read_only` as far as the file's write access is known; an answer still under way
    // is shown when it comes.
    void show_known_read_only();
    void on_write_access_learned();
    void stop_awaiting_access();
    // The click on the name once its file's answer is known (`left`: the button was the left).
    void name_file_known(bool exists, bool writable, bool left);
    void on_name_looked_at();
    void drop_name_look();
    name_edit_look* name_look_ = nullptr;
    bool name_hooked_ = false;
    bool awaiting_access_ = false;
    bool read_only_unasked_ = false;
    bool renaming_ = false;  // the view's name editor was opened for these controls
    // Held as long as the controls are: a write that ends after them finds it gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace kiv
