// A section of the metadata panel and its rows.
//
// `kiv::metadata_view` is a titled, collapsible panel (a power view without an enable switch,
// fitting its height to its rows) whose content is a column of read-only rows. One class serves
// every section: a set-up step chooses the tag group and the row builder. Three sections list the
// tags of their group, GPS falls back to the XMP position properties when the photo has no
// displayable GPS tag, and five show fixed IPTC Core or DICOM fields from the metadata engine's
// getters, empty values included.
//
// `kiv::metadata_item` is one row: a right-aligned label and a left-aligned value, both elided at
// their start; a value longer than 16 bytes is also the row's tooltip.
//
// Invariants:
//  - Every update deletes every row and rebuilds from the tag list; no row survives an update.
//  - Without a tag list or a photo the section is empty.
#pragma once

#include "framework/delegate.h"
#include "meta/tag.h"
#include "ui/panel.h"
#include "ui/text_box.h"

#include <memory>
#include <string>
#include <vector>

namespace kiv {

class stack_item_desc;

class metadata_item : public layer {
public:
    using layer::create;
    metadata_item();
    ~metadata_item() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& label_text,
                        bool draw_now, const std::string& skin_folder, const std::string& value_text);
    void teardown() override;

    textbox label;
    textbox value;
};

// True when the list holds a tag of this group with a name, a value and a type other than
// "UNDEFINED": what makes a section worth showing.
bool has_displayable_tags(const meta::tag_list& list, const std::string& group);
// True when any (group, name) of `wanted` is in the list, whatever its value.
bool has_any_listed_tag(const meta::tag_list& list, const meta::tag_list& wanted);

class metadata_view : public power_view {
public:
    using power_view::create;
    metadata_view();
    ~metadata_view() override;

    // Set-ups: each clears the tag list, stores the group and connects the row builder. Called
    // once, before create.
    void setup_exif();
    void setup_contact();
    void setup_image();
    void setup_content();
    void setup_status();
    void setup_iptc();
    void setup_gps();
    void setup_tiff();
    void setup_dicom();

    void create(layer* parent, int x, int y, int width, int height, const std::string& title_text, bool draw_now,
                const std::string& skin_folder) override;
    void teardown() override;
    // Rebuilds the rows from the tag list and the photo; presents afterwards when asked.
    void update(bool present_now);
    // The row factory of every builder.
    void add_row(const std::string& value_text, int y, const std::string& label_text);

    // Row builders.
    void build_group_rows();
    void build_gps_rows();
    void build_contact_rows();
    void build_image_rows();
    void build_content_rows();
    void build_status_rows();
    void build_dicom_rows();

    const std::vector<std::unique_ptr<metadata_item>>& rows() const { return rows_; }

    // The tag group shown (the power view's content layer is `power_view::group`).
    std::string group;
    meta::tag_list row_definitions;
    const meta::tag_list* tags = nullptr;
    stack_item_desc* photo = nullptr;
    delegate row_builder;

private:
    void setup(const char* group_name, void (metadata_view::*builder)());
    // Deletes every row; false when there is nothing to build from.
    bool start_rows();
    void add_fixed_rows(const std::vector<std::pair<std::string, std::string>>& labelled_values);

    std::vector<std::unique_ptr<metadata_item>> rows_;
    std::string skin_folder_;
};

}  // namespace kiv
