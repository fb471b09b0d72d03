// The "Export photos" dialog: a file format, a JPEG quality, a target size (a preset, or typed in
// pixels, inches or centimetres at a resolution), fit or fill; "Export to..." then asks for a
// folder and exports the selected photos of the current stack on a worker, with the stack showing
// the progress. When the worker has returned, an album of the written files goes at the front of
// the catalog (not made current) and, if asked, a message says how it went.
//
// W and H are the dialog's own record of the size in whole pixels; the width and height boxes show
// them in the display unit, and `set_width_pixels` reads the written text back so both always
// agree. Every setting stays for the next use.
#pragma once

#include <functional>
#include <string>

#include "framework/event.h"
#include "ingest/export_request.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/message_box.h"
#include "ui/scroll_bar.h"
#include "ui/text_box.h"

namespace kiv {

class catalog;
struct stack_desc;

class export_view : public layer {
public:
    enum display_unit { unit_inches = 0, unit_cm = 1, unit_pixels = 2 };
    enum density_unit { per_inch = 0, per_cm = 1 };
    static constexpr float inches_per_cm = 0.393700787f;
    // A size this large in either direction is not exported.
    static constexpr float size_limit = 5000.0f;

    using layer::create;
    export_view();
    ~export_view() override;
    void teardown() override;

    // Hidden at (100, 100), 460 x 380.
    void create_dialog(layer* parent, const std::string& resource_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name,
                bool show, const std::string& resource_folder);

    // The arithmetic, all in single precision.
    float dpi() const;
    int inches_to_pixels(float inches) const;
    float pixels_to_display(float pixels) const;
    int display_to_pixels(float value) const;
    void set_width_pixels(float pixels);
    void set_height_pixels(float pixels);
    std::string resulting_size() const;
    // 1 (the slider's low end) gives 10, 9 gives 82, 11 gives 100.
    static int jpeg_quality_for(float slider);

    // What the user does (the controls' handlers call these too).
    void choose_format(int item);           // 0 "Jpeg 8bits", 1 "TIFF 8bits"
    void set_quality(float slider);         // 1 to 11, steps of 0.5
    void choose_preset(int item);           // the pop-up's item, separators included
    void choose_fit(bool fit_into);
    void choose_display_unit(int unit);     // display_unit
    void commit_width(const std::string& text);
    void commit_height(const std::string& text);
    void commit_resolution(const std::string& text);
    void choose_resolution_unit(int unit);  // density_unit

    // Empty when the size can be exported; otherwise what is missing or too large, for the user.
    std::string size_problem() const;
    // "Export to...": checks, asks for the folder, closes, starts. False when nothing started.
    bool on_export();
    void on_cancel();
    void on_visibility();
    // While an export runs the application shows this instead of the dialog.
    void show_processing();
    bool exporting() const { return request_ != nullptr; }

    // Handlers of the controls.
    void on_format_item();
    void on_preset_item();
    void on_fit_item();
    void on_unit_item();
    void on_resolution_unit_item();
    void on_width_ended();
    void on_height_ended();
    void on_resolution_ended();
    void on_export_clicked();
    void on_quality_slider();

    catalog* owner = nullptr;  // set before use
    // Fired on the interface thread after an export ended (album added or not).
    event finished;
    // The last completion text, or the refusal the dialog showed.
    std::string last_message;
    stack_desc* last_album = nullptr;

    // The settings.
    int format = 0;
    float quality = 9.0f;
    int preset = 6;
    bool fit = true;
    bool portrait = true;
    int unit = unit_pixels;
    int resolution_unit = per_inch;
    bool show_alert = true;
    float W = 1280.0f, H = 1024.0f;
    std::string width_text = "1280", height_text = "1024", resolution_text = "180";

    export_request* running_request() const { return request_; }
    // For tests: runs on the worker after each photo (its index).
    std::function<void(int)> after_each_photo;

    textbox title, format_label, quality_label, quality_value, resize_label, width_label,
        height_label, resolution_label, size_text;
    popup_button format_popup, preset_popup, fit_popup, unit_popup, resolution_unit_popup;
    checkbox portrait_box, show_alert_box;
    editbox width_box, height_box, resolution_box;
    scrollbar quality_slider;  // 1 to 11 in steps of 0.5
    button export_button, cancel_button;
    message_view processing;
    focus_group focus;

private:
    void close_dialog();
    void refresh_controls();
    void bind(bool on);
    void on_export_ended();
    std::string shown_number(float value) const;
    float read_resolution() const;

    export_request* request_ = nullptr;
    stack_desc* stack_ = nullptr;  // compared with the catalog's stacks only; never read unchecked
    std::size_t requested_ = 0;
    bool created_ = false;
    bool hooked_ = false;
};

}  // namespace kiv
