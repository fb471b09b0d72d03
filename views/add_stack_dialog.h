// The "New Stack from disk" dialog: a folder picked with the folder chooser and a choice between
// the folder's own photos and those of all its sub-folders; OK starts an add-stack request whose
// stacks join the catalog when it completes. Built hidden at start; no command of the menus
// shows it.
#pragma once

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/layer.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"

#include <string>
#include <vector>

namespace kiv {

class add_stack_request;
class catalog;

class add_stack_by_folder_view : public layer {
public:
    using layer::create;
    add_stack_by_folder_view();
    ~add_stack_by_folder_view() override;

    // Builds the dialog hidden at (100, 100), 492 x 328.
    void open(layer* parent, const std::string& skin);
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin);
    void teardown() override;

    // Handlers.
    void on_browse();
    void on_ok();
    void on_cancel();
    void on_request_completed(add_stack_request* request);

    // The requests OK started that were not delivered yet.
    std::vector<add_stack_request*> pending;

    kiv::catalog* catalog = nullptr;
    layer icon;
    button browse;
    layer browse_arrow;
    textbox path_label;
    checkbox one_folder, all_subfolders, per_subfolder;
    layer one_folder_picture, all_subfolders_picture;
    radio_group modes;
    button ok, cancel;
    textbox title;
    std::string folder;

private:
    bool hooked_ = false;
};

}  // namespace kiv
