/*
 * Maps the IPTC Core fields of the editor to tags in a tag list, for writing, reading and
 * labelling. One table drives this: each row ties a help key to the group and name a caller sets,
 * the tags then added and the sources read back. Setting goes from set_field() through the row
 * found by its key to the row's `adds`; the getters go by help key through read_field() to the
 * row's `reads`. The label and tooltip functions look up help records and fall back to the raw
 * name. DICOM properties have a separate list of captions and are read straight from the "xmp"
 * group.
 */
#include "meta/iptc_core.h"

#include <cstring>


namespace meta {

namespace {

// `plain` takes one tag's display value; `joined` takes the numbered items of an XMP array, and
// `every_keyword` the IIM keywords, both joining raw values with commas. `none` marks an unused
// slot and must stay the default, since rows leave their second slot out.
enum class source_kind { none, plain, joined, every_keyword };

// Holds bare pointers and owns nothing, so group and name must point to text that lives as long as
// the table, as string literals do.
struct source {
    source_kind kind = source_kind::none;
    const char* group = nullptr;
    const char* name = nullptr;
};

constexpr source plain(const char* group, const char* name) {
    return {source_kind::plain, group, name};
}
// The group is fixed to "xmp" because join_repeated_tags() looks for the items there and nowhere
// else.
constexpr source joined(const char* name) { return {source_kind::joined, "xmp", name}; }
constexpr source iim(const char* name) { return plain("iptc", name); }
constexpr source xmp(const char* name) { return plain("xmp", name); }

}  // namespace

// One row of the field table: the key callers set, the tags the setter adds in order, and the
// sources the getter reads, the first found winning.
struct iptc_core_field {
    // Links the row to its help record and is also what the getters pass to read_field(), so a
    // changed key must be changed in those calls and in find_field_help_record() too.
    const char* help_key;
    // Just group and name count here; the kind is not looked at. Setting matches against this key
    // and not against `adds`: "iptc" "Headline" finds no row, because that row is keyed by
    // "photoshop:Headline".
    source key;
    // Compared within the "xmp" group. It leads to the same `adds`, so setting
    // photoshop:DateCreated adds the IIM tag "Date Created".
    const char* alias;  // a second XMP key for the same field, or null
    // Filled from the front: the setter stops at the first empty slot, so a tag placed after one
    // would not be added.
    source adds[2];
    // The order is the priority. Creator, for example, prefers the IIM tag, while Headline prefers
    // the XMP one.
    source reads[2];
};

namespace {


// IIM datasets are those of IIM 4.2 record 2; XMP paths are those of the IPTC Core 1.0 schema,
// the Dublin Core and Photoshop namespaces.
const iptc_core_field fields[] = {
    // Contact
    {"str_meta_creator", iim("Creator"), nullptr, {iim("Creator")}, {iim("Creator"), joined("dc:creator")}},
    {"str_meta_creator_job_title", xmp("photoshop:AuthorsPosition"), nullptr, {xmp("photoshop:AuthorsPosition")},
     {xmp("photoshop:AuthorsPosition")}},
    {"str_meta_adress", xmp(name_constants::iim_contact_ci_adr_extadr), nullptr,
     {xmp(name_constants::iim_contact_ci_adr_extadr)}, {xmp(name_constants::iim_contact_ci_adr_extadr)}},
    {"str_meta_city", xmp(name_constants::iim_contact_ci_adr_city), nullptr,
     {xmp(name_constants::iim_contact_ci_adr_city)}, {xmp(name_constants::iim_contact_ci_adr_city)}},
    {"str_meta_state_province", xmp(name_constants::iim_contact_ci_adr_region), nullptr,
     {xmp(name_constants::iim_contact_ci_adr_region)}, {xmp(name_constants::iim_contact_ci_adr_region)}},
    {"str_meta_postal_code", xmp(name_constants::iim_contact_ci_adr_pcode), nullptr,
     {xmp(name_constants::iim_contact_ci_adr_pcode)}, {xmp(name_constants::iim_contact_ci_adr_pcode)}},
    {"str_meta_country_territory", xmp(name_constants::iim_contact_ci_adr_ctry), nullptr,
     {xmp(name_constants::iim_contact_ci_adr_ctry)}, {xmp(name_constants::iim_contact_ci_adr_ctry)}},
    {"str_meta_phone", xmp(name_constants::iim_contact_ci_tel_work), nullptr,
     {xmp(name_constants::iim_contact_ci_tel_work)}, {xmp(name_constants::iim_contact_ci_tel_work)}},
    {"str_meta_email", xmp(name_constants::iim_contact_ci_email_work), nullptr,
     {xmp(name_constants::iim_contact_ci_email_work)}, {xmp(name_constants::iim_contact_ci_email_work)}},
    {"str_meta_website", xmp(name_constants::iim_contact_ci_url_work), nullptr,
     {xmp(name_constants::iim_contact_ci_url_work)}, {xmp(name_constants::iim_contact_ci_url_work)}},
    // Image
    {"str_meta_date_created", iim("Date Created"), "photoshop:DateCreated", {iim("Date Created")},
     {iim("Date Created"), xmp("photoshop:DateCreated")}},
    {"str_meta_intellectual_genre", xmp("Iptc4xmpCore:IntellectualGenre"), nullptr,
     {xmp("Iptc4xmpCore:IntellectualGenre")}, {xmp("Iptc4xmpCore:IntellectualGenre")}},
    {"str_meta_iptc_scene", xmp("Iptc4xmpCore:Scene"), nullptr, {xmp("Iptc4xmpCore:Scene")},
     {joined("Iptc4xmpCore:Scene")}},
    {"str_meta_location", xmp("Iptc4xmpCore:Location"), nullptr, {xmp("Iptc4xmpCore:Location")},
     {xmp("Iptc4xmpCore:Location")}},
    {"str_meta_image_city", xmp("photoshop:City"), nullptr, {xmp("photoshop:City")}, {xmp("photoshop:City")}},
    {"str_meta_image_state_province", xmp("photoshop:State"), nullptr, {xmp("photoshop:State")},
     {xmp("photoshop:State")}},
    {"str_meta_image_country", xmp("photoshop:Country"), nullptr, {xmp("photoshop:Country")},
     {xmp("photoshop:Country")}},
    {"str_meta_iso_country_code", xmp("Iptc4xmpCore:CountryCode"), nullptr, {xmp("Iptc4xmpCore:CountryCode")},
     {xmp("Iptc4xmpCore:CountryCode")}},
    // Content
    {"str_meta_headline", xmp("photoshop:Headline"), nullptr, {iim("Headline"), xmp("photoshop:Headline")},
     {xmp("photoshop:Headline"), iim("Headline")}},
    {"str_meta_description", xmp("dc:description"), nullptr, {iim("Description"), xmp("dc:description")},
     {joined("dc:description"), iim("Description")}},
    {"str_meta_keywords", xmp("dc:subject"), nullptr, {iim("Keyword"), xmp("dc:subject")},
     {joined("dc:subject"), {source_kind::every_keyword, "iptc", "Keyword"}}},
    {"str_meta_iptc_subject_code", xmp("Iptc4xmpCore:SubjectCode"), nullptr, {xmp("Iptc4xmpCore:SubjectCode")},
     {joined("Iptc4xmpCore:SubjectCode"), iim("Subject Code")}},
    {"str_meta_description_writer", xmp("photoshop:CaptionWriter"), nullptr,
     {iim("Description Writer"), xmp("photoshop:CaptionWriter")},
     {xmp("photoshop:CaptionWriter"), iim("Description Writer")}},
    // Status
    {"str_meta_title", xmp("dc:title"), nullptr, {xmp("dc:title"), iim("Title")},
     {joined("dc:title"), iim("Title")}},
    {"str_meta_job_identifier", xmp("photoshop:TransmissionReference"), nullptr,
     {iim("Job ID"), xmp("photoshop:TransmissionReference")},
     {xmp("photoshop:TransmissionReference"), iim("Job ID")}},
    {"str_meta_instructions", xmp("photoshop:Instructions"), nullptr,
     {iim("Instructions"), xmp("photoshop:Instructions")}, {xmp("photoshop:Instructions"), iim("Instructions")}},
    {"str_meta_provider", xmp("photoshop:Credit"), nullptr, {iim("Provider"), xmp("photoshop:Credit")},
     {xmp("photoshop:Credit"), iim("Provider")}},
    {"str_meta_source", xmp("photoshop:Source"), nullptr, {iim("Source"), xmp("photoshop:Source")},
     {xmp("photoshop:Source"), iim("Source")}},
    {"str_meta_copyright_notice", xmp("dc:rights"), nullptr, {xmp("dc:rights")},
     {joined("dc:rights"), iim("Copyright Notice")}},
    {"str_meta_rights_usage_terms", xmp("xmpRights:UsageTerms"), nullptr,
     {xmp("xmpRights:UsageTerms"), iim("Right Usage Terms")},
     {joined("xmpRights:UsageTerms"), iim("Right Usage Terms")}},
};

constexpr std::size_t field_count = sizeof fields / sizeof fields[0];
// Makes a row added or dropped by accident fail the build; change the number together with the
// table.
static_assert(field_count == 30);

// Compares the text and not the pointers, and gives null for an unknown key, which read_field()
// takes as nothing to read.
const iptc_core_field* field_by_help_key(const char* help_key) {
    for (const iptc_core_field& f : fields) {
        if (std::strcmp(f.help_key, help_key) == 0) return &f;
    }
    return nullptr;
}

// Joins the keywords in list order. The separator depends on the text so far, so empty keywords at
// the start leave no trace: "", "sea", "sun" gives "sea, sun", whereas "sea", "" gives "sea, ".
std::string every_keyword(const tag_list& list) {
    std::string result;
    for (const tag& t : list) {
        if (t.group != "iptc" || t.name != "Keyword") continue;
        if (!result.empty()) result += ", ";
        result += t.value;
    }
    return result;
}

// Separates a list without keywords from one whose keywords are empty, which every_keyword()
// cannot do, as both give an empty string.
bool has_keyword(const tag_list& list) { return find_tag(list, "iptc", "Keyword") != nullptr; }

// Returns whether the source exists, not whether it has text; `out` is written only when the
// result is true.
bool read_source(const tag_list& list, const source& s, std::string& out) {
    switch (s.kind) {
    case source_kind::plain:
        if (const tag* t = find_tag(list, s.group, s.name)) {
            out = t->display_value();
            return true;
        }
        return false;
    case source_kind::joined:
        // The array's own tag must be present, not just its items. When it is there but has no
        // item "[1]", the result is true with an empty text, the case read_field() handles for
        // keywords.
        if (!find_tag(list, "xmp", s.name)) return false;
        out = join_repeated_tags(list, s.name);
        return true;
    case source_kind::every_keyword:
        if (!has_keyword(list)) return false;
        out = every_keyword(list);
        return true;
    case source_kind::none:
        break;
    }
    return false;
}

// The field's text into `out` when a source has it.
void read_field(const tag_list& list, const char* help_key, std::string& out) {
    // When neither source is found, or the key is unknown, `out` keeps what the caller put in it.
    const iptc_core_field* f = field_by_help_key(help_key);
    if (!f) return;
    std::string text;
    if (read_source(list, f->reads[0], text)) {
        // An empty text from the first source still counts as found and ends the search, except in
        // the keywords row. There an empty dc:subject array stores "" first, and the IIM keywords
        // then replace it if there are some.
        out = text;
        // An empty keyword array gives way to the IIM keywords.
        if (f->reads[1].kind != source_kind::every_keyword || !text.empty()) return;
    }
    if (read_source(list, f->reads[1], text)) out = text;
}

bool key_matches(const iptc_core_field& f, const std::string& group, const std::string& name) {
    // The names must agree exactly, so an array item such as "dc:subject[1]" does not match the
    // row for "dc:subject".
    if (group == f.key.group && name == f.key.name) return true;
    return f.alias && group == "xmp" && name == f.alias;
}

}  // namespace

void iptc_core_setter::operator()(tag_list& list, const std::string& value) const {
    // A setter that was built without a row does nothing.
    if (!field_) return;
    // The same value goes to each tag of the row, which keeps the IIM and XMP forms of a field
    // alike: a headline is added as IIM "Headline" and as "photoshop:Headline".
    for (const source& s : field_->adds) {
        if (s.kind == source_kind::none) break;
        add_tag_if_absent(list, s.group, s.name, value, "", "", 1);
    }
}

// The setter keeps a pointer into the constant table, so it can be stored and used later. Without
// a matching row it is returned empty, which set_field() tests as false.
iptc_core_setter find_iptc_core_setter(const std::string& group, const std::string& name) {
    for (const iptc_core_field& f : fields) {
        if (key_matches(f, group, name)) return iptc_core_setter(&f);
    }
    return iptc_core_setter();
}

// A pair with a row goes through the setter and may add two tags; any other pair is added under
// the group and name given. The result is true in both cases and says nothing about whether a row
// was found.
bool set_field(tag_list& list, const std::string& group, const std::string& name,
               const std::string& value) {
    if (iptc_core_setter setter = find_iptc_core_setter(group, name))
        setter(list, value);
    else
        add_tag_if_absent(list, group, name, value, "", "", 0);
    return true;
}

// Item numbers start at 1 and the first gap ends the search: with "[1]" and "[3]" present, just
// the first is returned. Here the separator depends on the number, so an empty item keeps its
// place: "a", "", "b" gives "a, , b".
std::string join_repeated_tags(const tag_list& list, const std::string& base_path) {
    std::string result;
    for (int n = 1;; ++n) {
        const tag* item = find_tag(list, "xmp", base_path + "[" + std::to_string(n) + "]");
        if (!item) return result;
        if (n > 1) result += ", ";
        result += item->value;
    }
}

// Neither this nor the other getters clear their arguments, because read_field() leaves a string
// alone when its field is missing. Pass empty strings, or defaults that may remain, and not those
// filled from another photo.
void get_iptc_contact_fields(const tag_list& list, std::string& creator, std::string& job_title,
                             std::string& address, std::string& city, std::string& state,
                             std::string& postal_code, std::string& country, std::string& phone,
                             std::string& email, std::string& website) {
    read_field(list, "str_meta_creator", creator);
    read_field(list, "str_meta_creator_job_title", job_title);
    read_field(list, "str_meta_adress", address);
    read_field(list, "str_meta_city", city);
    read_field(list, "str_meta_state_province", state);
    read_field(list, "str_meta_postal_code", postal_code);
    read_field(list, "str_meta_country_territory", country);
    read_field(list, "str_meta_phone", phone);
    read_field(list, "str_meta_email", email);
    read_field(list, "str_meta_website", website);
}

void get_iptc_image_fields(const tag_list& list, std::string& date_created,
                           std::string& intellectual_genre, std::string& scene,
                           std::string& location, std::string& city, std::string& state,
                           std::string& country, std::string& iso_country_code) {
    // The IIM date is tried first, then photoshop:DateCreated.
    read_field(list, "str_meta_date_created", date_created);
    read_field(list, "str_meta_intellectual_genre", intellectual_genre);
    // Several scene codes arrive as one text, joined with commas.
    read_field(list, "str_meta_iptc_scene", scene);
    read_field(list, "str_meta_location", location);
    read_field(list, "str_meta_image_city", city);
    read_field(list, "str_meta_image_state_province", state);
    read_field(list, "str_meta_image_country", country);
    read_field(list, "str_meta_iso_country_code", iso_country_code);
}

void get_iptc_content_fields(const tag_list& list, std::string& headline,
                             std::string& description, std::string& keywords,
                             std::string& subject_code, std::string& description_writer) {
    read_field(list, "str_meta_headline", headline);
    read_field(list, "str_meta_description", description);
    // The one field whose second source can also be used when the first exists but is empty.
    read_field(list, "str_meta_keywords", keywords);
    read_field(list, "str_meta_iptc_subject_code", subject_code);
    read_field(list, "str_meta_description_writer", description_writer);
}

// In this body `source` is the string parameter, which hides the struct of the same name.
void get_iptc_status_fields(const tag_list& list, std::string& title, std::string& job_identifier,
                            std::string& instructions, std::string& provider, std::string& source,
                            std::string& copyright_notice, std::string& rights_usage_terms) {
    read_field(list, "str_meta_title", title);
    read_field(list, "str_meta_job_identifier", job_identifier);
    read_field(list, "str_meta_instructions", instructions);
    read_field(list, "str_meta_provider", provider);
    read_field(list, "str_meta_source", source);
    read_field(list, "str_meta_copyright_notice", copyright_notice);
    read_field(list, "str_meta_rights_usage_terms", rights_usage_terms);
}

// The order is part of the contract: get_dicom_fields() puts the value of entry i at index i of
// its result, so moving an entry moves its value for callers that go by index.
const std::array<dicom_caption, dicom_field_count> dicom_properties = {{
    {"DICOM:PatientName", "Patient Name"},
    {"DICOM:PatientID", "Patient ID"},
    {"DICOM:PatientSex", "Patient Sex"},
    {"DICOM:PatientDOB", "Patient Date of Bird"},
    {"DICOM:StudyID", "Study ID"},
    {"DICOM:StudyPhysician", "Study Physician"},
    {"DICOM:StudyDateTime", "Study Date"},
    {"DICOM:StudyDescription", "Study Description"},
    {"DICOM:SeriesNumber", "Series Number"},
    {"DICOM:SeriesModality", "Series Modality"},
    {"DICOM:SeriesDateTime", "Series Date"},
    {"DICOM:SeriesDescription", "Series Description"},
    {"DICOM:EquipmentInstitution", "Equipment Institution"},
    {"DICOM:EquipmentManufacturer", "Equipment Manufacturer"},
}};

void get_dicom_fields(const tag_list& list, std::array<std::string, dicom_field_count>& out) {
    for (std::size_t i = 0; i < dicom_field_count; ++i) {
        // A property that is not in the list leaves its string as it was, so reused arrays need
        // clearing first.
        if (const tag* t = find_tag(list, "xmp", dicom_properties[i].property))
            out[i] = t->display_value();
    }
}

// Translates an IIM name into a help key. The table of fields cannot stand in for this, since it
// keys most of these fields by their XMP path: "Keyword" belongs to the row with the key
// "dc:subject". A new IIM name needs an entry here to get a label.
const iptc_help_record* find_field_help_record(const std::string& iim_name) {
    static const char* const names[][2] = {
        {"Headline", "str_meta_headline"},
        {"Description", "str_meta_description"},
        {"Keyword", "str_meta_keywords"},
        {"Subject Code", "str_meta_iptc_subject_code"},
        {"Description Writer", "str_meta_description_writer"},
        {"Creator", "str_meta_creator"},
        {"Date Created", "str_meta_date_created"},
        {"Title", "str_meta_title"},
        {"Job ID", "str_meta_job_identifier"},
        {"Instructions", "str_meta_instructions"},
        {"Provider", "str_meta_provider"},
        {"Source", "str_meta_source"},
        {"Copyright Notice", "str_meta_copyright_notice"},
        {"Right Usage Terms", "str_meta_rights_usage_terms"},
    };
    for (const auto& n : names) {
        if (iim_name == n[0]) return find_iptc_help(n[1]);
    }
    return nullptr;
}

const iptc_help_record* find_xmp_help_record(const std::string& xmp_path) {
    // Goes by the row's key alone, so a path that appears just in `adds` or `reads` is not found
    // by this loop.
    for (const iptc_core_field& f : fields) {
        // The alias photoshop:DateCreated has no row of its own; IIM keys are not paths.
        if (std::string(f.key.group) == "xmp" && xmp_path == f.key.name)
            return find_iptc_help(f.help_key);
    }
    // The creator row is keyed by its IIM name and so is passed over above; this gives the XMP
    // path the same help.
    if (xmp_path == "dc:creator") return find_iptc_help("str_meta_creator");
    return nullptr;
}

// A name without a help record is shown as it is, so the result is usable for unknown datasets
// too.
std::string iptc_label(const std::string& iim_name) {
    const iptc_help_record* r = find_field_help_record(iim_name);
    return r ? r->label : iim_name;
}

std::string iptc_tooltip(const std::string& iim_name) {
    const iptc_help_record* r = find_field_help_record(iim_name);
    return r ? r->help : iim_name;
}

std::string xmp_label(const std::string& xmp_path) {
    // The help records come first, then the DICOM captions, then the path itself: "DICOM:StudyID"
    // gives "Study ID".
    if (const iptc_help_record* r = find_xmp_help_record(xmp_path)) return r->label;
    for (const dicom_caption& d : dicom_properties) {
        if (xmp_path == d.property) return d.caption;
    }
    return xmp_path;
}

// Unlike xmp_label(), this does not consult the DICOM captions, so a path without a help record is
// its own tooltip.
std::string xmp_tooltip(const std::string& xmp_path) {
    const iptc_help_record* r = find_xmp_help_record(xmp_path);
    return r ? r->help : xmp_path;
}

}  // namespace meta
