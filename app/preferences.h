// The preferences file "TAMOR_preferences.xml": the user's settings, the panels' and windows'
// sizes, the two ingest dialogs' last choices, the external editors and the recent catalogs.
//
// The file side only: `preference_values` is the plain record that the shell fills from the
// live interface before saving and applies to the interface after loading.
//
// Reading keeps the file's rules: the root is the first element whatever its name; each group
// and entry is found by name; anything missing or unparsable leaves its setting as it was; the
// `windows` group counts only in a file of version 1000000; a damaged file applies what stands
// before the damage. Values read are then clamped to what the program can use, so a hand-edited
// file cannot break the start.
//
// Numbers are written and read in the C locale whatever the desktop's locale is.
// Writing replaces the file whole through a temporary file (framework/replace_file.h) and
// reports a failure, so a crash or a full disk never leaves it empty or half written.
#pragma once

#include <string>
#include <vector>

#include "ingest/ingest_options.h"

namespace kiv {
class xml_node;
}  // namespace kiv

namespace kivapp {

// Where the program keeps its files: the files a user may edit (preferences, overlays) in the
// configuration folder, its own files (catalogs, index, the update description) in the data
// folder.
struct app_folders {
    std::string config;  // $XDG_CONFIG_HOME/TAMOR
    std::string data;    // $XDG_DATA_HOME/TAMOR
};
// The user's folders; false when the desktop names none.
bool user_app_folders(app_folders& folders);

inline constexpr char preferences_file_name[] = "TAMOR_preferences.xml";
inline constexpr char strings_overlay_file_name[] = "TAMOR_strings.xml";
inline constexpr char meta_strings_overlay_file_name[] = "TAMOR_meta_strings.xml";
inline constexpr char commands_overlay_file_name[] = "TAMOR_commands.xml";
inline constexpr char quick_meta_file_name[] = "TAMOR_quick_meta.xml";
inline constexpr char update_file_name[] = "TAMOR_update.xml";
inline constexpr char default_catalog_file_name[] = "TAMOR_default_catalog.cat";
inline constexpr char search_index_file_name[] = "TAMOR_search.idx";

inline constexpr int preferences_version = 1000000;

// The default catalog's file in the data folder; empty without one.
std::string default_catalog_file(const app_folders& folders);

struct panel_setting {
    int size = 0;  // a top or bottom panel's height, a side panel's width
    bool visible = true;
    bool operator==(const panel_setting&) const = default;
};

using ingest_setting = kiv::ingest_options;

struct loupe_setting {
    bool visible = true;
    bool focus_on_cursor = false;
    bool show_circular_design = false;
    bool show_focus_point = true;
    bool show_highlight = false;
    bool show_lowlight = false;
    bool show_color_values = false;
    bool show_coordinates = false;
    double zoom_factor = 1.0;
    int x = 0, y = 0, width = 0, height = 0;  // no stored frame while width x height is not positive
    bool operator==(const loupe_setting&) const = default;
};

struct preference_values {
    // `windows`
    panel_setting top{58, true};
    panel_setting bottom{200, true};  // the filmstrip
    panel_setting left{200, true};
    panel_setting right{300, true};
    int main_width = 1024, main_height = 718;  // the main window's drawing area
    int grid_thumbnail_size = 160;
    int grid_cache_thumbnail_max = 1024;
    int filmstrip_cache_thumbnail_max = 1024;
    bool compare_show_photo_name = false;
    bool flow_animate_scroll_to = false;
    bool flow_animate_reject = false;
    ingest_setting ingest;
    ingest_setting card{true, true, true, true, false, "", ""};
    loupe_setting loupe;
    loupe_setting secondary_loupe{false};

    // `preferences`
    bool check_for_update = true;
    bool write_meta_to_sidecar = true;
    bool on_double_click_thumbnail_launch_app = false;
    std::string catalog_default_file;
    std::string iptc_default_file;
    std::string color_label_default_file;
    std::string renaming_rules_default_file;
    std::string db_default_file;
    double cache_if_opening_time_greater_than = 1.2;  // seconds
    double image_processor_number = 2;
    bool image_cms_read_transform = false;
    bool auto_index_to_database = true;
    int loupe_megapixel_limit = 22000000;
    int loupe_resolution_limit = 2816;
    // Addresses left to each installation: the update description's server and the product's
    // web site (news and download pages). Empty: no update request is ever made.
    std::string update_server;
    std::string web_site;
    // The web map service's base address; the map view opens it only when it is an http or
    // https address. Empty: a press on the map only switches its zoom.
    std::string web_map_url;
    // The product's help and home pages (Help menu); empty: Help opens the user guide of the
    // resource folder, and the home page item is greyed.
    std::string help_page, home_page;

    std::vector<std::string> editors;          // program paths or desktop-file ids
    std::vector<std::string> recent_catalogs;  // most recent first

    bool operator==(const preference_values&) const = default;
};

// The values in force before any file is read: the record's own, the catalog and search-index
// paths in the data folder, and the desktop's default application for JPEG images as the one
// editor (none when the desktop names none).
preference_values default_preferences(const app_folders& folders);
// The desktop-file id of the default application for JPEG images, or empty.
std::string default_jpeg_editor();

// The ranges values are held to.
inline constexpr int max_screen_extent = 16384;
inline constexpr int min_image_workers = 1, max_image_workers = 16;
inline constexpr int min_thumbnail_size = 97, max_thumbnail_size = 485;
inline constexpr double min_loupe_zoom = 0.125, max_loupe_zoom = 8.0;
inline constexpr double max_cache_seconds = 3600.0;
void clamp_preferences(preference_values& values);

enum class preferences_load {
    loaded,   // the whole file was read
    damaged,  // a syntax error or a cut: what came before it applied
    missing,  // no file (or unreadable): the warning line printed, nothing changed
};

// Fills `values` from the file, then clamps them.
// `why`, when given, receives the reason of a damaged or unreadable file.
preferences_load load_preferences(const std::string& path, preference_values& values, std::string* why = nullptr);
// The same for the file's text: `missing` stands for a text without any root element.
preferences_load read_preferences_text(const std::string& text, preference_values& values);
// The file's text for these values.
std::string preferences_text(const preference_values& values);
// Keeps a file that could not be read whole beside it as "<path>.damaged", or, when that name
// holds an earlier damaged file, as "<path>.2.damaged", "<path>.3.damaged" and so on, so that
// writing the preferences never loses the person's own and no copy is written over; a copy that
// already holds the same bytes is kept as it is. The copy's path, or empty with `error` set when
// none could be made.
std::string keep_damaged_preferences(const std::string& path, std::string& error);
// Writes the file whole or not at all; false with `error` set on failure.
bool save_preferences(const std::string& path, const preference_values& values,
                      std::string& error);

// Attribute readers. Each stores only on success; 0 stored, 1 absent, 2 unparsable. Numbers
// parse as the C library's "%d" and "%lf" do in the C locale: leading blanks, an optional sign,
// the longest number that follows; an int out of range does not parse.
using xml_node = kiv::xml_node;
int read_int_attribute(const xml_node* element, const char* name, int& value);
int read_flag_attribute(const xml_node* element, const char* name, bool& value);
int read_double_attribute(const xml_node* element, const char* name, double& value);
// The same stored as a single-precision real, as the decoder's settings are held.
int read_float_attribute(const xml_node* element, const char* name, float& value);

}  // namespace kivapp
