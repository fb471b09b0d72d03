// The update dialog: "New version of TAMOR available", with Later (closes it), "What's New..."
// and "Download..." (open the product's pages in the browser and leave the dialog open).
//
// It also holds the update check's switch ("check_for_update" of the preferences) and the values
// of the last update description read, which the dialog keeps but does not show.
#pragma once

#include <functional>
#include <string>

#include "app/update_check.h"
#include "framework/event.h"
#include "ui/button.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/text_box.h"

namespace kiv {

class update_view : public layer {
public:
    using layer::create;
    update_view();
    ~update_view() override;
    void teardown() override;

    // Built hidden with its top at -10.
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& resource_folder);

    // Handlers.
    void on_later();
    void on_whats_new();
    void on_download();
    void on_visibility();

    pbool check_for_update;
    update_info info;
    // The product's news and download pages; empty: the button does nothing.
    std::string news_page, download_page;
    // Opens a page; unset: the desktop's default handler.
    std::function<void(const std::string&)> open_page;

    button later_button, whats_new_button, download_button;
    textbox title, message;
    layer icon;
    focus_group focus;

private:
    void open(const std::string& page);
    bool hooked_ = false;
};

}  // namespace kiv
