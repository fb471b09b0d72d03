// The "Move to Trash" dialog: shows the stack (or the selection) about to go to the trash and
// starts the request on OK. Idle -> confirming (shown) -> working (request running, dialog
// hidden; `show_processing` brings up the progress box whose Yes asks the request to stop) ->
// idle (`on_trash_finished`, once, on the interface thread after the worker has returned, with
// the final lists; then the completion message).
#pragma once

#include <functional>
#include <string>

#include "framework/event.h"
#include "ingest/move_to_trash.h"
#include "ui/button.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/message_box.h"
#include "ui/text_box.h"
#include "views/stack_item.h"

namespace kiv {

class catalog;

class move_photos_to_trash_view : public layer {
public:
    using layer::create;
    move_photos_to_trash_view();
    ~move_photos_to_trash_view() override;
    void teardown() override;

    // Hidden at (100, 100), 543 x 283.
    void create_dialog(layer* parent, const std::string& resource_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name,
                bool show, const std::string& resource_folder);

    void on_ok();
    void on_cancel();
    void start_request();
    void on_trash_finished();
    void on_visibility();
    void refresh_preview();
    // The progress box of the running request (the command shows it when asked again).
    void show_processing();
    bool running() const { return request_ != nullptr; }

    bool selection_only = false;    // set by the command before showing
    kiv::catalog* owner = nullptr;  // the application's catalog
    std::string search_index;       // the index file the request unindexes from; empty: none
    std::string last_message;       // the completion message last shown
    event finished;                 // after the completion message
    // For tests: handed to each request (runs on its worker before each photo).
    std::function<void(int)> before_each_photo;

    stack_desc preview;  // the selection, when only the selection goes
    stack_item item;
    layer picture;
    textbox title;
    button ok_button, cancel_button;
    focus_group focus;
    message_view processing;

private:
    void bind(bool on);
    void close_dialog();
    move_photos_to_trash_request* request_ = nullptr;
    std::string resource_;
    bool hooked_ = false;
};

}  // namespace kiv
