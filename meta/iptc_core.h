// The IPTC Core fields of the metadata panel over a flat tag list. A field may be held twice: as
// an XMP property (group "xmp", name = property path) and as its IIM twin (group "iptc", name =
// the reader's dataset name). Setting a field adds the tags the writer needs; reading it prefers
// one twin and falls back to the other. Creator and Date Created live in IIM first: they are set
// only as their IIM tag and read from IIM before XMP.
//
// Nothing here keeps state; every operation may run on any thread on its own list. Labels and
// help texts come from the IPTC help table at call time.
#pragma once

#include <array>
#include <string>

#include "meta/names.h"
#include "meta/tag.h"

namespace meta {

struct iptc_core_field;

// Adds the tags of one field to a list. Empty when no field has the key.
class iptc_core_setter {
public:
    iptc_core_setter() = default;
    explicit iptc_core_setter(const iptc_core_field* field) : field_(field) {}
    explicit operator bool() const { return field_ != nullptr; }
    void operator()(tag_list& list, const std::string& value) const;

private:
    const iptc_core_field* field_ = nullptr;
};

// Adds the field's tags (each only when absent, mark 1), or the key itself with mark 0 when it
// names no field. Always true.
bool set_field(tag_list& list, const std::string& group, const std::string& name,
               const std::string& value);
iptc_core_setter find_iptc_core_setter(const std::string& group, const std::string& name);

// The raw values of "<path>[1]", "<path>[2]"... in group "xmp", joined with ", ", up to the first
// missing item.
std::string join_repeated_tags(const tag_list& list, const std::string& base_path);

// The section getters. Each output is written only when one of its sources is in the list.
void get_iptc_contact_fields(const tag_list& list, std::string& creator, std::string& job_title,
                             std::string& address, std::string& city, std::string& state,
                             std::string& postal_code, std::string& country, std::string& phone,
                             std::string& email, std::string& website);
void get_iptc_image_fields(const tag_list& list, std::string& date_created,
                           std::string& intellectual_genre, std::string& scene,
                           std::string& location, std::string& city, std::string& state,
                           std::string& country, std::string& iso_country_code);
void get_iptc_content_fields(const tag_list& list, std::string& headline,
                             std::string& description, std::string& keywords,
                             std::string& subject_code, std::string& description_writer);
void get_iptc_status_fields(const tag_list& list, std::string& title, std::string& job_identifier,
                            std::string& instructions, std::string& provider, std::string& source,
                            std::string& copyright_notice, std::string& rights_usage_terms);
inline constexpr std::size_t dicom_field_count = 14;
// In the order of dicom_properties.
void get_dicom_fields(const tag_list& list, std::array<std::string, dicom_field_count>& fields);

// The DICOM properties and their captions, in panel order.
struct dicom_caption {
    const char* property;
    const char* caption;
};
extern const std::array<dicom_caption, dicom_field_count> dicom_properties;

// Help-table rows by IIM dataset name and by XMP property path; null when none.
const iptc_help_record* find_field_help_record(const std::string& iim_name);
const iptc_help_record* find_xmp_help_record(const std::string& xmp_path);

// Label and help text of a field; the name itself when no row (or DICOM caption) knows it.
std::string iptc_label(const std::string& iim_name);
std::string iptc_tooltip(const std::string& iim_name);
std::string xmp_label(const std::string& xmp_path);
std::string xmp_tooltip(const std::string& xmp_path);

}  // namespace meta
