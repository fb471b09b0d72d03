// The metadata engine's shared vocabulary: the name constants (group names, value types,
// IIM field names, XMP property paths by namespace, Exif, TIFF and GPS tag names) and the IPTC
// help table that gives every IPTC Core field and section of the metadata panel its key, label
// and help text.
//
// The constants are immutable and may be read from any thread. Two constants may hold the same
// text (exif_make and tiff_make); they stay separate because they name tags of different groups.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace meta {
namespace name_constants {

// Groups (6)
inline constexpr char group_system[] = "system";
// These constants are arrays, so == between two of them compares addresses and not text. Compare
// through std::string, the type that the functions of iptc_core.h take for group and name.
inline constexpr char group_exif[] = "exif";
// Goes with the reader's dataset names, such as "City" in iim_city. The same field may also sit in
// the list under group_xmp with a property path as its name.
inline constexpr char group_iptc[] = "iptc";
// Names in this group are prefixed property paths: "dc:title" for a simple one, a slash before a
// struct member, and "[1]", "[2]" for array items, which is the form join_repeated_tags looks for.
inline constexpr char group_xmp[] = "xmp";
// Goes with the unprefixed names such as tiff_make. The xmp_tiff_ constants have "tiff:" inside
// their text and name XMP properties, so they go with group_xmp.
inline constexpr char group_tiff[] = "tiff";
// Five of the names in the GPS list also exist as exif_gps_ constants with equal text, for example
// "GPSAltitude", so the name alone does not tell which group a tag came from.
inline constexpr char group_gps[] = "gps";

// EXIF value types (6)
inline constexpr char type_undefined[] = "UNDEFINED";
// The spellings are the upper-case names that TIFF and Exif give their field types; they are text
// and not the numeric type codes stored in a file.
inline constexpr char type_ascii[] = "ASCII";
inline constexpr char type_short[] = "SHORT";
// A pair of unsigned 32-bit numbers, numerator and denominator. A reader has to expect a zero
// denominator before dividing.
inline constexpr char type_rational[] = "RATIONAL";
// The signed form of the pair. An exposure bias of -1/3 fits here but not in RATIONAL.
inline constexpr char type_srational[] = "SRATIONAL";
// An unsigned 32-bit number in TIFF, whatever the width of long is on the platform; SHORT likewise
// is 16 bits.
inline constexpr char type_long[] = "LONG";

// File information labels (12)
inline constexpr char file_file_name[] = "File Name";
// The texts of this section are display labels with spaces between words. They differ from the
// property that covers a similar subject, here dc_format with "dc:format".
inline constexpr char file_format[] = "Format";
inline constexpr char file_created_date[] = "Created Date";
inline constexpr char file_modified_date[] = "Modified Date";
inline constexpr char file_last_access_date[] = "Last Access Date";
inline constexpr char file_size[] = "Size";
// Bare "Rating", whereas the XMP property is "xmp:Rating" in xmp_rating. The next label has the
// same relation to xmp_label.
inline constexpr char file_rating[] = "Rating";
inline constexpr char file_label[] = "Label";
// Written with a space. The Exif tag is "ColorSpace" in exif_color_space, so neither text finds
// the other.
inline constexpr char file_color_space[] = "Color Space";
inline constexpr char file_color_profile[] = "Color Profile";
// The Exif tags for the picture size are named by axis instead: "PixelXDimension" for the width
// and "PixelYDimension" for the height.
inline constexpr char file_pixel_width[] = "Pixel Width";
inline constexpr char file_pixel_height[] = "Pixel Height";

// IIM field names and the creator contact paths of IPTC Core (34)
inline constexpr char iim_urgency[] = "Urgency";
inline constexpr char iim_category[] = "Category";
// Singular here, but plural in the XMP property "photoshop:SupplementalCategories", so one name
// cannot be derived from the other by adding a prefix.
inline constexpr char iim_supplemental_category[] = "Supplemental Category";
inline constexpr char iim_people[] = "People";
inline constexpr char iim_headline[] = "Headline";
// The XMP twin in IPTC Core is dc:description, which is stored as a set of language alternatives
// and not as one plain text.
inline constexpr char iim_description[] = "Description";
// Singular, while the panel label is "Keywords". IPTC Core keeps keywords in dc:subject as a list,
// not in pdf:Keywords.
inline constexpr char iim_keyword[] = "Keyword";
// Belongs with Iptc4xmpCore:SubjectCode. Despite the similar name, dc:subject carries the free
// keywords and not these codes.
inline constexpr char iim_subject_code[] = "Subject Code";
// The XMP twin goes by another name, photoshop:CaptionWriter.
inline constexpr char iim_description_writer[] = "Description Writer";
// The setter stores a creator under this name only, and the getter looks here before it turns to
// XMP. Changing the text would therefore hide the value from both sides.
inline constexpr char iim_creator[] = "Creator";
// "Jobtitle" is one word here, though the panel label reads "Creator's Job Title". The XMP twin is
// photoshop:AuthorsPosition.
inline constexpr char iim_creator_jobtitle[] = "Creator Jobtitle";
// In spite of the iim_ prefix, this and the seven constants after it hold XMP paths: a member of
// the CreatorContactInfo struct behind a slash. They need group_xmp; under group_iptc they would
// match no dataset name.
inline constexpr char iim_contact_ci_adr_extadr[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrExtadr";
// The city of the creator's address. The city shown in the picture is iim_city or photoshop_city,
// and the panel has a separate record for each of the two.
inline constexpr char iim_contact_ci_adr_city[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity";
// The state or province of the creator's address, as opposed to the pictured one in
// iim_province_state.
inline constexpr char iim_contact_ci_adr_region[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrRegion";
inline constexpr char iim_contact_ci_adr_pcode[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrPcode";
inline constexpr char iim_contact_ci_adr_ctry[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCtry";
inline constexpr char iim_contact_ci_tel_work[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiTelWork";
inline constexpr char iim_contact_ci_email_work[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiEmailWork";
inline constexpr char iim_contact_ci_url_work[] = "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiUrlWork";
// Like Creator, this is set only as the IIM tag and read from there before XMP, so the text has to
// equal the reader's dataset name exactly.
inline constexpr char iim_date_created[] = "Date Created";
inline constexpr char iim_intellectual_genre[] = "Intellectual Genre";
// The dataset name includes "IPTC", while the XMP property is plain "Scene" behind its namespace
// prefix.
inline constexpr char iim_iptc_scene[] = "IPTC Scene";
inline constexpr char iim_location[] = "Location";
// Concerns the place in the picture. Its XMP twin is photoshop:City and not the CiAdrCity member
// of the contact struct.
inline constexpr char iim_city[] = "City";
// The words stand in the opposite order to the panel label "State/Province", and a hyphen joins
// them. The XMP twin is photoshop:State.
inline constexpr char iim_province_state[] = "Province-State";
inline constexpr char iim_country[] = "Country";
// Holds the code of the pictured country; its name is kept apart in iim_country. In XMP the two
// even lie in different namespaces, Iptc4xmpCore:CountryCode and photoshop:Country.
inline constexpr char iim_iso_country_code[] = "ISO Country Code";
inline constexpr char iim_title[] = "Title";
// The panel calls this field "Job Identifier", and its XMP twin is
// photoshop:TransmissionReference, so neither can be guessed from this text.
inline constexpr char iim_job_id[] = "Job ID";
inline constexpr char iim_instructions[] = "Instructions";
// The XMP twin is photoshop:Credit. It names who supplies the picture, whereas iim_source names
// the original owner.
inline constexpr char iim_provider[] = "Provider";
// IPTC Core pairs this with photoshop:Source, not with the similarly named dc:source.
inline constexpr char iim_source[] = "Source";
// The XMP twin is dc:rights. The terms of use are a field of their own, with xmpRights:UsageTerms
// as the property.
inline constexpr char iim_copyright_notice[] = "Copyright Notice";
// "Right" is singular in this name but "Rights" in the panel label. Keep both as they stand: this
// text identifies a tag, while the label is only displayed.
inline constexpr char iim_right_usage_terms[] = "Right Usage Terms";

// Dublin Core (15)
inline constexpr char dc_contributor[] = "dc:contributor";
inline constexpr char dc_coverage[] = "dc:coverage";
// An ordered list in XMP, so a flat tag list holds the names as "dc:creator[1]", "dc:creator[2]"
// and so on, starting at 1.
inline constexpr char dc_creator[] = "dc:creator";
inline constexpr char dc_date[] = "dc:date";
inline constexpr char dc_description[] = "dc:description";
inline constexpr char dc_format[] = "dc:format";
inline constexpr char dc_identifier[] = "dc:identifier";
inline constexpr char dc_language[] = "dc:language";
inline constexpr char dc_publisher[] = "dc:publisher";
inline constexpr char dc_relation[] = "dc:relation";
// A language alternative in XMP, as are dc:description and dc:title: one property can hold the
// same statement in several languages.
inline constexpr char dc_rights[] = "dc:rights";
inline constexpr char dc_source[] = "dc:source";
// Holds the keywords as an unordered list. join_repeated_tags would turn items "a" and "b" into
// "a, b" and would stop at the first missing index.
inline constexpr char dc_subject[] = "dc:subject";
inline constexpr char dc_title[] = "dc:title";
inline constexpr char dc_type[] = "dc:type";

// IPTC Core (5)
inline constexpr char iptc_core_intellectual_genre[] = "Iptc4xmpCore:IntellectualGenre";
inline constexpr char iptc_core_location[] = "Iptc4xmpCore:Location";
// A list property, since one picture may carry several scene codes; Iptc4xmpCore:SubjectCode is a
// list in the same way.
inline constexpr char iptc_core_scene[] = "Iptc4xmpCore:Scene";
inline constexpr char iptc_core_subject_code[] = "Iptc4xmpCore:SubjectCode";
inline constexpr char iptc_core_country_code[] = "Iptc4xmpCore:CountryCode";

// XMP basic (9)
inline constexpr char xmp_create_date[] = "xmp:CreateDate";
inline constexpr char xmp_creator_tool[] = "xmp:CreatorTool";
inline constexpr char xmp_identifier[] = "xmp:Identifier";
inline constexpr char xmp_label[] = "xmp:Label";
// The time the metadata last changed. xmp:ModifyDate is about the file as a whole, so the two need
// not be equal.
inline constexpr char xmp_metadata_date[] = "xmp:MetadataDate";
inline constexpr char xmp_modify_date[] = "xmp:ModifyDate";
inline constexpr char xmp_nickname[] = "xmp:Nickname";
inline constexpr char xmp_rating[] = "xmp:Rating";
inline constexpr char xmp_thumbnails[] = "xmp:Thumbnails";

// XMP rights (5)
inline constexpr char xmp_rights_certificate[] = "xmpRights:Certificate";
inline constexpr char xmp_rights_marked[] = "xmpRights:Marked";
inline constexpr char xmp_rights_owner[] = "xmpRights:Owner";
inline constexpr char xmp_rights_usage_terms[] = "xmpRights:UsageTerms";
inline constexpr char xmp_rights_web_statement[] = "xmpRights:WebStatement";

// XMP media management (16)
inline constexpr char xmp_mm_derived_from[] = "xmpMM:DerivedFrom";
inline constexpr char xmp_mm_document_id[] = "xmpMM:DocumentID";
// Shares its last word with photoshop:History, which is a separate property; the prefix is what
// keeps them apart.
inline constexpr char xmp_mm_history[] = "xmpMM:History";
inline constexpr char xmp_mm_ingredients[] = "xmpMM:Ingredients";
// Identifies one saved state of a document, while DocumentID stays the same across its saves. They
// are not interchangeable as keys.
inline constexpr char xmp_mm_instance_id[] = "xmpMM:InstanceID";
inline constexpr char xmp_mm_managed_from[] = "xmpMM:ManagedFrom";
inline constexpr char xmp_mm_manager[] = "xmpMM:Manager";
// Spelled "ManageTo", without the d of "ManagedFrom" above. The text has to match the property
// name in the file letter by letter.
inline constexpr char xmp_mm_manage_to[] = "xmpMM:ManageTo";
inline constexpr char xmp_mm_manage_ui[] = "xmpMM:ManageUI";
inline constexpr char xmp_mm_manager_variant[] = "xmpMM:ManagerVariant";
inline constexpr char xmp_mm_original_document_id[] = "xmpMM:OriginalDocumentID";
inline constexpr char xmp_mm_pantry[] = "xmpMM:Pantry";
inline constexpr char xmp_mm_rendition_class[] = "xmpMM:RenditionClass";
inline constexpr char xmp_mm_rendition_params[] = "xmpMM:RenditionParams";
inline constexpr char xmp_mm_version_id[] = "xmpMM:VersionID";
inline constexpr char xmp_mm_versions[] = "xmpMM:Versions";

// XMP basic job ticket (1)
inline constexpr char xmp_bj_job_ref[] = "xmpBJ:JobRef";

// XMP paged text (5)
inline constexpr char xmp_tpg_colorants[] = "xmpTPg:Colorants";
inline constexpr char xmp_tpg_fonts[] = "xmpTPg:Fonts";
inline constexpr char xmp_tpg_max_page_size[] = "xmpTPg:MaxPageSize";
inline constexpr char xmp_tpg_n_pages[] = "xmpTPg:NPages";
inline constexpr char xmp_tpg_plate_names[] = "xmpTPg:PlateNames";

// PDF (4)
inline constexpr char pdf_keywords[] = "pdf:Keywords";
// The doubled pdf is prefix plus property: the section's pdf_ followed by "PDFVersion".
inline constexpr char pdf_pdf_version[] = "pdf:PDFVersion";
inline constexpr char pdf_producer[] = "pdf:Producer";
inline constexpr char pdf_trapped[] = "pdf:Trapped";

// Photoshop (22)
inline constexpr char photoshop_ancestor_id[] = "photoshop:AncestorID";
inline constexpr char photoshop_layer_name[] = "photoshop:LayerName";
inline constexpr char photoshop_layer_text[] = "photoshop:LayerText";
// Carries the creator's job title in IPTC Core, not a position in a list or on a page.
inline constexpr char photoshop_authors_position[] = "photoshop:AuthorsPosition";
inline constexpr char photoshop_caption_writer[] = "photoshop:CaptionWriter";
inline constexpr char photoshop_category[] = "photoshop:Category";
inline constexpr char photoshop_city[] = "photoshop:City";
inline constexpr char photoshop_color_mode[] = "photoshop:ColorMode";
inline constexpr char photoshop_country[] = "photoshop:Country";
inline constexpr char photoshop_credit[] = "photoshop:Credit";
// The XMP side of iim_date_created. By the rules of iptc_core.h it is read as the second choice
// and not written when the field is set.
inline constexpr char photoshop_date_created[] = "photoshop:DateCreated";
inline constexpr char photoshop_document_ancestors[] = "photoshop:DocumentAncestors";
inline constexpr char photoshop_headline[] = "photoshop:Headline";
inline constexpr char photoshop_history[] = "photoshop:History";
inline constexpr char photoshop_icc_profile[] = "photoshop:ICCProfile";
inline constexpr char photoshop_instructions[] = "photoshop:Instructions";
inline constexpr char photoshop_source[] = "photoshop:Source";
inline constexpr char photoshop_state[] = "photoshop:State";
inline constexpr char photoshop_supplemental_categories[] = "photoshop:SupplementalCategories";
inline constexpr char photoshop_text_layers[] = "photoshop:TextLayers";
// IPTC Core uses this property for the job identifier.
inline constexpr char photoshop_transmission_reference[] = "photoshop:TransmissionReference";
inline constexpr char photoshop_urgency[] = "photoshop:Urgency";

// Camera raw settings (41)
inline constexpr char crs_auto_brightness[] = "crs:AutoBrightness";
inline constexpr char crs_auto_contrast[] = "crs:AutoContrast";
inline constexpr char crs_auto_exposure[] = "crs:AutoExposure";
inline constexpr char crs_auto_shadows[] = "crs:AutoShadows";
inline constexpr char crs_blue_hue[] = "crs:BlueHue";
inline constexpr char crs_blue_saturation[] = "crs:BlueSaturation";
inline constexpr char crs_brightness[] = "crs:Brightness";
inline constexpr char crs_camera_profile[] = "crs:CameraProfile";
inline constexpr char crs_chromatic_aberration_b[] = "crs:ChromaticAberrationB";
inline constexpr char crs_chromatic_aberration_r[] = "crs:ChromaticAberrationR";
inline constexpr char crs_color_noise_reduction[] = "crs:ColorNoiseReduction";
inline constexpr char crs_contrast[] = "crs:Contrast";
inline constexpr char crs_crop_top[] = "crs:CropTop";
inline constexpr char crs_crop_left[] = "crs:CropLeft";
// The crop edges are fractions of the picture, from 0 at top and left to 1 at bottom and right. A
// bottom of 0.75 on 4000 rows therefore lies at row 3000.
inline constexpr char crs_crop_bottom[] = "crs:CropBottom";
inline constexpr char crs_crop_right[] = "crs:CropRight";
inline constexpr char crs_crop_angle[] = "crs:CropAngle";
inline constexpr char crs_crop_width[] = "crs:CropWidth";
inline constexpr char crs_crop_height[] = "crs:CropHeight";
// Tells the unit of CropWidth and CropHeight only; the four edges and the angle do not depend on
// it.
inline constexpr char crs_crop_units[] = "crs:CropUnits";
inline constexpr char crs_exposure[] = "crs:Exposure";
inline constexpr char crs_green_hue[] = "crs:GreenHue";
inline constexpr char crs_green_saturation[] = "crs:GreenSaturation";
inline constexpr char crs_has_crop[] = "crs:HasCrop";
inline constexpr char crs_has_settings[] = "crs:HasSettings";
inline constexpr char crs_luminance_smoothing[] = "crs:LuminanceSmoothing";
inline constexpr char crs_raw_file_name[] = "crs:RawFileName";
inline constexpr char crs_red_hue[] = "crs:RedHue";
inline constexpr char crs_red_saturation[] = "crs:RedSaturation";
// A setting of the raw converter. exif_saturation holds plain "Saturation", the processing that
// the camera reports, and contrast and sharpness come in the same two forms.
inline constexpr char crs_saturation[] = "crs:Saturation";
inline constexpr char crs_shadows[] = "crs:Shadows";
inline constexpr char crs_shadow_tint[] = "crs:ShadowTint";
inline constexpr char crs_sharpness[] = "crs:Sharpness";
inline constexpr char crs_temperature[] = "crs:Temperature";
inline constexpr char crs_tint[] = "crs:Tint";
// Holds the points of the curve as a list, whereas ToneCurveName is a single text that names a
// curve.
inline constexpr char crs_tone_curve[] = "crs:ToneCurve";
inline constexpr char crs_tone_curve_name[] = "crs:ToneCurveName";
inline constexpr char crs_version[] = "crs:Version";
inline constexpr char crs_vignette_amount[] = "crs:VignetteAmount";
inline constexpr char crs_vignette_midpoint[] = "crs:VignetteMidpoint";
inline constexpr char crs_white_balance[] = "crs:WhiteBalance";

// TIFF properties in XMP (25)
inline constexpr char xmp_tiff_artist[] = "tiff:Artist";
// This section repeats the 25 names of the TIFF tag section in the same order, each with "tiff:"
// in front. An addition to one list usually needs its partner in the other.
inline constexpr char xmp_tiff_bits_per_sample[] = "tiff:BitsPerSample";
inline constexpr char xmp_tiff_compression[] = "tiff:Compression";
inline constexpr char xmp_tiff_copyright[] = "tiff:Copyright";
inline constexpr char xmp_tiff_date_time[] = "tiff:DateTime";
inline constexpr char xmp_tiff_image_description[] = "tiff:ImageDescription";
inline constexpr char xmp_tiff_image_length[] = "tiff:ImageLength";
inline constexpr char xmp_tiff_image_width[] = "tiff:ImageWidth";
inline constexpr char xmp_tiff_make[] = "tiff:Make";
inline constexpr char xmp_tiff_model[] = "tiff:Model";
inline constexpr char xmp_tiff_orientation[] = "tiff:Orientation";
inline constexpr char xmp_tiff_photometric_interpretation[] = "tiff:PhotometricInterpretation";
inline constexpr char xmp_tiff_planar_configuration[] = "tiff:PlanarConfiguration";
inline constexpr char xmp_tiff_primary_chromaticities[] = "tiff:PrimaryChromaticities";
inline constexpr char xmp_tiff_reference_black_white[] = "tiff:ReferenceBlackWhite";
inline constexpr char xmp_tiff_resolution_unit[] = "tiff:ResolutionUnit";
inline constexpr char xmp_tiff_samples_per_pixel[] = "tiff:SamplesPerPixel";
inline constexpr char xmp_tiff_software[] = "tiff:Software";
inline constexpr char xmp_tiff_transfer_function[] = "tiff:TransferFunction";
inline constexpr char xmp_tiff_white_point[] = "tiff:WhitePoint";
inline constexpr char xmp_tiff_x_resolution[] = "tiff:XResolution";
inline constexpr char xmp_tiff_y_resolution[] = "tiff:YResolution";
inline constexpr char xmp_tiff_y_cb_cr_coefficients[] = "tiff:YCbCrCoefficients";
inline constexpr char xmp_tiff_y_cb_cr_positioning[] = "tiff:YCbCrPositioning";
inline constexpr char xmp_tiff_y_cb_cr_sub_sampling[] = "tiff:YCbCrSubSampling";

// Exif GPS properties in XMP (6)
inline constexpr char xmp_exif_gps_altitude_ref[] = "exif:GPSAltitudeRef";
// Unsigned in itself: the reference property tells whether the height is above or below sea level,
// so both have to be read together.
inline constexpr char xmp_exif_gps_altitude[] = "exif:GPSAltitude";
inline constexpr char xmp_exif_gps_latitude_ref[] = "exif:GPSLatitudeRef";
// The XMP form ends in its own direction letter, as in "48,12.5N" for 48 degrees 12.5 minutes
// north. The binary Exif tag instead holds three rationals and leaves the direction to a separate
// tag.
inline constexpr char xmp_exif_gps_latitude[] = "exif:GPSLatitude";
inline constexpr char xmp_exif_gps_longitude_ref[] = "exif:GPSLongitudeRef";
inline constexpr char xmp_exif_gps_longitude[] = "exif:GPSLongitude";

// DICOM (14)
inline constexpr char dicom_patient_name[] = "DICOM:PatientName";
// The 14 names of this section match dicom_field_count in iptc_core.h, which sizes both the
// caption table and the getter's output array. A new property means changing all of them together.
inline constexpr char dicom_patient_id[] = "DICOM:PatientID";
inline constexpr char dicom_patient_sex[] = "DICOM:PatientSex";
inline constexpr char dicom_patient_dob[] = "DICOM:PatientDOB";
inline constexpr char dicom_study_id[] = "DICOM:StudyID";
inline constexpr char dicom_study_physician[] = "DICOM:StudyPhysician";
inline constexpr char dicom_study_date_time[] = "DICOM:StudyDateTime";
inline constexpr char dicom_study_description[] = "DICOM:StudyDescription";
inline constexpr char dicom_series_number[] = "DICOM:SeriesNumber";
inline constexpr char dicom_series_modality[] = "DICOM:SeriesModality";
inline constexpr char dicom_series_date_time[] = "DICOM:SeriesDateTime";
inline constexpr char dicom_series_description[] = "DICOM:SeriesDescription";
inline constexpr char dicom_equipment_institution[] = "DICOM:EquipmentInstitution";
inline constexpr char dicom_equipment_manufacturer[] = "DICOM:EquipmentManufacturer";

// EXIF tag names (50)
inline constexpr char exif_make[] = "Make";
inline constexpr char exif_model[] = "Model";
// An APEX value and not the f-number itself: the f-number is 2 to the power of half the value, so
// 4 means f/4 and 5 about f/5.6. FNumber gives the number directly.
inline constexpr char exif_aperture_value[] = "ApertureValue";
inline constexpr char exif_f_number[] = "FNumber";
inline constexpr char exif_exposure_time[] = "ExposureTime";
inline constexpr char exif_focal_length[] = "FocalLength";
inline constexpr char exif_focal_length_in35mm_film[] = "FocalLengthIn35mmFilm";
inline constexpr char exif_iso_speed_ratings[] = "ISOSpeedRatings";
inline constexpr char exif_color_space[] = "ColorSpace";
inline constexpr char exif_date_time_original[] = "DateTimeOriginal";
inline constexpr char exif_date_time_digitized[] = "DateTimeDigitized";
inline constexpr char exif_exposure_bias_value[] = "ExposureBiasValue";
inline constexpr char exif_exposure_mode[] = "ExposureMode";
inline constexpr char exif_exposure_program[] = "ExposureProgram";
inline constexpr char exif_flash[] = "Flash";
inline constexpr char exif_sensing_method[] = "SensingMethod";
inline constexpr char exif_focal_plane_resolution_unit[] = "FocalPlaneResolutionUnit";
inline constexpr char exif_gain_control[] = "GainControl";
inline constexpr char exif_subject_distance_range[] = "SubjectDistanceRange";
// Same text as gps_altitude. Latitude, longitude, map datum and time stamp are likewise present in
// both sections, so the choice of constant tells the reader which group is meant.
inline constexpr char exif_gps_altitude[] = "GPSAltitude";
inline constexpr char exif_gps_latitude[] = "GPSLatitude";
inline constexpr char exif_gps_longitude[] = "GPSLongitude";
inline constexpr char exif_gps_map_datum[] = "GPSMapDatum";
inline constexpr char exif_gps_time_stamp[] = "GPSTimeStamp";
inline constexpr char exif_light_source[] = "LightSource";
inline constexpr char exif_metering_mode[] = "MeteringMode";
inline constexpr char exif_pixel_x_dimension[] = "PixelXDimension";
inline constexpr char exif_pixel_y_dimension[] = "PixelYDimension";
inline constexpr char exif_related_sound_file[] = "RelatedSoundFile";
inline constexpr char exif_saturation[] = "Saturation";
inline constexpr char exif_contrast[] = "Contrast";
inline constexpr char exif_brightness_value[] = "BrightnessValue";
inline constexpr char exif_sharpness[] = "Sharpness";
inline constexpr char exif_white_balance[] = "WhiteBalance";
inline constexpr char exif_scene_capture_type[] = "SceneCaptureType";
// Also an APEX value: the exposure time is 2 to the power of minus the value, so 7 means 1/128
// second. ExposureTime holds the seconds directly.
inline constexpr char exif_shutter_speed_value[] = "ShutterSpeedValue";
inline constexpr char exif_user_comment[] = "UserComment";
inline constexpr char exif_lens[] = "Lens";
inline constexpr char exif_serial_number[] = "SerialNumber";
// From here through exif_y_resolution the texts equal those of the tiff_ constants; so do
// exif_compression and exif_orientation below, and exif_make and exif_model above.
inline constexpr char exif_y_cb_cr_positioning[] = "YCbCrPositioning";
inline constexpr char exif_resolution_unit[] = "ResolutionUnit";
inline constexpr char exif_x_resolution[] = "XResolution";
inline constexpr char exif_y_resolution[] = "YResolution";
// Pixel density on the sensor, in the unit given by FocalPlaneResolutionUnit. XResolution is the
// density for output and has its own ResolutionUnit.
inline constexpr char exif_focal_plane_x_resolution[] = "FocalPlaneXResolution";
inline constexpr char exif_focal_plane_y_resolution[] = "FocalPlaneYResolution";
inline constexpr char exif_custom_rendered[] = "CustomRendered";
inline constexpr char exif_compression[] = "Compression";
inline constexpr char exif_orientation[] = "Orientation";
inline constexpr char exif_digital_zoom_ratio[] = "DigitalZoomRatio";
inline constexpr char exif_max_aperture_value[] = "MaxApertureValue";

// TIFF tag names (25)
inline constexpr char tiff_artist[] = "Artist";
inline constexpr char tiff_bits_per_sample[] = "BitsPerSample";
inline constexpr char tiff_compression[] = "Compression";
inline constexpr char tiff_copyright[] = "Copyright";
inline constexpr char tiff_date_time[] = "DateTime";
inline constexpr char tiff_image_description[] = "ImageDescription";
// TIFF's word for the height, counted in rows. Taking it for the longer side would be wrong for a
// landscape picture.
inline constexpr char tiff_image_length[] = "ImageLength";
inline constexpr char tiff_image_width[] = "ImageWidth";
inline constexpr char tiff_make[] = "Make";
inline constexpr char tiff_model[] = "Model";
inline constexpr char tiff_orientation[] = "Orientation";
inline constexpr char tiff_photometric_interpretation[] = "PhotometricInterpretation";
inline constexpr char tiff_planar_configuration[] = "PlanarConfiguration";
inline constexpr char tiff_primary_chromaticities[] = "PrimaryChromaticities";
inline constexpr char tiff_reference_black_white[] = "ReferenceBlackWhite";
inline constexpr char tiff_resolution_unit[] = "ResolutionUnit";
inline constexpr char tiff_samples_per_pixel[] = "SamplesPerPixel";
inline constexpr char tiff_software[] = "Software";
inline constexpr char tiff_transfer_function[] = "TransferFunction";
inline constexpr char tiff_white_point[] = "WhitePoint";
inline constexpr char tiff_x_resolution[] = "XResolution";
inline constexpr char tiff_y_resolution[] = "YResolution";
inline constexpr char tiff_y_cb_cr_coefficients[] = "YCbCrCoefficients";
inline constexpr char tiff_y_cb_cr_positioning[] = "YCbCrPositioning";
inline constexpr char tiff_y_cb_cr_sub_sampling[] = "YCbCrSubSampling";

// GPS tag names (31)
inline constexpr char gps_version_id[] = "GPSVersionID";
// Gives the hemisphere as N or S. Latitude is stored without a sign, so 33 degrees with S becomes
// -33, and ignoring this tag would move the place across the equator.
inline constexpr char gps_latitude_ref[] = "GPSLatitudeRef";
inline constexpr char gps_latitude[] = "GPSLatitude";
inline constexpr char gps_longitude_ref[] = "GPSLongitudeRef";
inline constexpr char gps_longitude[] = "GPSLongitude";
// A number and not a letter as in the other references: 0 stands for above sea level and 1 for
// below.
inline constexpr char gps_altitude_ref[] = "GPSAltitudeRef";
inline constexpr char gps_altitude[] = "GPSAltitude";
// Holds hours, minutes and seconds in UTC without a day; GPSDateStamp supplies the date.
inline constexpr char gps_time_stamp[] = "GPSTimeStamp";
inline constexpr char gps_satellites[] = "GPSSatellites";
inline constexpr char gps_status[] = "GPSStatus";
inline constexpr char gps_measure_mode[] = "GPSMeasureMode";
inline constexpr char gps_dop[] = "GPSDOP";
// Names the unit of GPSSpeed: K for kilometres per hour, M for miles per hour, N for knots. The
// speed means nothing without it.
inline constexpr char gps_speed_ref[] = "GPSSpeedRef";
inline constexpr char gps_speed[] = "GPSSpeed";
// T for true north or M for magnetic north, the base from which GPSTrack counts its degrees. The
// image direction and destination bearing have such a reference too.
inline constexpr char gps_track_ref[] = "GPSTrackRef";
inline constexpr char gps_track[] = "GPSTrack";
inline constexpr char gps_img_direction_ref[] = "GPSImgDirectionRef";
inline constexpr char gps_img_direction[] = "GPSImgDirection";
inline constexpr char gps_map_datum[] = "GPSMapDatum";
inline constexpr char gps_dest_latitude_ref[] = "GPSDestLatitudeRef";
inline constexpr char gps_dest_latitude[] = "GPSDestLatitude";
inline constexpr char gps_dest_longitude_ref[] = "GPSDestLongitudeRef";
inline constexpr char gps_dest_longitude[] = "GPSDestLongitude";
inline constexpr char gps_dest_bearing_ref[] = "GPSDestBearingRef";
inline constexpr char gps_dest_bearing[] = "GPSDestBearing";
inline constexpr char gps_dest_distance_ref[] = "GPSDestDistanceRef";
inline constexpr char gps_dest_distance[] = "GPSDestDistance";
inline constexpr char gps_processing_method[] = "GPSProcessingMethod";
inline constexpr char gps_area_information[] = "GPSAreaInformation";
inline constexpr char gps_date_stamp[] = "GPSDateStamp";
inline constexpr char gps_differential[] = "GPSDifferential";

}  // namespace name_constants

// One field or section of the IPTC Core panel. Records 0, 6, 17 and 26 are the section titles;
// every other record is a field of the section whose title stands before it.
struct iptc_help_record {
    // Assigned from the row index when the table is built and left alone by the overlay, so
    // table[r.id] leads back to the same record.
    std::int32_t id = 0;  // its position, 0 to 33
    std::string key;      // "str_meta_..." : the name the interface-text overlay uses
    std::string label;
    std::string help;
};

// Fixes both the array type and the row list in names.cpp. The four sections hold 6, 11, 9 and 8
// records with their titles, which adds up to 34.
inline constexpr std::size_t iptc_help_count = 34;
using iptc_help_records = std::array<iptc_help_record, iptc_help_count>;

// The table as built in. Labels and help texts change only through the overlay, once, while
// the application initialises; afterwards every thread only reads.
const iptc_help_records& iptc_help_table();

// The record with this key, or null.
const iptc_help_record* find_iptc_help(const std::string& key);

// The overlay's change of one record: an empty text keeps the built-in one. False when no record
// has the key.
bool overlay_iptc_help(const std::string& key, const std::string& label, const std::string& help);

}  // namespace meta
