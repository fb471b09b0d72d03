/*
 * Translates between the string keys stored in layout and template XML files and the metadata rows
 * they stand for, through one constant table read in both directions. Layouts, whether built in
 * code or loaded from a file, are lists of such rows, and measure_layout turns a list into a pixel
 * size. Templates work on field states instead: loading fills in text and checks the fields named,
 * saving writes out the checked ones. collect_iptc_tags then turns checked states into tags, and
 * only there does the date change to its ISO form. Apart from the table nothing is kept between
 * calls; the callers own the lists.
 */
#include "editing/iptc_layout.h"

#include "editing/settings_xml.h"
#include "meta/format.h"
#include "meta/iptc_core.h"
#include "meta/names.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace kiv {
namespace iptc_layout {

namespace {

// Ties a key as written in files to the group and tag name of a row; the key and the group-name
// pair are each unique in the table, so lookups work both ways.
struct field_key {
    const char* key;
    const char* group;
    const char* name;
};

// The order matters: build_full_layout picks sections by position, 0-9 contact, 10-17 image, 18-24
// status and 25-29 content. Inserting or moving an entry shifts those ranges, so the loops there
// must change with it. The keys themselves are what saved files hold, so renaming one turns it
// into a plain title when an old layout is read.
constexpr field_key keys[] = {
    {"meta_iptc_contact_creator", "iptc", "Creator"},
    {"meta_iptc_contact_job_title", "xmp", "photoshop:AuthorsPosition"},
    {"meta_iptc_contact_adress", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrExtadr"},
    {"meta_iptc_contact_city", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity"},
    {"meta_iptc_contact_state", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrRegion"},
    {"meta_iptc_contact_postal_code", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrPcode"},
    {"meta_iptc_contact_country", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCtry"},
    {"meta_iptc_contact_phone", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiTelWork"},
    {"meta_iptc_contact_email", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiEmailWork"},
    {"meta_iptc_contact_website", "xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiUrlWork"},
    {"meta_iptc_image_date_created", "iptc", "Date Created"},
    {"meta_iptc_image_intellectual_genre", "xmp", "Iptc4xmpCore:IntellectualGenre"},
    {"meta_iptc_image_iptc_scene", "xmp", "Iptc4xmpCore:Scene"},
    {"meta_iptc_image_location", "xmp", "Iptc4xmpCore:Location"},
    {"meta_iptc_image_city", "xmp", "photoshop:City"},
    {"meta_iptc_image_state", "xmp", "photoshop:State"},
    {"meta_iptc_image_country", "xmp", "photoshop:Country"},
    {"meta_iptc_image_iso_country_code", "xmp", "Iptc4xmpCore:CountryCode"},
    {"meta_iptc_status_title", "xmp", "dc:title"},
    {"meta_iptc_status_job_id", "xmp", "photoshop:TransmissionReference"},
    {"meta_iptc_status_instructions", "xmp", "photoshop:Instructions"},
    {"meta_iptc_status_provider", "xmp", "photoshop:Credit"},
    {"meta_iptc_status_source", "xmp", "photoshop:Source"},
    {"meta_iptc_status_copyright_notice", "xmp", "dc:rights"},
    {"meta_iptc_status_right_usage_terms", "xmp", "xmpRights:UsageTerms"},
    {"meta_iptc_content_headline", "xmp", "photoshop:Headline"},
    {"meta_iptc_content_description", "xmp", "dc:description"},
    {"meta_iptc_content_keywords", "xmp", "dc:subject"},
    {"meta_iptc_content_iptc_subject_code", "xmp", "Iptc4xmpCore:SubjectCode"},
    {"meta_iptc_content_description_writer", "xmp", "photoshop:CaptionWriter"},
};

// The label comes from the help table when it has a record for the key, so a section title can
// differ from the fallback given here.
std::string help_label(const char* key, const char* fallback) {
    const meta::iptc_help_record* r = meta::find_iptc_help(key);
    return r ? r->label : fallback;
}

void add_key(meta::tag_list& rows, const char* key) {
    const meta::tag row = field_of_key(key);
    add_row(rows, row.group, row.name);
}

// Follows symbolic links, and gives false for a path that does not exist, which the caller has to
// test separately.
bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

meta::tag field_of_key(const std::string& key) {
    for (const field_key& k : keys) {
        if (key == k.key) {
            return meta::tag(k.group, k.name, "", "", "");
        }
    }
    // These rows leave here without a name; load_quick_layout_file gives them a number to tell
    // them apart.
    if (key == "separator" || key == "colums") {
        return meta::tag(key, "", "", "", "");
    }
    // An unknown or misspelt key is not an error: in a layout it shows up as a title, and in a
    // template it matches no iptc or xmp field.
    return meta::tag("string", key, "", "", "");
}

std::string key_of_field(const std::string& group, const std::string& name) {
    for (const field_key& k : keys) {
        if (group == k.group && name == k.name) {
            return k.key;
        }
    }
    return {};
}

std::size_t field_key_count() { return std::size(keys); }

bool is_multi_line(const std::string& group, const std::string& name) {
    return group == "xmp" && (name == "dc:description" || name == "dc:subject");
}

void add_row(meta::tag_list& rows, const std::string& group, const std::string& name) {
    if (meta::find_tag(rows, group, name) == nullptr) {
        rows.emplace_back(group, name, "", "", "");
    }
}

void build_full_layout(meta::tag_list& rows) {
    add_row(rows, "string", help_label("str_meta_contact_title", "Contact"));
    for (int i = 0; i < 10; ++i) {
        add_key(rows, keys[i].key);
    }
    // Separators need different names, here 1 and 2, because add_row would drop a second one with
    // the same group and name.
    add_row(rows, "separator", "1");
    add_row(rows, "string", help_label("str_meta_content_title", "Content"));
    // Content stands last in the table but second in the layout, below contact in the left column;
    // image and status fill the right one.
    for (int i = 25; i < 30; ++i) {
        add_key(rows, keys[i].key);
    }
    add_row(rows, "colums", "1");
    add_row(rows, "string", help_label("str_meta_image_title", "Image"));
    for (int i = 10; i < 18; ++i) {
        add_key(rows, keys[i].key);
    }
    add_row(rows, "separator", "2");
    add_row(rows, "string", help_label("str_meta_status_title", "Status"));
    for (int i = 18; i < 25; ++i) {
        add_key(rows, keys[i].key);
    }
}

void build_quick_layout(meta::tag_list& rows) {
    for (const char* key :
         {"meta_iptc_content_headline", "meta_iptc_content_description", "meta_iptc_content_keywords",
          "meta_iptc_content_description_writer", "meta_iptc_image_location",
          "meta_iptc_status_copyright_notice"}) {
        add_key(rows, key);
    }
}

// Walks the rows as they would be placed, restarting at the top on each column break and keeping
// the lowest bottom edge. The quick layout has four plain rows of 16 and two multi-line ones of
// 48, each with a gap of 4: 32 + 4 * 20 + 2 * 52 = 216, so the result is 429 by 311.
std::pair<int, int> measure_layout(const meta::tag_list& rows) {
    if (rows.empty()) {
        return {0, 0};
    }
    int x = 14;
    int y = 32;
    int max_y = 0;
    for (const meta::tag& row : rows) {
        if (row.group == "colums") {
            x += 414;
            y = 32;
            continue;
        }
        int height = 16;
        if (row.group == "string") {
            height = 20;
        } else if (is_multi_line(row.group, row.name)) {
            height = 48;
        }
        y += height + 4;
        max_y = std::max(max_y, y);
    }
    // x is the left edge of the last column, so one column gives 14 + 415 = 429 and two give 428 +
    // 415 = 843.
    return {x + 415, max_y + 95};
}

std::string quick_layout_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is treated as unset, as the XDG base directory rules ask.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/TAMOR/TAMOR_quick_meta.xml";
}

void load_quick_layout_file(const std::string& path, meta::tag_list& rows) {
    if (path.empty() || is_directory(path)) {
        return;
    }
    // A missing file returns silently here, so the warning below is left for a file that exists
    // but cannot be opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return;
    }
    settings_xml_document doc;
    load_settings_xml(path, doc);
    if (doc.status == settings_xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    const settings_xml_node* root = doc.root();
    if (root == nullptr) {
        return;
    }
    // Cleared only once a root element is there; the earlier returns keep the caller's rows.
    rows.clear();
    int columns = 1;
    bool dropped = false;
    for (const auto& child : root->children) {
        if (child->kind != settings_xml_node::element) {
            continue;
        }
        // Tested before the element is read, so a file with exactly 100 rows loads without a
        // warning and one more element triggers it.
        if (rows.size() >= max_rows) {
            dropped = true;
            break;
        }
        const std::string id = attribute_text(child.get(), "id");
        const meta::tag row = field_of_key(id);
        if (row.group == "separator" || row.group == "colums") {
            // Counting starts at 1 for the first column, so with a limit of 4 three breaks are
            // accepted and the fourth ends the reading.
            if (row.group == "colums" && ++columns > max_columns) {
                dropped = true;
                break;
            }
            // The current row count serves as the name. The list only grows, so no two breaks or
            // separators get the same number.
            rows.emplace_back(row.group, std::to_string(rows.size()), "", "", "");
        } else {
            add_row(rows, row.group, row.name);
        }
    }
    if (dropped) {
        std::printf("WARNING: '%s' holds more than %zu rows or %d columns; the rest is ignored.\n",
                    path.c_str(), max_rows, max_columns);
        std::fflush(stdout);
    }
}

}  // namespace iptc_layout

bool load_iptc_template(const std::string& path, std::vector<iptc_field_state>& fields) {
    if (path.empty()) {
        return false;
    }
    settings_xml_document doc;
    load_settings_xml(path, doc);
    if (doc.status == settings_xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return false;
    }
    const settings_xml_node* root = doc.root();
    // The root's first node must be an element; a comment first means nothing is read.
    if (root == nullptr || root->first_child() == nullptr ||
        root->first_child()->kind != settings_xml_node::element) {
        return true;
    }
    for (const auto& child : root->children) {
        if (child->kind != settings_xml_node::element) {
            continue;
        }
        const meta::tag row = iptc_layout::field_of_key(attribute_text(child.get(), "id"));
        const std::string text = attribute_text(child.get(), "name");
        // When a template names a field twice, the later text wins.
        for (iptc_field_state& f : fields) {
            if (f.group == row.group && f.name == row.name) {
                f.text = text;
                f.checked = true;
            }
        }
    }
    return true;
}

// The text is stored as the editor holds it, so a date keeps its shown form and comes back
// unchanged on loading.
bool save_iptc_template(const std::string& path, const std::vector<iptc_field_state>& fields,
                        std::string& error) {
    std::vector<settings_xml_element> children;
    for (const iptc_field_state& f : fields) {
        if (f.checked) {
            children.push_back({"meta",
                                {{"id", iptc_layout::key_of_field(f.group, f.name)}, {"name", f.text}},
                                ""});
        }
    }
    return save_settings_xml(path, "iptc4", children, error);
}

std::string shown_date_created(const std::string& typed) {
    return meta::convert_date_text(typed, "%d/%m/%Y", "%d/%m/%Y %H:%M", "%d/%m/%Y %H:%M:%S");
}

// For example, 05/03/2024 14:30 becomes 2024-03-05T14:30; the time is carried over only as far as
// it was given.
std::string iso_date_created(const std::string& shown) {
    return meta::convert_date_text(shown, "%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S");
}

void collect_iptc_tags(const std::vector<iptc_field_state>& fields, meta::tag_list& out) {
    for (const iptc_field_state& f : fields) {
        if (!f.checked) {
            continue;
        }
        const std::string text = f.name == "Date Created" ? iso_date_created(f.text) : f.text;
        // A checked field with empty text is passed on too, while an unchecked one never reaches
        // the list.
        meta::set_field(out, f.group, f.name, text);
    }
}

}  // namespace kiv
