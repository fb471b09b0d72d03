/*
 * Holds the interface texts in one table that starts from built-in English and can be overlaid
 * from an XML file. The table is made at the first use of ui_strings; ui_text reads it by id,
 * load_string_overlay writes it by key, and reset_ui_strings puts the built-in texts back. Two
 * more overlays use the same steps for opening a file but write elsewhere, one to the IPTC help
 * texts and one to the menu texts and shortcuts of the command table. All three return a message
 * for the user, which is empty when there is nothing to report.
 */
#include "app/string_table.h"

#include <cstdio>

#include "app/command_shortcuts.h"
#include "app/command_table.h"
#include "app/xml_tree.h"
#include "framework/file_system.h"
#include "meta/names.h"

namespace kiv {

namespace {

// One row of the built-in table. It holds only plain pointers to literals, so the whole array can
// be constexpr; make_table copies the rows into records whose text an overlay can replace.
struct built_in_string {
    // Equal to the row's place in the array. No code here checks this, yet ui_text uses the id
    // directly as an index, so a row out of place would be shown under another id.
    int id;
    // The name of the XML element that carries the replacement text. It is matched as written, so
    // renaming a key makes existing overlay files lose that entry, while changing the English text
    // does not affect them.
    const char* key;
    // The text used until an overlay replaces it. Words in angle brackets, such as sel and cnt in
    // row 34, are marks stored as they stand; nothing in these functions fills them in, so a
    // replacement text has to carry the same marks.
    const char* text;
};

// The position is the id: ui_text(173) reads the row with "Please select a stack before you
// continue!". A row put in the middle would shift all the later ones away from their ids. New rows
// belong before the last two, with those two renumbered, because load_string_overlay protects the
// final two places whatever they hold. The size is fixed by ui_string_count: too many rows do not
// compile, but too few leave null pointers at the end, which make_table would then copy.
constexpr built_in_string built_in[ui_string_count] = {
    {0, "str_yes", "Yes"},
    {1, "str_no", "No"},
    {2, "str_ok", "OK"},
    {3, "str_cancel", "Cancel"},
    {4, "str_severity", "Severity"},
    {5, "str_low", "Low"},
    {6, "str_medium", "Medium"},
    {7, "str_high", "High"},
    {8, "str_browse", "Browse..."},
    {9, "str_choose_folder", "Choose a Folder..."},
    {10, "str_choose_file", "Choose a File..."},
    {11, "str_choose_kind_file", "Choose a <kind> File..."},
    {12, "str_load", "Load..."},
    {13, "str_loading", "Loading..."},
    {14, "str_save_dots", "Save..."},
    {15, "str_close", "Close"},
    {16, "str_close_x", "Close (X)"},
    {17, "str_save", "Save"},
    {18, "str_dont_save", "Don't Save"},
    {19, "str_skip", "Skip"},
    {20, "str_apply_to_all", "Apply to all?"},
    {21, "str_clear", "Clear"},
    {22, "str_check_all", "Check All"},
    {23, "str_uncheck_all", "Uncheck All"},
    {24, "str_untitled_stack", "untitled stack"},
    {25, "str_reject", "Reject"},
    {26, "str_search", "Search"},
    {27, "str_replace", "Replace"},
    {28, "str_find", "Find"},
    {29, "str_batch_file_renaming", "Batch File Renaming"},
    {30, "str_rename_by_find_replace", "Rename by Find Replace"},
    {31, "str_rename_by_rules", "Rename in same folder by Rules"},
    {32, "str_ignore_case", "Ignore case"},
    {33, "str_items", "items"},
    {34, "str_of_selected", "<sel> of <cnt> selected"},
    {35, "str_or", "Or"},
    {36, "str_and", "And"},
    {37, "str_counter", "Counter"},
    {38, "str_original_name", "Original Name"},
    {39, "str_rating", "Rating"},
    {40, "str_label", "Label"},
    {41, "str_keywords", "Keywords"},
    {42, "str_gps_coordinates", "GPS Coordinates"},
    {43, "str_camera", "Camera"},
    {44, "str_camera_model", "Camera Model"},
    {45, "str_iso_speed", "ISO Speed"},
    {46, "str_focal", "Focal"},
    {47, "str_aperture", "Aperture"},
    {48, "str_shutter_speed", "Shutter Speed"},
    {49, "str_created_date", "Created Date"},
    {50, "str_modified_date", "Modified Date"},
    {51, "str_current_date", "Current Date"},
    {52, "str_creation_date", "Cre-Date"},
    {53, "str_creation_time", "Cre-Time"},
    {54, "str_creation_year", "Cre-Year"},
    {55, "str_creation_month", "Cre-Month"},
    {56, "str_creation_day", "Cre-Day"},
    {57, "str_modification_date", "Mod-Date"},
    {58, "str_modification_time", "Mod-Time"},
    {59, "str_modification_year", "Mod-Year"},
    {60, "str_modification_month", "Mod-Month"},
    {61, "str_modification_day", "Mod-Day"},
    {62, "str_cur_date", "Cur-Date"},
    {63, "str_current_time", "Cur-Time"},
    {64, "str_current_year", "Cur-Year"},
    {65, "str_current_month", "Cur-Month"},
    {66, "str_current_day", "Cur-Day"},
    {67, "str_year", "Year"},
    {68, "str_month", "Month"},
    {69, "str_day", "Day"},
    {70, "str_hour", "Hour"},
    {71, "str_minute", "Minute"},
    {72, "str_second", "Second"},
    {73, "str_date", "Date"},
    {74, "str_time", "Time"},
    {75, "str_years", "Years"},
    {76, "str_months", "Months"},
    {77, "str_days", "Days"},
    {78, "str_hours", "Hours"},
    {79, "str_minutes", "Minutes"},
    {80, "str_seconds", "Seconds"},
    {81, "str_degrees", "Degrees"},
    {82, "str_km", "Km"},
    {83, "str_distance", "Distance"},
    {84, "str_latitude", "Latitude"},
    {85, "str_longitude", "Longitude"},
    {86, "str_hemisphere", "Hemisphere"},
    {87, "str_north", "North"},
    {88, "str_south", "South"},
    {89, "str_east", "East"},
    {90, "str_west", "West"},
    {91, "str_decimal_minutes", "Decimal Minutes"},
    {92, "str_decimal_degrees", "Decimal Degrees"},
    {93, "str_dd_mm_ss_s", "DD° MM' SS.S"},
    {94, "str_ddd_mm_mmm", "DD° MM.MMM'"},
    {95, "str_ddd_ddddd", "DDD.DDDDD°"},
    {96, "str_preference", "Preferences"},
    {97, "str_compare_view_animate", "Compare View Animate"},
    {98, "str_flow_view_scroll_animate", "Animate when Scroll - Flow View"},
    {99, "str_flow_view_reject_animate", "Animate when Reject - Flow View"},
    {100, "str_cache_if_opening_time", "Cache if image reading time is greather than"},
    {101, "str_write_meta_to_sidecar_file", "Write metadata to sidecar file instead of inside a RAW file"},
    {102, "str_on_double_click_thumbnail_launch_app", "Launch default application by double-clicking on thumbnail"},
    {103, "str_check_for_update_version", "When application start checking for version updates"},
    {104, "str_read_apply_cms_profile_file", "Apply ICC Color Profile"},
    {105, "str_show_alert_when_finished", "Show alert when finished"},
    {106, "str_add_stack_folder", "New Stack from disk"},
    {107, "str_add_photo_from_this_folder", "Add photos from this folder"},
    {108, "str_add_photos_from_all_subfolders", "Add photos from folder and all sub-folders"},
    {109, "str_reorganize_your_photos", "Reorganize your photos"},
    {110, "str_download_your_photos", "Download your photos"},
    {111, "str_eject_card_when_finished", "Eject Card when finished"},
    {112, "str_untransfered_files", "Untransfered Files"},
    {113, "str_locked_files", "Locked Files"},
    {114, "str_unlocked_files", "Unlocked Files"},
    {115, "str_all_files", "All Files"},
    {116, "str_copy", "Copy"},
    {117, "str_move", "Move"},
    {118, "str_create_subfolder_rename", "Create Subfolder + Rename"},
    {119, "str_make_a_second_copy", "Make a Second Copy"},
    {120, "str_add_iptc_metadata", "Add IPTC Metadata"},
    {121, "str_save_folder", "Save Folder"},
    {122, "str_reject_bad_exposed_photos", "Reject bad exposed photos"},
    {123, "str_move_all_bad_exposed_photos_tp_reject_stack", "Move all bad exposed photo to the Reject Stack"},
    {124, "str_export_photos", "Export photos"},
    {125, "str_delete_photos", "Move to Trash"},
    {126, "str_color_labels", "Color Labels"},
    {127, "str_new_smart_stack", "New Smart Stack"},
    {128, "str_write_search_text_linked_to_smart_stack", "Write the search text to be associated with the smart stack."},
    {129, "str_search_photos", "Search Photos"},
    {130, "str_all_these_words", "All these words"},
    {131, "str_this_exact_wording", "This exact wording"},
    {132, "str_one_or_more_of_these_words", "One or more of these words"},
    {133, "str_but_do_not_show_photos_that_have_these_words", "Exclude these unwanted words"},
    {134, "str_rules_renaming_rules_editor", "Renaming Rules Editor"},
    {135, "str_rules_folder_naming", "Folder Naming"},
    {136, "str_rules_file_renaming", "File Renaming"},
    {137, "str_rules_counter_start", "Counter Start"},
    {138, "str_rules_number_of_digit", "#of Digit"},
    {139, "str_rules_separator", "Separator"},
    {140, "str_rules_custom_name", "Custom Name"},
    {141, "str_rules_example", "Example"},
    {142, "str_rules_insert", "Insert Rules"},
    {143, "str_rules_remove", "Remove this Rules"},
    {144, "str_rules_subfolder", "Sub Folder"},
    {145, "str_rules_separator_minus", "Hyphens"},
    {146, "str_rules_separator_underscores", "Underscores"},
    {147, "str_gps_add_geotag_by_values", "Add Geo-Tag by Values"},
    {148, "str_gps_add_geotag_from_gps_file", "Add Geo-Tag from GPS file"},
    {149, "str_gps_advance", "Advance"},
    {150, "str_gps_save_coordinates", "Save Coordinates in this photo"},
    {151, "str_gps_first_photo_created_time", "First Photo Created Time"},
    {152, "str_gps_last_photo_created_time", "Last Photo Created Time"},
    {153, "str_gps_first_location_created_time", "First Location Time"},
    {154, "str_gps_last_location_created_time", "Last Location Time"},
    {155, "str_gps_first_photo_shifted_time", "First Photo Time Shifted"},
    {156, "str_gps_last_photo_shifted_time", "Last Photo Time Shifted"},
    {157, "str_gps_photo_time_shift", "Photo Time-Shift"},
    {158, "str_gps_auto", "GPS Auto"},
    {159, "str_gps_tolerance_gap_in_sec", "Time Tolerance Gap in Seconds"},
    {160, "str_focus_on_cursor", "Focus on Cursor"},
    {161, "str_focus_on_loupe", "Focus on Loupe"},
    {162, "str_show_circular_design", "Show Circular Design"},
    {163, "str_show_square_design", "Show Square Design"},
    {164, "str_show_focus_point", "Show Focus Point"},
    {165, "str_show_highlight_clipping", "Show Highlight Clipping"},
    {166, "str_show_lowlight_clipping", "Show Lowlight Clipping"},
    {167, "str_show_color_values", "Show Color Values"},
    {168, "str_show_coordinates", "Show Coordinates"},
    {169, "str_move_mouse_on_thumbnail", "To magnify, just move your mouse over a photo"},
    {170, "str_move_mouse_on_thumbnail2", "To magnify, just press shift + move your mouse over a photo"},
    {171, "str_move_loupe_on_thumbnail", "To magnify, just move the loupe over a photo"},
    {172, "str_show_metadata", "To read and display metadata, just unlock the switch"},
    {173, "str_msg_no_stack_selected", "Please select a stack before you continue!"},
    {174, "str_msg_selection_empty", "Please select one or more photos before you continue!"},
    {175, "str_msg_cannot_remove_reject_stack", "You cannot remove the Reject Stack from the catalog!"},
    {176, "str_msg_remove_stack", "This stack contains items. Are you sure you want to remove this stack from the catalog?"},
    {177, "str_msg_inprocessing_stack", "This stack is in processing. You can not select this stack now?"},
    {178, "str_msg_search_not_found", "Your search did not match any photos. Sugestions: Try different keywords. Try more general keywords. Ensure words are spelled correctly."},
    {179, "str_msg_an_update_is_available", "An update is available for your computer!"},
    {180, "str_msg_all_files_are_moved_to_the_trash", "All files are moved to the trash."},
    {181, "str_msg_all_selected_files_are_moved_to_the_trash", "All selected files are moved to the trash."},
    {182, "str_msg_some_files_are_not_moved_to_the_trash", "Some files are not moved to the trash."},
    {183, "str_msg_bad_exposed_photo_completed", "Your bad exposed photos are moved to the reject stack."},
    {184, "str_msg_an_image_already_exist", "An image with the name \"<image>\" already exist in \"<folder>\"."},
    {185, "str_msg_export_photo_completed", "Your photos are exported."},
    {186, "str_msg_index_photo_completed", "Your photos are indexed and available when you search."},
    {187, "str_msg_unindex_photo_completed", "Your photos are removed from the index and not longer available when you search."},
    {188, "str_msg_do_you_want_to_save_catalog", "Do you want to save the changes you made in the catalog \"<catalog>\"?"},
    {189, "str_msg_do_you_want_to_abort_process", "Do you want to abort the current process ?"},
    {190, "str_msg_bad_exposed_photo_processing", "Reject bad exposed photos in processing."},
    {191, "str_msg_export_photo_processing", "Export photos in processing."},
    {192, "str_msg_delete_photo_processing", "Move Photos to Trash in processing."},
    {193, "str_msg_index_photo_processing", "Index photos in processing."},
    {194, "str_msg_unindex_photo_processing", "Unindex photos in processing."},
    {195, "str_msg_reorganize_photo_processing", "Reorganize photos in processing."},
    {196, "str_stack_view_reject_tooltips", "Reject: List of Photos"},
    {197, "str_stack_view_unavailable_folder_tooltips", "Folder Unavailable: "},
    {198, "str_stack_view_folder_tooltips", "Folder: "},
    {199, "str_stack_view_folder_subfolder_tooltips", "Folder and Sub Folder: "},
    {200, "str_stack_view_dropbox_folder_tooltips", "Dropbox Folder: "},
    {201, "str_stack_view_cfcard_tooltips", "CF-CARD: "},
    {202, "str_stack_view_virtual_folder_tooltips", "List of Photos"},
    {203, "str_stack_view_search_folder_tooltips", "Find Results: "},
    {204, "str_stack_view_smart_folder_tooltips", "Smart Find Results: "},
    {205, "str_inverse_for_portrait", "Inverse dimension for portrait"},
    {206, "str_fit_into", "Fit into"},
    {207, "str_fill", "Fill into"},
    {208, "str_custom", "Custom"},
    {209, "str_resolution", "Resolution"},
    {210, "str_pix_inch", "pixel/inch"},
    {211, "str_pix_cm", "pixel/cm"},
    {212, "str_inch", "inchs"},
    {213, "str_cm", "cm"},
    {214, "str_pixels", "pixels"},
    {215, "str_resize", "Resize"},
    {216, "str_width", "Width"},
    {217, "str_height", "Height"},
    {218, "str_watermark", "Watermark"},
    {219, "str_opacity", "Opacity"},
    {220, "str_anchor", "Anchor"},
    {221, "str_file_format", "File Format"},
    {222, "str_image_quality", "Quality"},
    {223, "str_export_to", "Export to..."},
    {224, "str_processing", "More options"},
    {225, "str_embed_icc_profile", "Embed ICC profile"},
    {226, "str_raw_instead_jpeg", "Process RAW instead of embeded preview"},
    {227, "str_put_result_in_new_stack", "Puts result in new stack instead of reject stack"},
    {228, "str_success", "success"},
    {229, "str_error", "error"},
    {230, "str_warning", "warning"},
    {231, "str_source_file", "Source file"},
    {232, "str_destination_file", "Destination file"},
    {233, "str_backup_file", "Backup file"},
    {234, "str_sidecar_file", "sidecar file"},
    {235, "str_sidecar_file", "Warning: The file does not exist"},
    {236, "str_app_title", "TAMOR"},
    {237, "str_source_file_not_exist", "source file not exist"},
    {238, "str_source_file_cant_open", "source file cant open"},
    {239, "str_destination_file_not_created", "destination file not created"},
    {240, "str_destination_file_already_exist", "destination file already exist"},
    {241, "str_destination_file_no_name", "destination file no name"},
    {242, "str_backup_file_not_created", "backup file not created"},
    {243, "str_copy_uncompleted", "copy uncompleted"},
    {244, "str_backup_uncompleted", "backup uncompleted"},
    {245, "str_sidecar_file_not_copied", "sidecar file not copied"},
    {246, "str_of_transfered", "Transfered <suc> of <cnt> files."},
    {247, "str_show_log", "Show Log"},
    {248, "str_msg_error_occured_during_transfer", "An error occured during transfer."},
    {249, "str_msg_no_files_to_transfer", "No files to transfer"},
    {250, "str_msg_transfer_completed", "The transfer was completed successfully."},
    {251, "str_msg_transfered_stack_removed", "The transfered stack was removed from the current catalog and a new stack was added with the transfered files."},
    {252, "str_msg_transfer_completed_ejected_card", "The transfer was completed successfully. It's safe now to remove the memory card and insert another one."},
    {253, "str_msg_an_error_occured", "An error occured"},
    {254, "str_msg_no_output_path_set", "Before you continue, please set the destination path."},
    {255, "str_msg_no_backup_path_set", "Before you continue, please set the second copy path."},
    {256, "str_msg_no_file_renaming_set", "Before you continue, please set the file renaming rules."},
    {257, "str_msg_no_folder_naming_set", "Before you continue, please set the folder naming rules."},
    {258, "str_msg_mem_card_ejected", "A memory card was ejected, but a stack was linked on it. The linked stack was removed from the catalog."},
    {259, "str_msg_please_enter_date_in_form", "Please enter the date in the form \"DD/MM/YYYY hh:mm\""},
    {260, "str_msg_scene_values_are_defined", "Scene values are defined at http://cv.iptc.org/newscodes/scene/"},
    {261, "str_no_metadata", "No metadata"},
    {262, "str_no_histogram", "No histogram"},
    {263, "str_no_thumbnails", "No thumbnails"},
    {264, "str_help_compare_view", "Compare View - Simply compare 2 or more photographs. To get started, just select the photos from the filmstrip. Click once to zoom in or out."},
    {265, "str_help_flow_view", "Flow View - Go back and forth as much as you want to review any stack of photos. To get started, just select one photo from the filmstrip. Press left arrow key to go on next photo, Press X key to reject."},
    {266, "str_help_grid_view", "Grid View - Double-Click on thumbnail to get a fast preview. To get started, just select a stack from the stack view."},
    {267, "str_help_stack_view", "Stack View - To get started, just drop files, folders or use Add Folder on the File Menu."},
    {268, "str_help_filmstrip_view", "Filmstrip View - To get started, just select a stack from the stack view."},
    {269, "str_metadata_view", "Metadata View - To get started, just select a photo and activate the switch button."},
    {270, "str_update_title", "New version of TAMOR available"},
    {271, "str_update_msg", "New version of TAMOR software is available for your computer. If you're not ready to install now, you will be asked again later. Would you like to download the new version (requires relaunching TAMOR) ?"},
    {272, "str_software_updated_msg", "TAMOR software is update"},
    {273, "str_download", "Download..."},
    {274, "str_what_mew", "What's New..."},
    {275, "str_later", "Later"},
    {276, "str_about", "TAMOR Version "},
    {277, "str_copyright", "Copyright © 2026 TAMOR. All rights reserved."},
};

// Builds a fresh copy from the constant rows and returns it by value. The first use of the table
// and the reset both go through here, so they start from the same state.
string_records make_table() {
    string_records t;
    // Walks by position and copies the id along with the texts; the id does not decide where a row
    // lands.
    for (std::size_t i = 0; i < ui_string_count; ++i)
        t[i] = {built_in[i].id, built_in[i].key, built_in[i].text};
    return t;
}

// The shared steps of the three overlays: the root of a readable file, or null. A file that is
// there but cannot be read is the only failure worth a line; a damaged one gives what it has.
const kivapp::xml_node* overlay_root(const std::string& path, kivapp::xml_document& document, std::string& problem) {
    // An overlay is optional: without a path or a file the result is null and problem stays empty,
    // so the caller reports nothing and the texts remain as they are.
    if (path.empty() || !file_exists(path)) return nullptr;
    // The outcome is read from document.status. Three cases are told apart below: the file could
    // not be opened, it is damaged, or it was read in full.
    kivapp::load_xml_file(path, document);
    // Reached only for a path that passed the existence test above, so it means a file that is
    // present but could not be opened. The console gets a short line, and the caller gets the
    // fuller message with the reason.
    if (document.status == kivapp::xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        // Flushed at once, so the warning is not left in the buffer when the output goes to a file
        // or a pipe.
        std::fflush(stdout);
        problem = "The file \"" + path + "\" could not be read (" + document.error + "): the built-in texts are used.";
        return nullptr;
    }
    // Unlike the case above this one does not return: the caller gets both the message and the
    // root, and applies the entries that were read. If there is no root at all, the callers still
    // return problem, so the message is not lost.
    if (document.status == kivapp::xml_document::damaged)
        problem = "The file \"" + path + "\" is damaged (" + document.error +
                  "): only the texts before the damage are used.";
    // The node is reached through the document, which the caller declared as a local of its own.
    // It has to outlive the walk over the nodes, which is why it is passed in and not made here.
    return document.root();
}

}  // namespace

// Hands out the live table itself and not a copy, so the overlays can write through the reference
// and the next ui_text call sees the change. The writes take no lock, so an overlay or a reset
// must not run while another thread reads texts.
string_records& ui_strings() {
    // Made at the first call and not at program start, so code that runs during the start of other
    // source files can already ask for a text. The language makes this first construction happen
    // once, even with several threads.
    static string_records table = make_table();
    return table;
}

// Returns a reference into the live table. A caller that keeps it instead of copying the string
// may find other words in it after an overlay or a reset.
const std::string& ui_text(int id) {
    // Static because the function returns a reference: a local string would be gone by the time
    // the caller read it.
    static const std::string none;
    // The negative case is tested while the id is still signed. After the cast below, -1 would
    // become a huge index. The highest valid id is ui_string_count - 1, and anything outside the
    // range gives the empty string instead of an error.
    if (id < 0 || id >= static_cast<int>(ui_string_count)) return none;
    return ui_strings()[static_cast<std::size_t>(id)].text;
}

// Replaces all rows, so the effect of earlier overlays is dropped with them. Only this table is
// reset; the IPTC help texts and the command table keep their overlays. To change from one
// language to another, a reset before the new overlay keeps the first language from showing
// through where the second has no entry.
void reset_ui_strings() { ui_strings() = make_table(); }

// Returns the message from overlay_root. A message does not mean that nothing was changed: for a
// damaged file the entries that could be read are applied, and the message is returned as well.
std::string load_string_overlay(const std::string& path) {
    kivapp::xml_document document;
    std::string problem;
    const kivapp::xml_node* root = overlay_root(path, document, problem);
    if (!root) return problem;
    // The version line and the copyright notice are the product's own.
    for (std::size_t i = 0; i + 2 < ui_string_count; ++i) {
        // The loop ends two rows early: with 278 rows the last one overlaid is 275, and rows 276
        // and 277 keep their built-in text. The bound is written as i + 2 and not as the count
        // minus 2, which would wrap around for an unsigned count below 2.
        string_record& row = ui_strings()[i];
        // The table drives the lookup and not the file: for row 0 the child element str_yes of the
        // root is sought, and its name attribute goes into the text. Elements with a name the
        // table does not know are therefore never looked at. The result of the search is passed on
        // without a test, so read_xml_attribute has to cope with an element that was not found.
        kivapp::read_xml_attribute(root->first_child_element(row.key.c_str()), "name", row.text);
    }
    return problem;
}

// Same path as load_string_overlay, but the target is the IPTC help table. Its rows are only read
// here; the change is made by key through meta::overlay_iptc_help.
std::string load_meta_string_overlay(const std::string& path) {
    kivapp::xml_document document;
    std::string problem;
    const kivapp::xml_node* root = overlay_root(path, document, problem);
    if (!root) return problem;
    for (const meta::iptc_help_record& row : meta::iptc_help_table()) {
        const kivapp::xml_node* entry = root->first_child_element(row.key.c_str());
        // Tested here, unlike in the other two overlays, because the texts pass through local
        // strings. Without this line a key that the file does not name would still reach
        // overlay_iptc_help, with two empty strings.
        if (!entry) continue;
        // Declared inside the loop so that each row starts with empty strings. Declared outside,
        // an entry without one of the attributes could carry over the text of the row before it.
        std::string label, help;
        kivapp::read_xml_attribute(entry, "name", label);
        kivapp::read_xml_attribute(entry, "tooltips", help);
        meta::overlay_iptc_help(row.key, label, help);
    }
    return problem;
}

// Overlays both what a command is called in the menus and the shortcut text beside it. Rows are
// matched by command_name, which this function does not change, so a second overlay finds the same
// rows again.
std::string load_command_overlay(const std::string& path) {
    kivapp::xml_document document;
    std::string problem;
    const kivapp::xml_node* root = overlay_root(path, document, problem);
    if (!root) return problem;
    // Starts at 1, so row 0 of the command table is never overlaid.
    for (std::size_t i = 1; i < command_count; ++i) {
        command_record& row = command_table()[i];
        // A row without a command name has no element to look for, so it keeps its text and
        // shortcut.
        if (row.command_name.empty()) continue;
        const kivapp::xml_node* entry = root->first_child_element(row.command_name.c_str());
        kivapp::read_xml_attribute(entry, "name", row.menu_text);
        // Written straight into the row, as the menu text is. The new shortcuts take part in the
        // settling step after the loop.
        kivapp::read_xml_attribute(entry, "shortcut", row.shortcut);
    }
    // Runs once after the loop, when all rows have the shortcut they will keep; inside the loop it
    // would work on a mix of old and new ones. It is not reached when there is no root, and in
    // that case no row has changed either.
    settle_command_shortcuts();
    return problem;
}

}  // namespace kiv
