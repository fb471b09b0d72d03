// The stacks panel: one stack item per catalog stack, in the catalog's order, with a help bubble
// while the user has no stack of their own, the removal of the stacks of an ejected memory card,
// the photo under the loupe, and the drops of photos dragged from the thumbnail view.
//
// A drop moves, copies or links stack entries, and for a folder stack moves or copies the files
// themselves with their ".THM" and ".xmp" companions, as one undoable command. The stacks follow
// what happened: an entry leaves its stack and a destination joins the target only when its
// transfer succeeded; the files that could not be moved or copied are named in one message. Its
// undo and redo show the stacks at once, and take back, and tell, what the files did not follow.
//
// Re-entrancy: the conflict question runs a nested loop, which may deliver a card's removal.
// While a drop runs the panel only notes removed volumes, and handles them once the drop has
// returned, so a drop never works on a removed stack or a deleted item.
#pragma once

#include "ui/text_box.h"
#include "ui/view.h"
#include "framework/write_queue.h"
#include "views/stack_item.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class catalog;
class stack_desc;
class stack_item_desc;
class volume_browser;

inline constexpr const char* stack_help_text =
    "Stack View - To get started, just drop files, folders or use Add Folder on the File Menu.";
inline constexpr const char* card_ejected_text =
    "A memory card was ejected, but a stack was linked on it. The linked stack was removed from the catalog.";
inline constexpr const char* drop_failed_title = "TAMOR";
// The name of the drag source whose drops the stack items take.
inline constexpr const char* thumbnail_drag_source = "thumbnail_view";

// The answer to a name taken in the target folder.
enum class conflict_answer { cancel, skip, replace };

// Asks about one taken name (the text names the file and its folder); `apply_to_all` is the
// box's "Apply to all?" option on return. The application shows the modal choice box.
using conflict_chooser = std::function<conflict_answer(const std::string& text, bool& apply_to_all)>;
// Shows one message (title, text, picture path under the skin folder).
using message_shower = std::function<void(const std::string& title, const std::string& text, const std::string& picture)>;

class stacks_view : public view {
public:
    using view::create;
    stacks_view();
    ~stacks_view() override;

    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin) override;
    void teardown() override;

    void rebuild();
    stack_item* add_item(stack_desc* stack, const std::string& skin);
    void clear_items();
    stack_item* selected_item();
    stack_item* item_of(const stack_desc* stack);
    void select_stack(stack_desc* stack);
    // The photo under a window point for the loupe, and the point mapped onto the photo's
    // picture; `requested_size` may come back smaller for a very large photo.
    stack_item_desc* photo_at(point& where, int& requested_size);
    int item_count() { return content.child_count(); }
    stack_item* item_at(int index);

    // Handlers.
    void on_stack_added();
    void on_stack_removed();
    void on_content_wheel();
    // Draws the covers that waited for their items to come into sight.
    void on_content_drawing();
    void on_volume_removed(std::string& path);
    void on_volume_arrived(std::string& path);

    // Drops, run by the items: only the thumbnail view's drags are taken.
    void drag_over(stack_item& item);
    void drop_on(stack_item& item);
    // The drop itself: the source's selected photos onto the target; `plain` is neither Ctrl
    // nor Alt held. True when anything changed (and was recorded), or, for files moved or copied
    // into a folder through `writes`, when they were asked for: they change the stacks once
    // they have gone.
    bool drop_selection(stack_desc* source, stack_desc* target, bool plain);

    // Whether a stack lies on the mount point: its folder is the mount point or below it, by
    // whole path components.
    static bool stack_on_mount(const std::string& stack_path, const std::string& mount_point);

    kiv::catalog* catalog = nullptr;
    // The window's queue of the person's writes, set by the application; none: the files of a
    // drop are moved at once.
    write_queue* writes = nullptr;
    // The browser whose volume notices the panel follows; the process's file-system browser
    // when null at create.
    volume_browser* volumes = nullptr;
    pint item_size;
    pbool vertical_layout;
    bool help_flag = true;
    textbox help_text;
    layer help_bubble;
    std::string skin_folder;
    stack_item* last_hit_item = nullptr;
    event unused_event;

    conflict_chooser choose_on_conflict;
    message_shower show_message;
    // The megapixel and side limits of the loupe's picture size (the preferences').
    std::int64_t loupe_megapixel_limit = 22000000;
    int loupe_resolution_limit = 2816;

private:
    void place_help(bool shown);
    void reflow();
    void tell(const std::string& text, const std::string& picture);
    void handle_removed_volumes();
    bool entry_drop(stack_desc* source, stack_desc* target, int effect);
    bool file_drop(stack_desc* source, stack_desc* target, int effect);
    // What a drop changed is shown: the views told of photos dropped (a move), the target's cover.
    void dropped(stack_desc* target, int effect);

    std::vector<std::unique_ptr<stack_item>> owned_;
    volume_browser* hooked_volumes_ = nullptr;
    bool hooked_ = false;
    bool dropping_ = false;
    std::vector<std::string> removed_during_drop_;
};

}  // namespace kiv
