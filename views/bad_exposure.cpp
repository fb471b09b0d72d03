/*
 * Runs the rejection of badly exposed photos from the dialog to the result. run_command shows the
 * dialog or, during a run, the abort message; on_ok collects the photos of the current stack into
 * a worker request and ties the progress bars and abort controls to it. `request_` marks the run:
 * unhook undoes those ties and clears it on completion, cancellation, a failed start or teardown.
 * Completion then moves the found photos, provided the catalog still holds `target_stack`.
 */
#include "views/bad_exposure.h"

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "ui/edit_box.h"
#include "ui/progress_bar.h"
#include "ui/viewport.h"

#include <ctime>

namespace kiv {

namespace {

void make_text(textbox& t, layer* parent, const rect& r, const std::string& text) {
    t.elide_mode.value = 1;
    t.alignment.value = 0;
    t.size_type.value = 5;
    t.create(parent, r.x, r.y, r.width, r.height, text, false, 5, 0, 1);
    t.opaque.value = true;
}

void make_box(checkbox& b, layer* parent, const rect& r, const std::string& caption, const std::string& skin,
              bool checked) {
    b.create(parent, r.x, r.y, r.width, r.height, caption, false, skin, checked);
    b.alpha_hit_test.value = false;
}

}  // namespace

// Tries the plain number first, then adds a counter until no stack has the result as its path.
// With "1000" and "1000-1" taken, second 1000 gives "1000-2". The loop must end, since it reads a
// finite list without changing it.
std::string unique_album_key(const kiv::catalog& c, long long seconds) {
    const std::string base = std::to_string(seconds);
    auto taken = [&](const std::string& key) {
        for (const stack_desc* s : c.stacks)
            if (s->path == key) return true;
        return false;
    };
    std::string key = base;
    for (int n = 1; taken(key); ++n) key = base + "-" + std::to_string(n);
    return key;
}

bad_exposure_view::bad_exposure_view() = default;

bad_exposure_view::~bad_exposure_view() {
    teardown();
}

void bad_exposure_view::show(bad_exposure_view& dialog, layer* parent_layer, const std::string& skin) {
    dialog.create(parent_layer, 100, 100, 561, 260, "", false, skin);
}

void bad_exposure_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                               bool draw_now, const std::string& skin) {
    skin_folder = skin;
    opaque.value = false;
    background_color = colour{30, 30, 30, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    // The y passed in is replaced here; the x, width and height of the caller stay.
    frame.y = -10;
    if (!skin_folder.empty()) set_nine_slice_skin(skin_folder + "/window/rubber_round", false, false, false);
    modal.value = true;
    visible.set(false);
    anchor_layout.value = false;
    const int W = frame.width, H = frame.height;

    picture.create_simple(this, 36, 61, 120, 120, "picture", false);
    picture.load_image(skin_folder + "/layer/stack_bad_exposure_120px.png", false);
    const int P = 120;
    make_text(title, this, rect{36, 22, W - 72, 20}, "Reject bad exposed photos");
    make_text(description, this, rect{P + 46, 71, W - P - 82, 20}, "Move all bad exposed photo to the Reject Stack");
    make_text(severity_label, this, rect{P + 46, 110, W - P - 82, 20}, "Severity:");

    const std::string radio_skin = skin_folder + "/checkbox/classic_radiobox";
    // Each control takes its place from the one before: the radio boxes are 80 wide with gaps of
    // 9, so Medium starts 89 pixels right of Low and High 178. Moving the severity label moves the
    // whole group, with new_stack_option under it.
    const int ry = severity_label.frame.y + severity_label.frame.height + 4;
    make_box(low, this, rect{severity_label.frame.x + 10, ry, 80, 16}, "Low", radio_skin, true);
    make_box(medium, this, rect{low.frame.x + low.frame.width + 9, ry, 80, 16}, "Medium", radio_skin, false);
    make_box(high, this, rect{medium.frame.x + medium.frame.width + 9, ry, 80, 16}, "High", radio_skin, false);
    severity.add(&low);
    severity.add(&medium);
    severity.add(&high);
    const std::string check_skin = skin_folder + "/checkbox/classic_checkbox";
    make_box(new_stack_option, this, rect{low.frame.x, high.frame.y + high.frame.height + 19, 320, 16},
             "Puts result in new stack instead of reject stack", check_skin, false);
    make_box(alert_option, this, rect{41, H - 57, 160, 16}, "Show alert when finished", check_skin, true);

    // At a width of 561, OK spans 355 to 435 and Cancel starts at 445, ending 36 pixels short of
    // the right edge.
    ok.create(this, W - 206, H - 65, 80, 32, "OK", false, skin_folder + "/button/rubber_button", 3);
    ok.alpha_hit_test.value = false;
    ok.key_role = 0;
    cancel.create(this, W - 116, H - 65, 80, 32, "Cancel", false, skin_folder + "/button/rubber_button", 3);
    cancel.alpha_hit_test.value = false;
    cancel.key_role = 255;

    // on_ok has hidden the dialog by the time either message shows, so neither can be its child.
    // They go on the root layer of the viewport, or on the parent when there is no viewport.
    layer* root = find_viewport() ? find_viewport()->root_layer() : parent_layer;
    completion_message.icon_file = "/layer/stack_120px.png";
    completion_message.title = completion_message.text = "Your bad exposed photos are moved to the reject stack.";
    completion_message.button1_caption = "OK";
    completion_message.attach(root, skin_folder);
    processing_message.icon_file = "/layer/yield_stack_120px.png";
    processing_message.title = "Reject bad exposed photos in processing.";
    processing_message.text = "Do you want to abort the current process ?";
    processing_message.show_progress = true;
    processing_message.show_button2 = true;
    processing_message.button1_caption = "Yes";
    processing_message.button2_caption = "No";
    processing_message.attach(root, skin_folder);

    // Keeps a repeated create from hooking the buttons twice; teardown clears the flag.
    if (!hooked_) {
        ok.clicked.add(funct<bad_exposure_view>(this, &bad_exposure_view::on_ok));
        cancel.clicked.add(funct<bad_exposure_view>(this, &bad_exposure_view::on_cancel));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void bad_exposure_view::teardown() {
    // A rejection still running keeps its request; it must not call back into a dialog that went.
    if (request_) {
        // These two go before unhook, which clears `request_` and does not remove them itself.
        request_->completed_event.remove(funct<bad_exposure_view>(this, &bad_exposure_view::on_request_completed));
        request_->cancelled_event.remove(funct<bad_exposure_view>(this, &bad_exposure_view::on_request_cancelled));
        unhook();
    }
    if (hooked_) {
        ok.clicked.remove(funct<bad_exposure_view>(this, &bad_exposure_view::on_ok));
        cancel.clicked.remove(funct<bad_exposure_view>(this, &bad_exposure_view::on_cancel));
        hooked_ = false;
    }
    processing_message.teardown();
    completion_message.teardown();
    severity.clear();
    for (layer* l : std::initializer_list<layer*>{&cancel, &ok, &alert_option, &new_stack_option, &high, &medium,
                                                  &low, &severity_label, &description, &title, &picture})
        l->teardown();
    layer::teardown();
}

// Tested from the strongest down; Low is also the answer when no box is checked.
int bad_exposure_view::sensitivity() const {
    if (high.checked.value) return exposure_sensitivity_high;
    if (medium.checked.value) return exposure_sensitivity_medium;
    return exposure_sensitivity_low;
}

bad_exposure_shown bad_exposure_view::run_command() {
    // This test comes first because on_ok leaves the catalog without a current stack: asked
    // second, a running rejection would be reported as nothing.
    if (running()) {
        processing_message.show_centered(false);
        return bad_exposure_shown::processing_message;
    }
    if (!catalog || !catalog->current_stack || catalog->current_stack->photos.empty())
        return bad_exposure_shown::nothing;
    show_centered(false);  // keeps its top 10 pixels above the parent's
    return bad_exposure_shown::dialog;
}

void bad_exposure_view::on_cancel() {
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
}

void bad_exposure_view::on_ok() {
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
    if (!catalog || !catalog->current_stack || running()) return;
    // Remembered before the current stack is set to null below; unhook and completion find the
    // stack through this member.
    target_stack = catalog->current_stack;

    auto* r = new reject_bad_exposure_request;
    r->auto_delete = true;
    r->begin();
    request_ = r;
    r->completed_event.add(funct<bad_exposure_view>(this, &bad_exposure_view::on_request_completed));
    r->cancelled_event.add(funct<bad_exposure_view>(this, &bad_exposure_view::on_request_cancelled));
    // The delegates for cancel and progress are built on the base pointer. unhook builds the same
    // ones from `request_`, so a change to one side has to be made on the other.
    thread_request* base = r;
    processing_message.button1_pressed.add(funct<thread_request>(base, &thread_request::cancel));
    processing_message.progress.cancel_pressed.add(funct<thread_request>(base, &thread_request::cancel));
    processing_message.progress.poll.add(
        funct_p1<progressbar, thread_request>(&processing_message.progress, &progressbar::on_request_progress, base));
    processing_message.progress.start_timing();

    // Severity and photos are filled in before start, when the worker takes over. The severity is
    // copied, so check boxes changed during the run do not affect it.
    r->sensitivity = sensitivity();
    target_stack->collect_all(r->photos);

    catalog->set_current_stack(nullptr);

    progressbar& bar = *target_stack->progress;
    bar.cancel_pressed.add(funct<thread_request>(base, &thread_request::cancel));
    bar.poll.add(funct_p1<progressbar, thread_request>(&bar, &progressbar::on_request_progress, base));
    target_stack->busy.set(true);
    bar.start_timing();

    if (r->start() != 0) {
        // No worker: nothing will ever answer, so the work ends here, untouched.
        unhook();
        // Deleted after unhook, not before: until then the message and the bar hold delegates to
        // r.
        delete r;
    }
}

// Mirror of the hooking in on_ok: an event added there needs its removal here, or a later press
// would call cancel on a request that is gone. A second call finds `request_` null and returns, so
// each way out may call it. It leaves completed_event and cancelled_event alone.
void bad_exposure_view::unhook() {
    if (!request_) return;
    thread_request* base = request_;
    // The stack is reached only while the catalog still holds it: a removed stack was deleted
    // with its bar and the handlers on it.
    if (target_stack && catalog && catalog->contains_stack(target_stack)) {
        progressbar& bar = *target_stack->progress;
        bar.stop_timing();
        bar.cancel_pressed.remove(funct<thread_request>(base, &thread_request::cancel));
        bar.poll.remove(funct_p1<progressbar, thread_request>(&bar, &progressbar::on_request_progress, base));
        target_stack->busy.set(false);
    }
    processing_message.progress.stop_timing();
    processing_message.button1_pressed.remove(funct<thread_request>(base, &thread_request::cancel));
    processing_message.progress.cancel_pressed.remove(funct<thread_request>(base, &thread_request::cancel));
    processing_message.progress.poll.remove(
        funct_p1<progressbar, thread_request>(&processing_message.progress, &progressbar::on_request_progress, base));
    if (processing_message.visible.value) processing_message.visible.set(false);
    // Cleared last: from here running() is false and a new rejection may start.
    request_ = nullptr;
}

void bad_exposure_view::on_request_completed() {
    // Taken into a local because unhook clears the member, and r->found is still read after that.
    reject_bad_exposure_request* r = request_;
    if (!r) return;
    unhook();
    stack_desc* stack = target_stack;
    if (stack && catalog && catalog->contains_stack(stack) && !r->found.empty()) {
        if (new_stack_option.checked.value) {
            // The photos leave the old stack before they join the album, and the album gets its
            // key, kind and photos before add_stack, so the catalog takes in a finished one.
            stack->remove_photos(r->found, true);
            if (stack_desc* album = catalog->new_stack(bad_exposed_album_name)) {
                album->path = unique_album_key(*catalog, static_cast<long long>(std::time(nullptr)));
                album->kind = kind_album;
                album->loaded = true;
                album->add_photos(r->found);
                catalog->add_stack(album);
            }
        } else {
            stack->reject_photos(r->found);
        }
    }
    if (alert_option.checked.value) completion_message.show_centered(false);
}

// An abort moves nothing: `found` is not read, whatever the worker had collected so far.
void bad_exposure_view::on_request_cancelled() {
    unhook();
}

}  // namespace kiv
