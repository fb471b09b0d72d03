/*
 * Ties a running request to the bars and buttons that show and cancel it, and runs pop-up menus at
 * the mouse pointer. follow_request works both ways: called with `on` false it removes the
 * handlers that the call with `on` true added, so both calls need the same request, box and stack.
 * For menus, show_choice_menu builds the items, track_menu_at_pointer turns the user's choice into
 * a command, and that command is matched back to an item's id.
 */
#include "ingest/dialog_support.h"

#include "catalog/stack.h"
#include "framework/thread_request.h"
#include "ingest/rename_rules.h"
#include "ui/backend.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/progress_bar.h"
#include "ui/viewport.h"

namespace kiv {

namespace {
constexpr int choice_menu_id = 8103;
}

void make_progress_box(message_view& box, const std::string& title, const std::string& picture, layer* parent,
                       const std::string& skin_folder, const std::string& text) {
    box.title = title;
    box.text = text.empty() ? ingest_text_or("str_msg_do_you_want_to_abort_process",
                                             "Do you want to abort the current process ?")
                            : text;
    box.icon_file = picture;
    box.button1_caption = ingest_text_or("str_yes", "Yes");
    box.button2_caption = ingest_text_or("str_no", "No");
    box.show_button2 = true;
    box.show_progress = true;
    box.modal.value = true;
    box.attach(parent, skin_folder);
}

void follow_request(thread_request* r, message_view& box, stack_desc* stack, bool on) {
    const auto stop = funct<thread_request>(r, &thread_request::cancel);
    const auto follow = funct_p1<progressbar, thread_request>(&box.progress, &progressbar::on_request_progress, r);
    progressbar* bar = stack && stack->progress ? stack->progress.get() : nullptr;
    // Without a stack bar this has a null target, but it is connected only under `if (bar)` below.
    const auto follow_stack = funct_p1<progressbar, thread_request>(bar, &progressbar::on_request_progress, r);
    // The handlers are built anew on each call, so removal depends on an equal funct being
    // recognised as the one added earlier.
    auto connect = [on](event& e, const _funct& f) { on ? e.add(f) : e.remove(f); };
    connect(box.button1_pressed, stop);
    connect(box.progress.cancel_pressed, stop);
    connect(box.progress.poll, follow);
    on ? box.progress.start_timing() : box.progress.stop_timing();
    if (bar) {
        connect(bar->cancel_pressed, stop);
        connect(bar->poll, follow_stack);
        on ? bar->start_timing() : bar->stop_timing();
    }
    if (stack) stack->busy.set(on);
}

int track_menu_at_pointer(layer* owner, menu_handle menu) {
    point at{mouse().x, mouse().y};
    // The pointer is relative to the window, the menu wants screen coordinates: pointer (40, 30)
    // in a window at (200, 100) gives (240, 130).
    if (viewport* v = owner ? owner->find_viewport() : nullptr) {
        const point corner = current_backend().window_position(*v);
        at.x += corner.x;
        at.y += corner.y;
    }
    const popup_choice choice = track_popup_menu(menu, at.x, at.y);
    if (choice.position < 0) return -1;
    // The choice names a menu by id and a position in it, so the command is read from that menu,
    // not from the one passed in.
    const menu_handle holder = find_popup_menu(choice.menu_id);
    if (!holder) return -1;
    const int command = current_backend().menu_item_command(holder, choice.position);
    return is_popup_command(command) ? command : -1;
}

int show_choice_menu(layer* owner, const std::vector<menu_choice_item>& items) {
    const menu_handle menu = create_popup_menu("Contextual Menu", choice_menu_id);
    for (const menu_choice_item& item : items)
        append_menu_item(item.text, "", menu, popup_command(item.id), true, false);
    const int command = track_menu_at_pointer(owner, menu);
    // Destroyed before the result is looked at, so a dismissed menu is released too.
    destroy_popup_menu(menu);
    if (command < 0) return -1;
    for (const menu_choice_item& item : items)
        if (popup_command(item.id) == command) return item.id;
    return -1;
}

}  // namespace kiv
