/*
 * Holds the built-in labels and help texts of the metadata panel and serves them by key. The table
 * is built on first use from a list of literal rows and then lives as a single function-local
 * static that every lookup and the overlay share. The overlay writes into that same table without
 * a lock, so it has to finish before other threads read. Lookups hand out pointers into the table,
 * and these show whatever text the overlay has put there.
 */
#include "meta/names.h"

namespace meta {
namespace {

// Kept apart from the rows because two help texts, subject code and scene, insert the same
// address.
constexpr char newscodes_site[] = "https://iptc.org/standards/newscodes/";
constexpr char iso3166_list[] = "https://www.iso.org/iso-3166-country-codes.html";

// Returns the table by value with the row order as record order. Since id is the row index, moving
// a row also moves its id and can displace the section titles at 0, 6, 17 and 26.
iptc_help_records build_table() {
    const std::string n = newscodes_site;
    const std::string iso = iso3166_list;
    // The key and label are plain literals, but help is a std::string because some rows join an
    // address into the text at run time.
    struct row {
        const char* key;
        const char* label;
        std::string help;
    };
    // The bound catches a surplus row at compile time but not a missing one: that would leave null
    // key and label pointers, from which no std::string may be built. Change the rows and
    // iptc_help_count together. Neighbouring literals merge before any + is applied, so a text may
    // be split over lines freely as long as the spaces at the joins are kept.
    const row rows[iptc_help_count] = {
        {"str_meta_content_title", "Content",
         "Use this section to describe the visual content of the image"},
        {"str_meta_headline", "Headline",
         "A headline is a brief publishable synopsis/summary of the contents of the photograph."},
        {"str_meta_description", "Description",
         "The Description field, often referred to as a \u201ccaption\u201d is used to describe the who, "
         "what and why of what is happening in the photograph."},
        {"str_meta_keywords", "Keywords",
         "Enter keywords and terms or phrases used to express the subject of the content seen in "
         "the photograph."},
        {"str_meta_iptc_subject_code", "IPTC Subject Code",
         "This field can be used to specify and categorize the content of a photograph by using "
         "one or more subjects as listed in the IPTC \u201cSubject NewsCode\u201d taxonomy (available "
         "from " + n + ")."},
        {"str_meta_description_writer", "Description Writer",
         "Enter the name of the person involved in writing, editing or correcting the description "
         "of the photograph in this field."},
        {"str_meta_contact_title", "Contact",
         "Use this section to record the photographer\u2019s contact information"},
        {"str_meta_creator", "Creator",
         "This field should contain your name, or the name of the person who created the "
         "photograph."},
        {"str_meta_creator_job_title", "Creator's Job Title",
         "This field should contain the job title of the photographer."},
        {"str_meta_adress", "Address",
         "Enter your company name and all required information to  locate the building or postbox "
         "to which mail should be sent."},
        {"str_meta_city", "City", "Enter the name of the city in which your business is located."},
        {"str_meta_state_province", "State/Province",
         "Enter the name of the State or Province in which your business is located."},
        {"str_meta_postal_code", "Postal Code",
         "Enter the local postal code (such as ZIP code) in which your business is located."},
        {"str_meta_country_territory", "Country/Territory",
         "Enter the name of the country in which your business is located."},
        {"str_meta_phone", "Phone",
         " Enter your business or work telephone number here. Multiple numbers can be given, "
         "separate them with a comma."},
        {"str_meta_email", "E-Mail",
         "Enter your business or work email address. Multiple email addresses can be given, "
         "separate them with a comma."},
        {"str_meta_website", "Website",
         "Enter the URL or web address for your business. Multiple addresses can be given, "
         "separate them with a comma."},
        {"str_meta_image_title", "Image",
         "Use this section for formal descriptive information about the image."},
        {"str_meta_date_created", "Date Created",
         "Use this field to record the date of when the photograph was taken, not the date when "
         "you scanned or edited the image. If you use a digital camera, you can look at the EXIF "
         "data for the date stamp. Available formats DD/MM/YYYY or DD/MM/YYYY HH:MM or DD/MM/YYYY "
         "HH:MM:SS."},
        {"str_meta_intellectual_genre", "Intellectual Genre",
         "Use this field to describe the \u201ctype\u201d of use that a photograph fulfills in terms of "
         "its intellectual or journalistic characteristics."},
        {"str_meta_iptc_scene", "IPTC Scene",
         "This field is used to describe the scene of a photo using one or more terms from the "
         "IPTC \u201cScene- \tNewsCodes\u201d controlled vocabulary (available from " + n + ")."},
        {"str_meta_location", "Location", "Enter the name of a location shown in the photograph."},
        {"str_meta_image_city", "City",
         "Enter the name of the city that is pictured in the photograph."},
        {"str_meta_image_state_province", "State/Province",
         "Enter the name of the subregion of a country\u2013usually referred to as either a State or "
         "Province \u2013 that is pictured in the image."},
        {"str_meta_image_country", "Country/Territory",
         "Enter the full name of the country pictured in the photograph. This field is at the "
         "first level of a top-down geographical hierarchy."},
        {"str_meta_iso_country_code", "ISO Country Code",
         "Enter the ISO Country Code of the country pictured in the photograph. The two-letter "
         "code (3166-2) is freely available from the " + iso},
        {"str_meta_status_title", "Status",
         "Use this section to record workflow and copyright information."},
        {"str_meta_title", "Title",
         "This field can be used as a shorthand reference for the image or \u201cphotograph\u201d \u2014 "
         "primarily for identification."},
        {"str_meta_job_identifier", "Job Identifier",
         "You can enter a number or identifier that was created or issued for the purpose of "
         "improving workflow handling and image tracking."},
        {"str_meta_instructions", "Instructions",
         "The Instructions field is a simple text field that can be used to include any of a "
         "number of instructions from the provider or creator to the receiver of the photograph."},
        {"str_meta_provider", "Provider",
         "Use the Provider field to identify who is providing the photograph. This doesn\u2019t have "
         "to necessarily be the owner/ creator."},
        {"str_meta_source", "Source",
         "The Source field should be used to identify the original owner or copyright holder of "
         "the photograph."},
        {"str_meta_copyright_notice", "Copyright Notice",
         "The Copyright Notice should contain any necessary copyright notice for claiming the "
         "intellectual property, and should identify the current owner(s) of the copyright for "
         "the photograph."},
        {"str_meta_rights_usage_terms", "Rights Usage Terms",
         "The Rights Usage Terms field should include text instructions on how this photograph "
         "can be legally used."},
    };
    iptc_help_records table;
    for (std::size_t i = 0; i < iptc_help_count; ++i)
        table[i] = {static_cast<std::int32_t>(i), rows[i].key, rows[i].label, rows[i].help};
    return table;
}

iptc_help_records& table() {
    // C++ runs this initialiser once, even when several threads make the first call together. That
    // guarantee covers the construction only, not later writes through the returned reference.
    static iptc_help_records t = build_table();
    return t;
}

}  // namespace

// Gives the shared table itself as const, not a copy, so a reference taken before the overlay runs
// shows the changed texts afterwards.
const iptc_help_records& iptc_help_table() { return table(); }

// Scans the 34 records in order and compares the key exactly, including case. Labels would not do
// for this search: "City" labels both record 10 (contact) and record 22 (image). The pointer
// refers to the static table, so the caller must not free it.
const iptc_help_record* find_iptc_help(const std::string& key) {
    for (const auto& r : table())
        if (r.key == key) return &r;
    return nullptr;
}

// Changes label and help independently and leaves id and key alone, so lookups keep working
// afterwards. True means that the key exists, not that a text changed: a known key with two empty
// texts still returns true.
bool overlay_iptc_help(const std::string& key, const std::string& label, const std::string& help) {
    for (auto& r : table()) {
        if (r.key != key) continue;
        // Because empty means "keep", the overlay can replace a text but cannot blank it.
        if (!label.empty()) r.label = label;
        if (!help.empty()) r.help = help;
        return true;
    }
    return false;
}

}  // namespace meta
