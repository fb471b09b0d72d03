/*
 * Shows one section of a photo's metadata as rows of label and value. A setup method chooses a tag
 * group and the one builder that `update` fires; the builder clears the old rows, reads `tags` and
 * makes a `metadata_item` for each new row. Sections built from a tag group list just the tags
 * that have something to show, while the fixed sections keep a row for each of their fields, even
 * an empty one. Setup forgets `tags`, so they have to be set after it and before `update`; without
 * both tags and a photo the section comes out empty.
 */
#include "editing/metadata_view.h"

#include "editing/skin_colour.h"
#include "meta/iptc_core.h"

#include <array>
#include <cmath>

namespace kiv {

namespace {

// Height and step are equal, so rows touch without a gap: the third row starts at y 28.
constexpr int row_height = 14;
constexpr int row_step = 14;
// A value longer than this (in bytes) is also shown whole as the row's tooltip.
constexpr std::size_t tooltip_threshold = 16;

// Exif's UNDEFINED type holds raw bytes rather than a readable value, so such tags are left out,
// as are tags with an empty name or value.
bool displayable(const meta::tag& t, const std::string& group) {
    return t.group == group && !t.name.empty() && !t.value.empty() && t.type != "UNDEFINED";
}

// The fixed rows: (tag name, which label table) per section, in getter order.
enum class label_kind { xmp, iim };
struct fixed_row {
    const char* name;
    label_kind kind;
};

std::string fixed_label(const fixed_row& r) {
    return r.kind == label_kind::xmp ? meta::xmp_label(r.name) : meta::iptc_label(r.name);
}

// Position links each entry to the value at the same index in `build_contact_rows`. A row added
// here also needs the array there and the getter call extended.
constexpr std::array<fixed_row, 10> contact_rows{{
    {"dc:creator", label_kind::xmp},
    {"photoshop:AuthorsPosition", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrExtadr", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrRegion", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrPcode", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCtry", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiTelWork", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiEmailWork", label_kind::xmp},
    {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiUrlWork", label_kind::xmp},
}};

constexpr std::array<fixed_row, 8> image_rows{{
    {"Date Created", label_kind::iim},
    {"Iptc4xmpCore:IntellectualGenre", label_kind::xmp},
    {"Iptc4xmpCore:Scene", label_kind::xmp},
    {"Iptc4xmpCore:Location", label_kind::xmp},
    {"photoshop:City", label_kind::xmp},
    {"photoshop:State", label_kind::xmp},
    {"photoshop:Country", label_kind::xmp},
    {"Iptc4xmpCore:CountryCode", label_kind::xmp},
}};

constexpr std::array<fixed_row, 5> content_rows{{
    {"Headline", label_kind::iim},
    {"Description", label_kind::iim},
    {"Keyword", label_kind::iim},
    {"Subject Code", label_kind::iim},
    {"Description Writer", label_kind::iim},
}};

constexpr std::array<fixed_row, 7> status_rows{{
    {"Title", label_kind::iim},
    {"Job ID", label_kind::iim},
    {"Instructions", label_kind::iim},
    {"Provider", label_kind::iim},
    {"Source", label_kind::iim},
    {"Copyright Notice", label_kind::iim},
    {"Right Usage Terms", label_kind::iim},
}};

// The XMP position properties shown when a photo has no displayable GPS tag, with their labels.
constexpr std::array<std::pair<const char*, const char*>, 6> xmp_gps_rows{{
    {"exif:GPSAltitudeRef", "GPSAltitudeRef"},
    {"exif:GPSAltitude", "GPSAltitude"},
    {"exif:GPSLatitudeRef", "GPSLatitudeRef"},
    {"exif:GPSLatitude", "GPSLatitude"},
    {"exif:GPSLongitudeRef", "GPSLongitudeRef"},
    {"exif:GPSLongitude", "GPSLongitude"},
}};

// Both arrays share N, so a table and a value list of different lengths do not compile. A wrong
// order does compile, and would put values under the wrong labels.
template <std::size_t N>
std::vector<std::pair<std::string, std::string>> label_values(const std::array<fixed_row, N>& rows,
                                                              const std::array<std::string, N>& values) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(N);
    for (std::size_t i = 0; i < N; ++i) out.emplace_back(fixed_label(rows[i]), values[i]);
    return out;
}

}  // namespace

// Uses the same test as `build_group_rows`, so true means that builder would make at least one
// row. For "gps" it does not look at the XMP properties that `build_gps_rows` falls back on.
bool has_displayable_tags(const meta::tag_list& list, const std::string& group) {
    for (const meta::tag& t : list)
        if (displayable(t, group)) return true;
    return false;
}

// Asks just for a tag of the same group and name; value and type are not tested, unlike in
// `has_displayable_tags`. An empty `wanted` gives false.
bool has_any_listed_tag(const meta::tag_list& list, const meta::tag_list& wanted) {
    for (const meta::tag& w : wanted)
        if (meta::find_tag(list, w.group, w.name)) return true;
    return false;
}

// ---- Row ---------------------------------------------------------------------------------------

metadata_item::metadata_item() = default;

metadata_item::~metadata_item() { metadata_item::teardown(); }

void metadata_item::create(layer* parent_layer, int x, int y, int width, int height, const std::string& label_text,
                           bool draw_now, const std::string& skin_folder, const std::string& value_text) {
    opaque.value = true;
    interactive.value = true;
    keyboard_events.value = true;
    alpha_hit_test.value = false;
    anchor_layout.value = true;
    background_color = skin_colour(skin_folder + "/metadata/meta_item_back.png", colour{30, 30, 30, 255});
    // Since bytes are counted, a text of nine two-byte UTF-8 letters is 18 long and gets a
    // tooltip, while sixteen ASCII letters do not.
    if (value_text.size() > tooltip_threshold) {
        tooltip_enabled.value = true;
        tooltip_text = value_text;
    }
    layer::create(parent_layer, x, y, width, height, label_text, false, false, false, false, false, false, false,
                  true, false);
    margin_left = 1;
    margin_top = 0;
    margin_right = 1;
    margin_bottom = 1;
    // Each text box would redraw the row as it is made; the row draws once, at the end.
    auto_redraw.value = false;

    const int label_x = 14;
    // For a width of 296 this is 290 * 0.49 = 142.1, cut to 142. The label then covers 14 to 156,
    // and the value starts at 158 with a width of 137, ending at 295, one short of the row's edge.
    const int label_width = int(std::trunc(double(width - 6) * 0.49));
    label.text_colour = skin_colour(skin_folder + "/metadata/label_text_color.png", colour{180, 180, 180, 255});
    label.create(this, label_x, 0, label_width, height, label_text, false, 2, 1, 1);
    label.set_autoresize(false, false, true, true, false, false);
    const int value_x = label_x + label_width + 2;
    value.text_colour = skin_colour(skin_folder + "/metadata/data_text_color.png", colour{220, 220, 220, 255});
    value.create(this, value_x, 0, width - label_x - label_width - 3, height, value_text, false, 2, 0, 1);
    value.set_autoresize(false, false, true, true, false, false);
    // Back on when `create` returns; a caller that wants the row quiet during layout, as `add_row`
    // does, has to switch it off afterwards.
    auto_redraw.value = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The two text boxes are children of the row, so they go before the row's own layer.
void metadata_item::teardown() {
    value.teardown();
    label.teardown();
    layer::teardown();
}

// ---- Section -----------------------------------------------------------------------------------

metadata_view::metadata_view() = default;

metadata_view::~metadata_view() { metadata_view::teardown(); }

// The loop disconnects each known builder without asking which one is connected. A new builder
// must be added to this list, or it would stay connected when the section is set up for something
// else.
void metadata_view::setup(const char* group_name, void (metadata_view::*builder)()) {
    // A second set-up replaces the first builder rather than adding to it.
    for (auto b : {&metadata_view::build_group_rows, &metadata_view::build_gps_rows,
                   &metadata_view::build_contact_rows, &metadata_view::build_image_rows,
                   &metadata_view::build_content_rows, &metadata_view::build_status_rows,
                   &metadata_view::build_dicom_rows})
        row_builder.disconnect(delegate_funct<metadata_view>(this, b));
    // The earlier tags are dropped so that a new builder does not run on them; `photo` is left as
    // it was.
    tags = nullptr;
    group = group_name;
    row_builder.connect(delegate_funct<metadata_view>(this, builder));
}

void metadata_view::setup_exif() { setup("exif", &metadata_view::build_group_rows); }
// The group name has no effect on the rows of this section or the other fixed ones: their builders
// use their own tables, and `group` is read by `build_group_rows`.
void metadata_view::setup_contact() { setup("xmp", &metadata_view::build_contact_rows); }
void metadata_view::setup_image() { setup("xmp", &metadata_view::build_image_rows); }
void metadata_view::setup_content() { setup("xmp", &metadata_view::build_content_rows); }
void metadata_view::setup_status() { setup("xmp", &metadata_view::build_status_rows); }
void metadata_view::setup_iptc() { setup("iptc", &metadata_view::build_group_rows); }
void metadata_view::setup_gps() { setup("gps", &metadata_view::build_gps_rows); }
void metadata_view::setup_tiff() { setup("tiff", &metadata_view::build_group_rows); }

void metadata_view::setup_dicom() {
    setup("xmp", &metadata_view::build_dicom_rows);
    // Adds the DICOM properties with empty values as this section's definitions. Adding only what
    // is absent keeps a repeated set-up from doubling them.
    for (const meta::dicom_caption& d : meta::dicom_properties)
        meta::add_tag_if_absent(row_definitions, "xmp", d.property, "", "", "", 0);
}

void metadata_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& title_text,
                           bool draw_now, const std::string& skin_folder) {
    // Kept before `update` runs below, because `add_row` hands it to each row it makes.
    skin_folder_ = skin_folder;
    has_switch = false;
    has_collapse_box = true;
    fit_to_content.value = true;
    power_view::create(parent_layer, x, y, width, height, title_text, false, skin_folder);
    anchor_layout.value = true;
    set_autoresize(true, false, true, true, true, false);
    power_view::group.flow_layout.value = true;
    // Builds rows at once if tags and photo were set before `create`; otherwise the section starts
    // empty and waits for a later `update`.
    update(true);
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void metadata_view::teardown() {
    // `rows_` owns the rows and the group refers to them as its children. They are detached first,
    // so the group is not left pointing to freed rows.
    power_view::group.remove_all_children();
    rows_.clear();
    power_view::teardown();
}

void metadata_view::update(bool present_now) {
    // The earlier value is put back rather than true, so a caller that has switched presenting off
    // keeps it off.
    const bool ap = auto_present.value;
    auto_present.value = false;
    row_builder.fire();
    auto_present.value = ap;
    power_view::group.refresh();
    if (present_now) present();
    relayout();
    fit_group();
    // Rows drew themselves once when made and were kept from redrawing while the section laid
    // them out (their texts are the costly part); from now on they redraw as any layer does.
    for (const auto& row : rows_) {
        row->auto_redraw.value = true;
        // Layout may have resized a row after it was drawn. Only a row whose buffer no longer
        // matches its frame is drawn again, which spares the others the cost of their texts.
        if (row->frame.width != row->buffer_width || row->frame.height != row->buffer_height) row->refresh();
    }
    // The first refresh of the group came before the layout and before any row was drawn again, so
    // it is repeated to take in both.
    power_view::group.refresh();
}

// Clears the old rows even when it returns false, so a section without tags or photo does not go
// on showing the previous ones.
bool metadata_view::start_rows() {
    power_view::group.remove_all_children();
    rows_.clear();
    return tags && photo;
}

void metadata_view::add_row(const std::string& value_text, int y, const std::string& label_text) {
    auto row = std::make_unique<metadata_item>();
    // The row leaves 2 free at each side: a section 300 wide gives rows of 296.
    row->create(&(power_view::group), 2, y, frame.width - 4, row_height, label_text, false, skin_folder_, value_text);
    row->set_autoresize(true, false, true, true, true, false);
    // `metadata_item::create` has just switched this on. `update` switches it on again after the
    // layout, so rows are meant to be added from a builder that `update` fires.
    row->auto_redraw.value = false;
    rows_.push_back(std::move(row));
}

// Empty values get a row too, so a label keeps its place from photo to photo: the fourth is always
// given y 42.
void metadata_view::add_fixed_rows(const std::vector<std::pair<std::string, std::string>>& labelled_values) {
    int y = 0;
    for (const auto& [label_text, value_text] : labelled_values) {
        add_row(value_text, y, label_text);
        y += row_step;
    }
}

// Rows follow the order of the tag list. y moves on only for a tag that is shown, so skipped tags
// leave no gap.
void metadata_view::build_group_rows() {
    if (!start_rows()) return;
    int y = 0;
    for (const meta::tag& t : *tags) {
        if (!displayable(t, group)) continue;
        add_row(t.display_value(), y, t.display_name());
        y += row_step;
    }
}

void metadata_view::build_gps_rows() {
    build_group_rows();
    // Tags and photo are tested again because `build_group_rows` returns nothing, and an empty
    // `rows_` can also mean that they were missing. One displayable GPS tag is enough to leave the
    // XMP properties out.
    if (!tags || !photo || !rows_.empty()) return;
    int y = 0;
    for (const auto& [property, label_text] : xmp_gps_rows) {
        if (const meta::tag* t = meta::find_tag(*tags, "xmp", property)) add_row(t->value, y, label_text);
        // Moves on for a missing property too: GPSLatitude, the fourth, is given y 42 whether or
        // not the altitude was found.
        y += row_step;
    }
}

void metadata_view::build_contact_rows() {
    if (!start_rows()) return;
    std::array<std::string, 10> v;
    // The getter's arguments are in the order of `contact_rows`: v[3] is labelled as the city and
    // v[4] as the region.
    meta::get_iptc_contact_fields(*tags, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    add_fixed_rows(label_values(contact_rows, v));
}

void metadata_view::build_image_rows() {
    if (!start_rows()) return;
    std::array<std::string, 8> v;
    meta::get_iptc_image_fields(*tags, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    add_fixed_rows(label_values(image_rows, v));
}

void metadata_view::build_content_rows() {
    if (!start_rows()) return;
    // The strings start empty, so a field the getter leaves untouched shows its label with no
    // value.
    std::array<std::string, 5> v;
    meta::get_iptc_content_fields(*tags, v[0], v[1], v[2], v[3], v[4]);
    add_fixed_rows(label_values(content_rows, v));
}

void metadata_view::build_status_rows() {
    if (!start_rows()) return;
    std::array<std::string, 7> v;
    meta::get_iptc_status_fields(*tags, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    add_fixed_rows(label_values(status_rows, v));
}

void metadata_view::build_dicom_rows() {
    if (!start_rows()) return;
    std::array<std::string, meta::dicom_field_count> v;
    meta::get_dicom_fields(*tags, v);
    std::vector<std::pair<std::string, std::string>> rows;
    // Captions and values are joined by index, so `meta::get_dicom_fields` has to fill `v` in the
    // order of `meta::dicom_properties`. The captions come straight from that table, not through
    // `fixed_label`.
    for (std::size_t i = 0; i < v.size(); ++i) rows.emplace_back(meta::dicom_properties[i].caption, v[i]);
    add_fixed_rows(rows);
}

}  // namespace kiv
