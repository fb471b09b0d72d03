#include "editing/metadata_main_view.h"

#include "editing/skin_colour.h"
#include "meta/names.h"
#include "ui/viewport.h"

namespace kiv {

namespace {

constexpr int gps_height = 180;
constexpr int section_height = 316;

// Titles of the IPTC Core sections: the help table's labels, which the metadata-strings overlay
// may have replaced.
std::string help_label(const char* key, const char* fallback) {
    const meta::iptc_help_record* r = meta::find_iptc_help(key);
    return r ? r->label : fallback;
}

}  // namespace

metadata_main_view::metadata_main_view() = default;

metadata_main_view::~metadata_main_view() { metadata_main_view::teardown(); }

void metadata_main_view::build(layer* parent_layer, int x, int y, int width, int height,
                               const std::string& name_text, bool draw_now, const std::string& skin_folder) {
    hide_horizontal_scrollbar.value = true;
    hide_vertical_scrollbar.value = false;
    scrollbar_thickness.value = 16;
    view::create(parent_layer, x, y, width, height, name_text, false, skin_folder);
    set_autoresize(true, true, true, true, true, true);
    anchor_layout.value = true;
    content.anchor_layout.value = true;
    content.flow_layout.value = true;
    content.flow_one_per_row.value = true;
    content.flow_center_rows = false;
    if (!skin_folder.empty())
        content.set_image_skin(skin_folder + "/background/metadata_view_back.png", false, false);

    if (!tag_store_) tag_store_ = std::make_unique<meta::tag_list>();
    tags = tag_store_.get();

    // The sections and the globe are made when the first photo is shown: a start that shows no
    // metadata never pays for their rows and the globe's picture.
    skin_folder_ = skin_folder;
    for (int i = 0; i < section_index::count; ++i) {
        metadata_view& s = sections[i];
        switch (i) {
        case exif: s.setup_exif(); break;
        case contact: s.setup_contact(); break;
        case image: s.setup_image(); break;
        case content_section: s.setup_content(); break;
        case status: s.setup_status(); break;
        case iptc: s.setup_iptc(); break;
        case gps_tags: s.setup_gps(); break;
        case tiff: s.setup_tiff(); break;
        default: s.setup_dicom(); break;
        }
        s.tags = tags;
    }

    no_metadata.text_colour = skin_colour(skin_folder + "/color/msg_text_color.png", colour{200, 200, 200, 255});
    no_metadata.create(this, (width - 200) / 2, 5, 200, 16, no_metadata_caption, false, 4, 2, 0);
    no_metadata.set_autoresize(true, false, false, true, false, false);

    fit_height_to_content.value = true;
    clear();
    content.flow_children(true, false);
    view::refresh();
    if (!resize_hooked_) {
        resized.add(funct<metadata_main_view>(this, &metadata_main_view::on_resized));
        resize_hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    }
}

void metadata_main_view::teardown() {
    if (resize_hooked_) {
        resized.remove(funct<metadata_main_view>(this, &metadata_main_view::on_resized));
        resize_hooked_ = false;
    }
    no_metadata.teardown();
    if (sections_built_) {
        for (metadata_view& s : sections) s.teardown();
        gps.teardown();
        sections_built_ = false;
    }
    view::teardown();
}

void metadata_main_view::replace_tags(std::unique_ptr<meta::tag_list> list) {
    if (!list) list = std::make_unique<meta::tag_list>();
    tag_store_ = std::move(list);
    tags = tag_store_.get();
    for (metadata_view& s : sections) s.tags = tags;
    gps.tags = tags;
}

metadata_view& metadata_main_view::section(section_index i) {
    build_sections();
    return sections[i];
}

void metadata_main_view::build_sections() {
    if (sections_built_ || !content.parent) return;
    sections_built_ = true;
    const int w = frame.width - 20;
    int top = 2;
    gps.create(&content, 2, top, w, gps_height, "GPS", false, skin_folder_);
    gps.set_autoresize(true, false, true, true, true, false);
    gps.visible.value = false;
    top += gps_height + 1;
    const std::string titles[section_index::count] = {
        "EXIF",
        help_label("str_meta_contact_title", "Contact"),
        help_label("str_meta_image_title", "Image"),
        help_label("str_meta_content_title", "Content"),
        help_label("str_meta_status_title", "Status"),
        "IPTC Core",
        "GPS",
        "TIFF",
        "DICOM",
    };
    for (int i = 0; i < section_index::count; ++i) {
        metadata_view& s = sections[i];
        s.tags = tags;
        s.create(&content, 2, top, w, section_height, titles[i], false, skin_folder_);
        s.set_autoresize(true, false, true, true, true, false);
        s.visible.value = false;
        top += s.frame.height + 1;
    }
}

void metadata_main_view::clear() {
    gps.visible.value = false;
    for (metadata_view& s : sections) s.visible.value = false;
    no_metadata.visible.value = true;
    // The content still holds the rows of the photo shown before: it is laid out and composed
    // again without them, or they would stay on screen under the no-metadata text.
    recompose();
}

void metadata_main_view::recompose() {
    const bool fits = fit_height_to_content.value;
    fit_height_to_content.value = false;
    content.flow_children(false, false);
    view::refresh();
    fit_height_to_content.value = fits;
}

void metadata_main_view::on_resized() {
    // A new size gives the panel and its content new, empty buffers; the sections keep theirs
    // unless their width changed. Nothing else draws them again until the photo changes.
    if (refreshing || !content.parent) return;
    for (layer* k : content.children())
        if (k->visible.value) k->redraw_deep();
    recompose();
}

void metadata_main_view::show_section(metadata_view& s, bool shown) {
    s.visible.value = shown;
    if (!shown) return;
    s.photo = photo;
    s.tags = tags;
    s.update(false);
}

void metadata_main_view::refresh_photo() {
    build_sections();
    refreshing = true;
    // Each section's update re-lays out and presents the whole panel through its power view;
    // while the sections are rebuilt the panel neither recomposes its content nor presents, and
    // does both once at the end.
    viewport* vp = find_viewport();
    const bool suspended = vp ? vp->drawing_suspended.value : false;
    if (vp) vp->drawing_suspended.value = true;
    const bool redraws = auto_redraw.value, content_redraws = content.auto_redraw.value;
    auto_redraw.value = content.auto_redraw.value = false;
    // The view's fit to its content redraws every section deeply, each row's texts laid out
    // again, whenever the content is re-laid out; the rows are drawn when they are made.
    const bool fits = fit_height_to_content.value;
    fit_height_to_content.value = false;

    no_metadata.visible.value = false;
    static const meta::tag_list empty;
    const meta::tag_list& list = tags ? *tags : empty;

    for (section_index i : {exif, contact, image, content_section, status, iptc, tiff})
        show_section(sections[i], has_displayable_tags(list, sections[i].group));

    kiv::longitude lon;
    const bool has_gps = has_displayable_tags(list, "gps") || meta::read_longitude(list, lon);
    gps.visible.value = has_gps;
    show_section(sections[gps_tags], has_gps);
    gps.tags = tags;
    gps.update();

    show_section(sections[dicom], has_any_listed_tag(list, sections[dicom].row_definitions));

    auto_redraw.value = redraws;
    content.auto_redraw.value = content_redraws;
    if (vp) vp->drawing_suspended.value = suspended;
    content.flow_children(false, false);
    view::refresh();
    fit_height_to_content.value = fits;
    redraw();
    present();
    refreshing = false;
}

}  // namespace kiv
