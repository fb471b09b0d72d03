/*
 * Holds the application's commands twice: as a constant built-in list and as a working table that
 * callers can change. The table is filled from the list on first use and handed out by writable
 * reference, and lookups by number or name read it. Changes to a row live in the table alone, so
 * the built-in shortcut can still be asked for and a reset can restore the rows. A command's
 * number is also its position in both. The menu-bar list gives the order in which shortcuts are
 * settled.
 */
#include "app/command_table.h"

namespace kiv {

namespace {

// Plain pointers to string literals let the whole list be constexpr; make_table copies them into
// records whose texts can be edited. A row added in the middle shifts the later ones, so their
// numbers and those in menu_bar_command_ids must change with it.
struct built_in_command {
    // Must equal the row's position: find_command goes by position while command_id returns this
    // field, so a mismatch would lead from a name to the wrong row.
    int id;
    // This is what command_id searches for, so it must be unique: of two equal names only the
    // lower row would be found.
    const char* command_name;
    const char* menu_text;
    // Letter case counts: "<g>" in row 138 and "<G>" in row 152 are different keys, because
    // menu_shortcut_tokens adds Shift to the capital. Rows 76 and 162 carry the same three tokens
    // in another order, but only 162 is in menu_bar_command_ids, so settling does not compare
    // them.
    const char* shortcut;
};

// Row 16 carries no command: no menu, pop-up or shortcut names it.
constexpr built_in_command built_in[command_count] = {
    {0, "cmd_separator", "separator", ""},
    {1, "cmd_file_menu", "File", ""},
    {2, "cmd_edit_menu", "Edit", ""},
    {3, "cmd_view_menu", "View", ""},
    {4, "cmd_stack_menu", "Stack", ""},
    {5, "cmd_photo_menu", "Photo", ""},
    {6, "cmd_set_rating_menu", "Set Rating", ""},
    {7, "cmd_set_color_label_menu", "Set Color Label", ""},
    {8, "cmd_metadata_menu", "Metadata", ""},
    {9, "cmd_tools_menu", "Tools", ""},
    {10, "cmd_window_menu", "Window", ""},
    {11, "cmd_help_menu", "Help", ""},
    {12, "cmd_exit", "Exit", ""},
    {13, "cmd_preference", "Preference...", ""},
    {14, "cmd_empty_cache", "Empty Cache", ""},
    {15, "cmd_software_update", "Software Update...", ""},
    {16, "", "", ""},
    {17, "cmd_new_catalog", "New Catalog", ""},
    {18, "cmd_open_catalog", "Open Catalog...", ""},
    {19, "cmd_open_recent_catalog", "Open Recent Catalog", ""},
    {20, "cmd_open_recent_catalog_1", "", ""},
    {21, "cmd_open_recent_catalog_2", "", ""},
    {22, "cmd_open_recent_catalog_3", "", ""},
    {23, "cmd_open_recent_catalog_4", "", ""},
    {24, "cmd_open_recent_catalog_5", "", ""},
    {25, "cmd_open_recent_catalog_6", "", ""},
    {26, "cmd_open_recent_catalog_7", "", ""},
    {27, "cmd_open_recent_catalog_8", "", ""},
    {28, "cmd_open_recent_catalog_9", "", ""},
    {29, "cmd_open_recent_catalog_10", "", ""},
    {30, "cmd_save_catalog", "Save Catalog", ""},
    {31, "cmd_saveas_catalog", "Save Catalog As...", ""},
    {32, "cmd_new_stack_from_disk", "Add Folder...", "<ctrl><shift><N>"},
    {33, "cmd_new_stack_from_disk_recursive", "Add Folder and Sub Folders...", ""},
    {34, "cmd_transfer_photos", "Reorganize Photos...", "<cmd><shift><E>"},
    {35, "cmd_ingest_cfcard", "Transfer CARD to computer...", ""},
    {36, "cmd_copy_to", "Copy To...", ""},
    {37, "cmd_move_to", "Move To...", ""},
    {38, "cmd_export", "Export...", ""},
    {39, "cmd_undo", "Undo", "<ctrl><z>"},
    {40, "cmd_redo", "Redo", "<ctrl><y>"},
    {41, "cmd_select_all_photos", "Select Photos", "<cmd><A>"},
    {42, "cmd_deselect_all_photos", "Deselect Photos", "<cmd><shift><A>"},
    {43, "cmd_invert_selection_photos", "Invert Photos Selection", "<cmd><I>"},
    {44, "cmd_select_to_begin", "Select Photos to Begin", "<cmd><shift><home>"},
    {45, "cmd_select_to_end", "Select Photos to End", "<cmd><shift><end>"},
    {46, "cmd_select_by_rating", "Select by Rating", ""},
    {47, "cmd_select_by_no_star_rating", "Unrated", ""},
    {48, "cmd_select_by_any_star_rating", "All Rated", ""},
    {49, "cmd_select_by_one_star_rating", "1 Star", ""},
    {50, "cmd_select_by_two_star_rating", "2 Stars", ""},
    {51, "cmd_select_by_three_star_rating", "3 Stars", ""},
    {52, "cmd_select_by_four_star_rating", "4 Stars", ""},
    {53, "cmd_select_by_five_star_rating", "5 Stars", ""},
    {54, "cmd_select_by_select_by_coloring", "Select by Color Label", ""},
    {55, "cmd_select_by_no_color_label", "No Color Label", ""},
    {56, "cmd_select_by_any_color_label", "All Color Label", ""},
    {57, "cmd_select_by_red_color_label", "Red Label", ""},
    {58, "cmd_select_by_yellow_color_label", "Yellow Label", ""},
    {59, "cmd_select_by_green_color_label", "Green Label", ""},
    {60, "cmd_select_by_blue_color_label", "Blue Label", ""},
    {61, "cmd_select_by_gray_color_label", "Gray Label", ""},
    {62, "cmd_select_by_purple_color_label", "Purple Label", ""},
    {63, "cmd_select_by_orange_color_label", "Orange Label", ""},
    {64, "cmd_new_stack", "New Stack", "<ctrl><N>"},
    {65, "cmd_new_smart_stack", "New Smart Stack...", ""},
    {66, "cmd_remove_stack", "Remove Stack", "<cmd><R>"},
    {67, "cmd_remove_all_stack", "Remove All Stack", ""},
    {68, "cmd_sync_stack", "Synchronize Stack", ""},
    {69, "cmd_select_top_photo_stack", "Photo on the top of Stack", ""},
    {70, "cmd_previous_select_photo", "Select Previous Photo", "<left>"},
    {71, "cmd_next_select_photo", "Select Next Photo", "<right>"},
    {72, "cmd_previous_select_one_more_photo", "Select One More Photo From the Left", "<shift><left>"},
    {73, "cmd_next_select_one_more_photo", "Select One More Photo From the Right", "<shift><right>"},
    {74, "cmd_arrange", "Arrange", ""},
    {75, "cmd_bring_forward", "Bring Forward", "<alt><shift><cmd><f>"},
    {76, "cmd_bring_to_front", "Bring to Front", "<shift><cmd><f>"},
    {77, "cmd_send_backward", "Send Backward", "<alt><shift><cmd><b>"},
    {78, "cmd_send_to_back", "Send to Back", "<shift><cmd><b>"},
    {79, "cmd_reject_bad_exposed_photos", "Reject Bad Exposed Photos...", ""},
    {80, "cmd_remove_photos_from_stack", "Remove Photos", "<option><delete>"},
    {81, "cmd_delete_photos", "Move to Trash...", "<delete>"},
    {82, "cmd_delete_rejected_photos", "Delete Rejected Photos...", "<cmd><delete>"},
    {83, "cmd_move_photos_to_new_stack", "Split Stack with Selected Photos", ""},
    {84, "cmd_open_in_other_application", "Open in Other Application", "<cmd><option><E>"},
    {85, "cmd_open_in_other_application_1", "", ""},
    {86, "cmd_open_in_other_application_2", "", ""},
    {87, "cmd_open_in_other_application_3", "", ""},
    {88, "cmd_open_in_other_application_4", "", ""},
    {89, "cmd_open_in_other_application_5", "", ""},
    {90, "cmd_open_in_other_application_6", "", ""},
    {91, "cmd_open_in_other_application_7", "", ""},
    {92, "cmd_open_in_other_application_8", "", ""},
    {93, "cmd_open_in_other_application_9", "", ""},
    {94, "cmd_open_in_other_application_10", "", ""},
    {95, "cmd_open_in_other_application_browse", "Browse...", ""},
    {96, "cmd_reveal_in_finder", "Show in Explorer", ""},
    {97, "cmd_rotate_left", "Rotate Left", "<ctrl><[>"},
    {98, "cmd_rotate_right", "Rotate Right", "<ctrl><]>"},
    {99, "cmd_flip_horizontal", "Flip Horizontal", ""},
    {100, "cmd_flip_vertical", "Flip Vertical", ""},
    {101, "cmd_reject_photos_and_goto_next", "Reject Photos", "<X>"},
    {102, "cmd_ignore_color_label", "No Color Label", ""},
    {103, "cmd_no_star_rating", "Unrated", ""},
    {104, "cmd_remove_star_rating", "Remove Star Rating", "<0>"},
    {105, "cmd_one_star_rating", "1 Star", "<1>"},
    {106, "cmd_two_star_rating", "2 Stars", "<2>"},
    {107, "cmd_three_star_rating", "3 Stars", "<3>"},
    {108, "cmd_four_star_rating", "4 Stars", "<4>"},
    {109, "cmd_five_star_rating", "5 Stars", "<5>"},
    {110, "cmd_decrease_rating", "Decrease Rating", "<[>"},
    {111, "cmd_increase_rating", "Increase Rating", "<]>"},
    {112, "cmd_remove_star_rating_goto_next", "Remove Star Rating and go to Next", "<shift><0>"},
    {113, "cmd_one_star_rating_goto_next", "1 Star and go to Next", "<shift><1>"},
    {114, "cmd_two_star_rating_goto_next", "2 Stars and go to Next", "<shift><2>"},
    {115, "cmd_three_star_rating_goto_next", "3 Stars and go to Next", "<shift><3>"},
    {116, "cmd_four_star_rating_goto_next", "4 Stars and go to Next", "<shift><4>"},
    {117, "cmd_five_star_rating_goto_next", "5 Stars and go to Next", "<shift><5>"},
    {118, "cmd_remove_color_label", "Remove Color Label", ""},
    {119, "cmd_red_color_label", "Red Label", "<6>"},
    {120, "cmd_yellow_color_label", "Yellow Label", "<7>"},
    {121, "cmd_green_color_label", "Green Label", "<8>"},
    {122, "cmd_blue_color_label", "Blue Label", "<9>"},
    {123, "cmd_gray_color_label", "Gray Label", ""},
    {124, "cmd_purple_color_label", "Purple Label", ""},
    {125, "cmd_orange_color_label", "Orange Label", ""},
    {126, "cmd_remove_color_label_goto_next", "Remove Color Label and go to Next", ""},
    {127, "cmd_red_color_label_goto_next", "Red Label and go to Next", "<shift><6>"},
    {128, "cmd_yellow_color_label_goto_next", "Yellow Label and go to Next", "<shift><7>"},
    {129, "cmd_green_color_label_goto_next", "Green Label and go to Next", "<shift><8>"},
    {130, "cmd_blue_color_label_goto_next", "Blue Label and go to Next", "<shift><9>"},
    {131, "cmd_gray_color_label_goto_next", "Gray Label and go to Next", ""},
    {132, "cmd_purple_color_label_goto_next", "Purple Label and go to Next", ""},
    {133, "cmd_orange_color_label_goto_next", "Orange Label and go to Next", ""},
    {134, "cmd_add_quick_iptc_to_photos", "Add Quick IPTC to Photos...", "<q>"},
    {135, "cmd_add_iptc_to_photos", "Add Complete IPTC to Photos...", "<i>"},
    {136, "cmd_add_gps_to_photos", "Add Geo-Tag to Photos from GPX Track file...", ""},
    {137, "cmd_add_gps_from_one_photo_to_sel", "Add Geo-Tag to Photos from Geo-Tagged Photo...", ""},
    {138, "cmd_add_gps_coordinate_by_value", "Add Geo-Tag to Photos by Values...", "<g>"},
    {139, "cmd_database", "Database", ""},
    {140, "cmd_sync_metadata_and_database", "Synchronize Database", ""},
    {141, "cmd_open_other_database", "Open Database...", ""},
    {142, "cmd_open_default_database", "Use Default Database", ""},
    {143, "cmd_index_metadata_folder", "Index Photos from Folder...", ""},
    {144, "cmd_unindex_metadata_folder", "Remove Indexed Photos from Folder...", ""},
    {145, "cmd_index_metadata_stack", "Index Photos from Stack", ""},
    {146, "cmd_unindex_metadata_stack", "Remove Indexed Photos from Stack", ""},
    {147, "cmd_look_in_stack", "Look in Selected Stack", ""},
    {148, "cmd_look_in_catalog", "look in Current Catalog", ""},
    {149, "cmd_look_in_all_catalog", "Look in All Catalogs", ""},
    {150, "cmd_delete_database", "Delete the database index", ""},
    {151, "cmd_advanced_search", "Advanced Search...", ""},
    {152, "cmd_grid", "Grid", "<G>"},
    {153, "cmd_compare", "Compare", "<C>"},
    {154, "cmd_microfilm", "Flow", "<F>"},
    {155, "cmd_hide_show_toolbar", "Hide/Show Toolbar", "<T>"},
    {156, "cmd_hide_show_film_strip", "Hide/Show Filmstrip", "<F6>"},
    {157, "cmd_hide_show_stacks", "Hide/Show Stacks Panel", "<F7>"},
    {158, "cmd_hide_show_metadata", "Hide/Show Metadata Panel", "<F8>"},
    {159, "cmd_toggle_side_panels", "Toggle Side Panels", "<ctrl><tab>"},
    {160, "cmd_toggle_all_panels", "Toggle All Panels", "<ctrl><shift><tab>"},
    {161, "cmd_hide_show_highlight_clipping", "Show Highlight Clipping", ""},
    {162, "cmd_enter_slideshow", "Slideshow", "<cmd><shift><f>"},
    {163, "cmd_quick_preview", "Quick Preview", "<cmd><p>"},
    {164, "cmd_sort", "Reorder", ""},
    {165, "cmd_sort_by_rating", "By Rating", ""},
    {166, "cmd_sort_by_label", "By Label", ""},
    {167, "cmd_sort_by_filename", "By File name", ""},
    {168, "cmd_sort_by_created_date", "By Date Created", ""},
    {169, "cmd_enter_fullscreen", "Enter Fullscreen", "<ctrl><f>"},
    {170, "cmd_loupe", "Hide/Show Loupe", "<shift><E>"},
    {171, "cmd_secondary_loupe", "Hide/Show Secondary Loupe", ""},
    {172, "cmd_actual_size", "Actual Size", "<cmd><0>"},
    {173, "cmd_zoom_in", "Zoom In", "<cmd><+>"},
    {174, "cmd_zoom_out", "Zoom Out", "<cmd><->"},
    {175, "cmd_color_label_view", "Color Label Template Editor...", ""},
    {176, "cmd_iptc_editor_view", "IPTC Template Editor...", ""},
    {177, "cmd_renaming_rules_view", "Renaming Rules Template Editor...", ""},
    {178, "cmd_batch_renaming", "Batch Renaming...", ""},
    {179, "cmd_app_help", "TAMOR Help", ""},
    {180, "cmd_app_online", "TAMOR Online...", ""},
    {181, "cmd_app_about", "About TAMOR", ""},
    {182, "cmd_play", "Play", ""},
    {183, "cmd_pause", "Pause", ""},
    {184, "cmd_previous", "Previous", ""},
    {185, "cmd_next", "Next", ""},
};

// Both the first use of the table and a reset go through here, so they start from the same values.
command_records make_table() {
    command_records t;
    // Each row up to command_count is read, so each needs real strings, even if empty: a list
    // shorter than the count would leave null pointers, and a std::string can't be made from
    // those.
    for (std::size_t i = 0; i < command_count; ++i)
        t[i] = {built_in[i].id, built_in[i].command_name, built_in[i].menu_text,
                built_in[i].shortcut};
    return t;
}

}  // namespace

command_records& command_table() {
    // As a local static the table is built when first asked for, even by the initialiser of
    // another static object; a global would depend on the order in which source files are
    // initialised.
    static command_records table = make_table();
    return table;
}

// Gives null for a number out of range, so the -1 of a failed command_id can be passed straight
// in. Row 16 is in range and comes back like any other. The pointer leads to the live row, whose
// texts an overlay or a reset may change.
const command_record* find_command(int id) {
    // Negative numbers must be refused before the cast below, which would turn -1 into a huge
    // index.
    if (id < 0 || id >= static_cast<int>(command_count)) return nullptr;
    return &command_table()[static_cast<std::size_t>(id)];
}

// Scans from row 0 for the exact name, letter case included, and gives -1 when none matches. With
// the built-in names, "cmd_grid" gives 152 and "cmd_Grid" gives -1.
int command_id(const std::string& command_name) {
    // Row 16 has an empty name, so without this test an empty request would return 16 as if it
    // were a command.
    if (command_name.empty()) return -1;
    for (const command_record& r : command_table())
        if (r.command_name == command_name) return r.id;
    return -1;
}

// Assigns into the existing table, so a reference from command_table still refers to it, now with
// the built-in texts. Shortcuts that settling had cleared come back too, and an overlay applied
// afterwards has to be settled again.
void reset_command_table() { command_table() = make_table(); }

// Reads the constant list, not the working table, so an overlay does not change the answer. This
// is how settle_command_shortcuts finds changed rows, and it compares text: row 162 rewritten as
// "<shift><cmd><f>" counts as overlaid although its tokens are the same. An empty result means no
// shortcut or a number out of range.
std::string built_in_shortcut(int id) {
    if (id < 0 || id >= static_cast<int>(command_count)) return {};
    return built_in[id].shortcut;
}

// The order decides who wins when an overlay gives two rows the same free key: if 64 and 152 both
// get it, 152 keeps it, since View is listed before Stack. Each number must occur once, because a
// repeated one, when overlaid, would meet its own first claim and lose its shortcut. Rows 44, 45,
// 75 to 78, 82 and 84 have built-in shortcuts but are not listed, so settling passes them by.
const std::vector<int>& menu_bar_command_ids() {
    // The list is built on the first call and then shared. It holds numbers only, so an overlay or
    // a reset does not make it stale.
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        // Both ends are included: range(165, 168) adds four numbers.
        auto range = [&v](int first, int last) {
            for (int i = first; i <= last; ++i) v.push_back(i);
        };
        // File (Exit left out, see the header)
        v.insert(v.end(), {17, 18, 30, 31, 32, 33, 34, 35, 36, 37, 38});
        // Edit, with Select by Rating and Select by Color Label
        v.insert(v.end(), {39, 40, 41, 42, 43});
        // Starts at 47 because row 46 is the submenu's own title; row 54 is skipped below for the
        // same reason.
        range(47, 53);
        range(55, 63);
        v.insert(v.end(), {13, 14, 15});
        // View, with Reorder
        v.insert(v.end(), {152, 153, 154, 170, 171, 172, 173, 174});
        range(165, 168);
        // These follow the Reorder rows despite their lower numbers, so if an overlay gives 155
        // and 165 the same key, 165 keeps it.
        range(155, 163);
        v.push_back(169);
        // Stack
        v.insert(v.end(), {64, 65, 66, 68, 69, 70, 71, 72, 73});
        // Photo, with Open in Other Application's browse item, Set Rating and Set Color Label
        v.insert(v.end(), {79, 101, 80, 81, 95, 96, 97, 98, 99, 100});
        // Fourteen rows: remove and 1 to 5 stars, decrease and increase, then the six that also go
        // to the next photo. Rows 102 and 103 are not listed.
        range(104, 117);
        range(118, 133);
        // Metadata
        range(134, 138);
        // Tools, with Database
        v.insert(v.end(), {175, 176, 177, 178});
        // Rows 139 to 142 stay out, so the Database part begins with the indexing commands.
        range(143, 150);
        v.push_back(151);
        // Help
        v.insert(v.end(), {179, 180, 181});
        return v;
    }();
    return ids;
}

}  // namespace kiv
