// The metadata panel: the metadata of the one selected photo as a scrolling column of titled,
// collapsible sections, the GPS section with its globe first, then Exif, the four IPTC Core
// sections, IIM, GPS, TIFF and DICOM.
//
// The application reads the photo's tags in the background and, on the interface thread, hands
// the panel the new list (`replace_tags`), the photo and its file, then calls `refresh_photo`;
// with no photo, several, or the panel switched off it calls `clear` and redraws and presents the
// panel. The content layer flows its visible sections one below the other, so a hidden section
// takes no room.
//
// `refresh_photo` is the panel's refresh of a photo; it is not the toolkit's `refresh` (which
// every layer has and which the toolkit calls on its own while laying out), so it has a name of
// its own.
//
// Invariants:
//  - Exactly one tag list is alive, held by the panel; every section and the GPS section point
//    at it.
//  - `refreshing` is true only while `refresh_photo` runs.
#pragma once

#include "views/map_view.h"
#include "editing/metadata_view.h"
#include "framework/open_option.h"
#include "ui/text_box.h"
#include "ui/view.h"

#include <array>
#include <memory>
#include <string>

namespace kiv {

class metadata_main_view : public view {
public:
    using view::create;
    metadata_main_view();
    ~metadata_main_view() override;

    // The panel's create.
    void build(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
               const std::string& skin_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_folder) override {
        build(parent, x, y, width, height, name_text, draw_now, skin_folder);
    }
    void teardown() override;

    // Hides every section and shows the no-metadata text.
    void clear();
    // Shows the photo and the tag list the application has set.
    void refresh_photo();
    // Takes over a newly read list and drops the previous one; a null list counts as empty.
    void replace_tags(std::unique_ptr<meta::tag_list> list);

    // The sections in panel order, 2 to 10 of the panel (the GPS section is `gps`).
    enum section_index { exif, contact, image, content_section, status, iptc, gps_tags, tiff, dicom, count };
    // Makes the sections and the globe first if no photo has been shown yet.
    metadata_view& section(section_index i);

    bool refreshing = false;
    stack_item_desc* photo = nullptr;
    open_option photo_file;
    meta::tag_list* tags = nullptr;
    // Both made when the first photo is shown (or a section is asked for); until then their rows
    // are defined but not built.
    gps_view gps;
    std::array<metadata_view, section_index::count> sections;
    textbox no_metadata;
    // The text shown when the panel is cleared: the string table's "str_no_metadata", which the
    // application sets before `build`.
    std::string no_metadata_caption = "No metadata";

private:
    void build_sections();
    void show_section(metadata_view& s, bool shown);
    // Lays the content out again and composes the panel from its visible sections.
    void recompose();
    void on_resized();
    std::unique_ptr<meta::tag_list> tag_store_;
    bool resize_hooked_ = false;
    bool sections_built_ = false;
    std::string skin_folder_;
};

}  // namespace kiv
