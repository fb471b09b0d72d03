// The bad-exposure rejection: a modal dialog that picks a severity, then tests every photo of the
// current stack on a worker and moves the badly exposed ones to the reject stack, or into a new
// "Bad Exposed" album.
//
// States: idle (dialog hidden or shown) -> running (`request_` set, the stack busy with its bar
// following the request, the processing message ready to abort it, the views without a current
// stack) -> idle through completion or cancellation. Only one rejection runs at a time.
//
// The stack may leave the catalog while the work runs (a card ejected, an undone "Add Stack"):
// completion and cancellation look it up first and never reach a removed stack; its bar and
// handlers went with it.
#pragma once

#include "pix/exposure.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/layer.h"
#include "ui/message_box.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"

#include <string>

namespace kiv {

class catalog;
class stack_desc;

inline constexpr const char* bad_exposed_album_name = "Bad Exposed";

// What the command shows.
enum class bad_exposure_shown { nothing, dialog, processing_message };

class bad_exposure_view : public layer {
public:
    using layer::create;
    bad_exposure_view();
    ~bad_exposure_view() override;

    // Builds the dialog hidden at (100, 100), 561 x 260, in the parent.
    static void show(bad_exposure_view& dialog, layer* parent, const std::string& skin);
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin);
    void teardown() override;

    // The command: the processing message while a rejection runs, else the dialog when the
    // current stack has photos, else nothing (the application tells why).
    bad_exposure_shown run_command();
    bool running() const { return request_ != nullptr; }
    // The sensitivity of the checked severity.
    int sensitivity() const;

    // Handlers.
    void on_ok();
    void on_cancel();
    void on_request_completed();
    void on_request_cancelled();

    kiv::catalog* catalog = nullptr;
    layer picture;
    textbox title, description, severity_label;
    checkbox low, medium, high;
    radio_group severity;
    checkbox new_stack_option, alert_option;
    button ok, cancel;
    message_view completion_message;
    message_view processing_message;
    stack_desc* target_stack = nullptr;
    std::string skin_folder;

private:
    void unhook();
    reject_bad_exposure_request* request_ = nullptr;
    bool hooked_ = false;
};

// A key for a new album made now: the current second, made unique among the catalog's stacks.
std::string unique_album_key(const kiv::catalog& c, long long seconds);

}  // namespace kiv
