#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "catalog/db_search.h"
#include "catalog/search_query.h"
#include "meta/tag.h"
#include "search_fixture.h"

namespace {

std::string joined(const kiv::string_list& list) {
    std::string out;
    for (const std::string& s : list) out += "[" + s + "]";
    return out;
}

TEST(search_tokens, blanks_quotes_and_their_edges) {
    const struct {
        const char* expression;
        const char* terms;
    } cases[] = {
        {"", "[]"},
        {"beach", "[beach]"},
        {"beach  sea", "[beach][sea]"},
        {"beach ", "[beach][]"},
        {"beach  ", "[beach][ ]"},
        {"beach   ", "[beach][ ]"},
        {"\"sea view\" sand", "[\"sea view\"][sand]"},
        {"@model=\"Canon EOS\" x", "[@model=\"Canon EOS\"][x]"},
        {" \"a b\"", "[ \"a b\"]"},
        {"  beach", "[beach]"},
        {"beach \"sea", "[beach]"},
        {"\"unclosed", ""},
        {"say\"hi there\" x", "[say\"hi there\"][x]"},
        {"a OR b -c", "[a][OR][b][-c]"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(kiv::tokenize_search(c.expression)), c.terms) << c.expression;
}

TEST(search_terms, fields_operators_and_conditions) {
    EXPECT_EQ(kiv::search_operator("@rating>=3"), ">=");
    EXPECT_EQ(kiv::search_operator("@rating=>3"), ">");  // ">=" is looked for first, then ">"
    EXPECT_EQ(kiv::search_operator("a<=b>=c"), ">=");
    EXPECT_EQ(kiv::search_operator("beach"), "");
    EXPECT_EQ(std::string(kiv::search_fields[41].keyword ? "row" : "end"), "end");
    EXPECT_EQ(std::string(kiv::search_fields[40].column), "right_usage_terms");

    const struct {
        const char* term;
        const char* condition;
        const char* table;
    } cases[] = {
        {"beach", "keywords_table.keyword LIKE ?", "keywords_table"},
        {"@rating>=3", "info_table.rating >= ?", "info_table"},
        {"@iptc:content:description_writer=Bob", "iptc_content_table.description_writer LIKE ?", "iptc_content_table"},
        {"@iptc:content:description=x", "iptc_content_table.description LIKE ?", "iptc_content_table"},
        {"@iptc:status:right_usage_terms=x", "iptc_status_table.right_usage_terms LIKE ?", "iptc_status_table"},
        {"@latitude>4", "gps_table.latitude > ?", "gps_table"},
        {"@foo=bar", "keywords_table.keyword LIKE ?", "keywords_table"},
        {"@foo", "keywords_table.keyword LIKE ?", "keywords_table"},
        {"@iptc:image:date_created>=01/01/2010T00:00:00", "iptc_image_table.date_created >= ?", "iptc_image_table"},
    };
    for (const auto& c : cases) {
        kiv::search_term_condition got = kiv::search_condition(c.term);
        EXPECT_EQ(got.condition, c.condition) << c.term;
        EXPECT_EQ(got.table, c.table) << c.term;
        ASSERT_EQ(got.values.size(), 1u) << c.term;
    }
    EXPECT_EQ(std::get<std::string>(kiv::search_condition("@foo=bar").values[0]), "%bar%");
    EXPECT_EQ(std::get<std::string>(kiv::search_condition("@foo").values[0]), "%@foo%");
    EXPECT_EQ(std::get<std::string>(kiv::search_condition("@model=\"EOS R\"").values[0]), "EOS R");
    EXPECT_EQ(std::get<std::string>(kiv::search_condition("a>b").values[0]), "%a>b%");
    EXPECT_EQ(std::get<std::int64_t>(kiv::search_condition("@coloring=Purple").values[0]), 6);
}

// A fixed little index of five photos, written through the index's own writers.
//   a: every field filled, rating 5, red, 1 June 2020 10:00 UTC, Marseille
//   b: rating 3, label 4, Sydney;   c: rating 0, no label, New Year's Eve 2019, no position
//   d: rating 1, gray, no camera;   e: rating 4, orange, Canon, below sea level west of Greenwich
class search_queries : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        meta::reset_label_names();
        plain.keyword_trigrams = false;
        ASSERT_TRUE(db.open(folder.path("q.idx")));
        ASSERT_TRUE(plain.open(folder.path("plain.idx")));
        ASSERT_TRUE(db.has_keyword_trigrams());
        ASSERT_FALSE(plain.has_keyword_trigrams());
        auto photo = [&](const char* name, int rating, int coloring, kiv::time_value created,
                         kiv::string_list words, auto&& fill) {
            kiv::search_digest d;
            d.created = d.modified = created;
            d.rating = rating;
            d.coloring = coloring;
            d.keyword_list = {name, ".jpg", meta::label_name(coloring)};
            kiv::append_string_list(words, d.keyword_list);
            fill(d);
            db.index_digest(std::string("/photos/") + name + ".jpg", false, d);
            plain.index_digest(std::string("/photos/") + name + ".jpg", false, d);
        };
        photo("a", 5, 1, 1591005600, {"beach", "sea", "sunset", "sea view"}, [](kiv::search_digest& d) {
            d.has_exif = true;
            d.model = "Canon EOS R5", d.focal_length = "50mm", d.aperture = "f/2.8",
            d.exposure_time = "1/500s", d.iso = "ISO100";
            d.has_gps = true, d.latitude = "43.30", d.longitude = "5.37", d.altitude = "10.00";
            d.has_contact = true;
            d.creator = "Ann Author", d.job_title = "Photographer", d.address = "1 Rue X",
            d.contact_city = "Paris", d.contact_state = "IDF", d.postal_code = "75001",
            d.contact_country = "France", d.phone = "+33 1", d.email = "ann@example.org",
            d.website = "https://example.org";
            d.has_content = true;
            d.headline = "Summer", d.description = "Sunset over the bay", d.keywords = "beach, sea",
            d.subject_code = "04000000", d.description_writer = "Bob Writer";
            d.has_image = true;
            d.date_created = 1590969600, d.intellectual_genre = "Feature", d.scene = "011200",
            d.location = "Old Port", d.image_city = "Marseille", d.image_state = "PACA",
            d.image_country = "France", d.iso_country_code = "FRA";
            d.has_status = true;
            d.title = "Bay", d.job_id = "JOB-1", d.instructions = "None", d.provider = "AP",
            d.source = "Agency", d.copyright_notice = "(c) Ann", d.rights_usage_terms = "CC-BY";
        });
        photo("b", 3, 4, 1610712000, {"beach", "sand", "it's", "say\"hi\""}, [](kiv::search_digest& d) {
            d.has_exif = true, d.model = "Nikon D850", d.iso = "ISO400";
            d.has_gps = true, d.latitude = "-33.87", d.longitude = "151.21", d.altitude = "5.00";
            d.has_image = true, d.date_created = kiv::no_time, d.image_city = "Sydney",
            d.image_country = "Australia";
        });
        photo("c", 0, 0, 1577836799, {"city", "night", "500 coffee", "sandbar", "forêt"}, [](kiv::search_digest& d) {
            d.has_exif = true, d.model = "Canon EOS 5D";
            d.has_contact = true, d.contact_city = "Lyon";
        });
        photo("d", 1, 7, 1646276583, {"forest", "50%_off", "sunset"}, [](kiv::search_digest&) {});
        photo("e", 4, 2, 1591056000, {"mountain", "sea"}, [](kiv::search_digest& d) {
            d.has_exif = true, d.model = "Canon PowerShot";
            d.has_gps = true, d.latitude = "0.50", d.longitude = "-10.25", d.altitude = "-3.00";
        });
    }

    // The photos found, by name, in result order.
    std::string found(const std::string& expression, const kiv::string_list* within = nullptr) {
        return found_in(db, expression, within);
    }
    static std::string found_in(kiv::db_search& index, const std::string& expression,
                                const kiv::string_list* within = nullptr) {
        kiv::string_list urls;
        index.run_search(within ? kiv::db_search::restrict_to_urls(*within) : kiv::db_search::restriction{},
                         expression, urls);
        EXPECT_EQ(index.result_code(), 0) << expression << ": " << index.error_text();
        std::string names;
        for (const std::string& u : urls) names += u.substr(8, u.size() - 12);
        return names;
    }
    static std::string sorted(std::string s) {
        std::sort(s.begin(), s.end());
        return s;
    }

    search_test::temp_folder folder;
    kiv::db_search db;     // with the keyword trigram table
    kiv::db_search plain;  // the same photos, words found by reading every keyword
};

TEST_F(search_queries, each_query_finds_its_photos) {
    const struct {
        const char* expression;
        const char* photos;  // as a set
    } cases[] = {
        // words and phrases
        {"", "abcde"},
        {"beach", "ab"},
        {"BEACH", "ab"},
        {"beach sea", "a"},
        {"sea", "ae"},
        {"\"sea\"", "ae"},
        {"\"sea view\"", "a"},
        {"\"sea vie\"", ""},
        {"sunset  ", "a"},  // the one-blank term: a keyword holding a blank
        {"beach \"sea", "ab"},  // the unclosed last term is lost
        {"\"unclosed", ""},
        // OR groups
        {"beach OR forest", "abd"},
        {"beach or forest or mountain", "abde"},
        {"beach OR", "ab"},
        {"OR beach", "ab"},
        {"OR", ""},
        {"or OR", "cde"},  // beside each other they are words: "forêt", "forest", "Orange"
        {"sunset beach OR mountain", "a"},
        {"sunset @model=Canon OR @iso=400", "a"},
        // exclusions
        {"sunset -beach", "d"},
        {"-beach", "cde"},
        {"-beach -forest", "ce"},
        {"-@model=Canon", "b"},
        {"-@model=Canon -beach", ""},
        {"-@iso=100 -night", "be"},
        {"beach OR forest -sand", "ad"},
        // fields and operators
        {"@rating>=3", "abe"},
        {"@rating>3", "ae"},
        {"@rating<=1", "cd"},
        {"@rating<1", "c"},
        {"@rating=5", "a"},
        {"@rating>=", ""},
        {"@rating>=x", ""},
        {"@rating>=3 @coloring=red", "a"},
        {"@coloring=Approved", "b"},
        {"@coloring=green", "b"},
        {"@coloring=4", "b"},
        {"@coloring=GRAY", "d"},
        {"@coloring>=2", "bde"},
        {"@coloring<1", "c"},
        {"@date>=01/06/2020", "abde"},
        {"@date<01/01/2020T00:00:00", "c"},
        {"@date=01/06/2020T10:00:00", "a"},
        {"@date>01/06/2020T10:00:00 @date<=01/01/2021", "e"},
        {"@date>=", "abcde"},  // no year: compared with -1
        {"@iptc:image:date_created>=01/01/2010T00:00:00", "a"},
        {"@iptc:image:date_created<01/01/2010", "b"},
        {"@lat>40", "a"},
        {"@lat<0", "b"},
        {"@lat>=-90", "abe"},
        {"@lon<0", "e"},
        {"@alt<0", "e"},
        {"@lat>0 @lon<=0", "e"},
        {"@model=canon", "ace"},
        {"@model=\"canon eos r5\"", "a"},
        {"@model=\"Canon EOS\"", ""},
        {"@model>=Nikon", "b"},  // the operator of a text field is ignored
        {"@iptc:contact:city=Paris @iptc:image:city=Marseille", "a"},
        {"@iptc:contact:city=Lyon", "c"},
        {"@iptc:image:city=Sydney", "b"},
        {"@url=/photos/a", "a"},
        {"@url=photos", "abcde"},
        // unknown fields are words
        {"@foo=bar", "c"},
        {"@foo", ""},
        // quotes, '%' and '_' inside words
        {"it's", "b"},
        {"say\"hi\"", "b"},
        {"50%_off", "cd"},  // '%' and '_' keep their LIKE meaning: "500 coffee" matches too
        {"_", "abcde"},
        {"x') OR 1=1 --", ""},
        {"\"x') OR 1=1 --\"", ""},
        {"@model=x'); DROP TABLE urls_table; --", ""},
        {"'", "b"},
        {"SUNSET", "ad"},
        {"unse", "ad"},
        {"FORÊT", ""},  // LIKE folds ASCII letters only
        {"forêt", "c"},
        {"coffee", "c"},
        // malformed UTF-8 (a fuzz finding: it crashed the trigram table's LIKE)
        {"\xfb\x80 \xfb\x80&_\xff\xff\xff\x02_", ""},
        {"ab\xc3", ""},
        // a short run of multi-byte characters beside a longer run (a fuzz finding as well: the
        // trigram table's LIKE crashed on the whole pattern), and runs too short to narrow
        {"for%\xc3\xaa" "t", "c"},
        {"\"T\xc3\xa9%T\xc3\xa9" "AA\"", ""},
        {"T\xef\xbe\xbe%T\xef\xbe\xbe" "AA", ""},
        {"se%view", "a"},
        {"se%set", ""},  // "sunset" holds "set" but no "se" before it
        {"fo_\xc3\xaa" "t", "c"},
        // the full-text query's own syntax inside words: quotes, operators, a blank
        {"y\"hi\"", "b"},
        {"\"%a v%\"", "a"},
        {"\"sea view\"", "a"},
        {"NOT", ""},
        {"ea* OR", ""},
        {"^se", ""},
        {"(c)", ""},
        {"sunset sunset sunset sunset sunset sunset sunset sunsets", ""},  // more trigrams than are used
        // captions
        {"@iptc:content:description=bay", "a"},
        {"@iptc:content:description=\"%OVER the%\"", "a"},
        {"@iptc:content:description=\"sunset over the bay\"", "a"},
        {"@iptc:content:description=\"sunset over the\"", ""},
        {"@iptc:content:description=\"Sun%b_y\"", "a"},
        {"@iptc:content:description=baz", ""},
        {"@iptc:content:description=\"\"", ""},
        {"@iptc:content:description=\"%%\"", "a"},
        {"beach -@iptc:content:description=bay", ""},
        {"@rating>=3 @iptc:content:description=\"%the bay\"", "a"},
        {"@iptc:content:description=bay OR @model=Nikon", "a"},  // b has no content row to join
    };
    for (const auto& c : cases) {
        const std::string got = found(c.expression);
        EXPECT_EQ(sorted(got), c.photos) << c.expression;
        EXPECT_EQ(found_in(plain, c.expression), got) << c.expression;
    }
    // Nothing above changed the index.
    EXPECT_EQ(search_test::one(db, "SELECT COUNT(*) FROM urls_table"), "5");
}

TEST_F(search_queries, every_field_with_every_operator_finds_the_full_photo) {
    const std::map<std::string, std::string> text_of_a = {
        {"@url", "/photos/a.jpg"}, {"@model", "EOS R5"}, {"@focal_length", "50mm"},
        {"@aperture", "2.8"}, {"@exposure_time", "1/500"}, {"@iso", "100"},
        {"@iptc:contact:creator", "Ann"}, {"@iptc:contact:job_title", "Photographer"},
        {"@iptc:contact:adress", "Rue X"}, {"@iptc:contact:city", "Paris"},
        {"@iptc:contact:state", "IDF"}, {"@iptc:contact:postal_code", "75001"},
        {"@iptc:contact:country", "France"}, {"@iptc:contact:phone", "+33"},
        {"@iptc:contact:email", "ann@"}, {"@iptc:contact:website", "example.org"},
        {"@iptc:content:headline", "Summer"}, {"@iptc:content:description", "the bay"},
        {"@iptc:content:keywords", "beach, sea"}, {"@iptc_subject_code", "04000000"},
        {"@iptc:content:description_writer", "Bob"}, {"@iptc:image:intellectual_genre", "Feature"},
        {"@iptc:image:iptc_scene", "011200"}, {"@iptc:image:location", "Old Port"},
        {"@iptc:image:city", "Marseille"}, {"@iptc:image:country", "France"},
        {"@iptc:image:iso_country_code", "FRA"}, {"@iptc:status:title", "Bay"},
        {"@iptc:status:job_id", "JOB-1"}, {"@iptc:status:instructions", "None"},
        {"@iptc:status:provider", "AP"}, {"@iptc:status:source", "Agency"},
        {"@iptc:status:copyright_notice", "(c) Ann"}, {"@iptc:status:right_usage_terms", "CC-BY"},
    };
    // Values that hold for a under each operator, for the number and date fields.
    const std::map<std::string, std::map<std::string, std::string>> number_of_a = {
        {"@rating", {{"=", "5"}, {">=", "5"}, {"<=", "5"}, {">", "4"}, {"<", "6"}}},
        {"@coloring", {{"=", "red"}, {">=", "Select"}, {"<=", "1"}, {">", "0"}, {"<", "orange"}}},
        {"@date", {{"=", "01/06/2020T10:00:00"}, {">=", "01/06/2020"}, {"<=", "01/06/2020T10:00:00"},
                   {">", "31/05/2020"}, {"<", "02/06/2020"}}},
        {"@lat", {{"=", "43.3"}, {">=", "43.30"}, {"<=", "43.3"}, {">", "43"}, {"<", "44"}}},
        {"@lon", {{"=", "5.37"}, {">=", "5"}, {"<=", "5.37"}, {">", "5"}, {"<", "6"}}},
        {"@alt", {{"=", "10"}, {">=", "10"}, {"<=", "10.0"}, {">", "9.5"}, {"<", "11"}}},
        {"@iptc:image:date_created", {{"=", "01/06/2020"}, {">=", "01/06/2020"}, {"<=", "01/06/2020"},
                                      {">", "31/05/2020"}, {"<", "02/06/2020"}}},
    };
    int fields = 0;
    for (const kiv::search_field* f = kiv::search_fields; f->keyword; ++f, ++fields) {
        const std::string key = f->keyword;
        for (const char* op : {"=", ">=", "<=", ">", "<"}) {
            std::string value;
            if (std::string(f->type) == "TEXT") {
                ASSERT_TRUE(text_of_a.count(key)) << key;
                value = text_of_a.at(key);
            } else {
                ASSERT_TRUE(number_of_a.count(key)) << key;
                value = number_of_a.at(key).at(op);
            }
            // A value with blanks is quoted, and then matches the whole text unless it holds '%'.
            const std::string expression =
                key + op + (value.find(' ') != std::string::npos ? "\"%" + value + "%\"" : value);
            EXPECT_NE(found(expression).find('a'), std::string::npos) << expression;
            EXPECT_EQ(found("-" + expression).find('a'), std::string::npos) << expression;
        }
    }
    EXPECT_EQ(fields, 41);
}

TEST_F(search_queries, results_follow_the_searched_columns) {
    EXPECT_EQ(found("@rating>=0"), "cdbea");
    EXPECT_EQ(found("@rating>=3 @coloring>=1"), "bea");
    EXPECT_EQ(found("@coloring>=0 @rating>=0"), "caebd");
    kiv::search_options by_database;
    by_database.sort_after_reading = false;
    const kiv::search_sql sql = kiv::build_search_sql({}, "@rating>=3 @coloring=red", by_database);
    EXPECT_NE(sql.text.find("FROM urls_table, info_table WHERE"), std::string::npos) << sql.text;
    EXPECT_NE(sql.text.find("ORDER BY MIN(info_table.rating), MIN(info_table.coloring), info_table.url_id ;"),
              std::string::npos) << sql.text;
    EXPECT_EQ(sql.sort_keys, 0);
    // The same keys given with the photos, for the program to sort them.
    const kiv::search_sql keyed = kiv::build_search_sql({}, "@rating>=3 @coloring=red");
    EXPECT_NE(keyed.text.find("SELECT urls_table.url, MIN(info_table.rating), MIN(info_table.coloring), "
                              "info_table.url_id FROM urls_table, info_table WHERE"),
              std::string::npos) << keyed.text;
    EXPECT_EQ(keyed.text.find("ORDER BY"), std::string::npos) << keyed.text;
    EXPECT_EQ(keyed.sort_keys, 3);
    // The two city columns stay apart in the ordering.
    EXPECT_NE(kiv::build_search_sql({}, "@iptc:contact:city=P @iptc:image:city=M", by_database)
                  .text.find("ORDER BY MIN(iptc_contact_table.city), MIN(iptc_image_table.city), "),
              std::string::npos);
    // Keyword rows first: the photos grouped, with their order keys, before their urls are fetched.
    const std::string grouped = kiv::build_search_sql({}, "beach @rating>=3").text;
    EXPECT_NE(grouped.find("SELECT keywords_table.url_id AS id, COUNT(*) AS COUNTER, MIN(keywords_table.keyword) "
                           "AS key0, MIN(info_table.rating) AS key1 FROM keywords_table, info_table WHERE"),
              std::string::npos) << grouped;
    EXPECT_NE(grouped.find("ORDER BY found.key0, found.key1, found.id ;"), std::string::npos) << grouped;
}

// Three photos f, g and h with the same date, rating and label, each with its own keyword and
// "beach": ties for every info term.
void index_three_alike(kiv::db_search& db) {
    for (const char* name : {"f", "g", "h"}) {
        kiv::search_digest d;
        d.created = d.modified = 1610712000;
        d.rating = 3;
        d.coloring = 4;
        d.keyword_list = {name, "beach"};
        db.index_digest(std::string("/photos/") + name + ".jpg", false, d);
    }
}

// The statements start from the first term's own table where it holds one row per photo and
// keep the other terms as filters; the photos found and their order are those of the plain
// shape (grouped by urls_table, every term free to drive), ties and a photo with two info rows
// included.
TEST_F(search_queries, statements_driven_by_the_first_term_find_the_same_in_the_same_order) {
    index_three_alike(db);
    ASSERT_TRUE(db.execute("INSERT INTO info_table (url_id, created_datetime, modified_datetime, "
                           "rating, coloring) SELECT url_id, 1, 1, 2, 3 FROM urls_table WHERE url = "
                           "'/photos/g.jpg';"));
    auto plain_shape = [](std::string text) {
        for (const char* table : {"info_table", "exif_table", "gps_table", "iptc_image_table"}) {
            const std::string grouped = std::string("GROUP BY ") + table + ".url_id";
            const std::size_t at = text.find(grouped);
            if (at != std::string::npos) text.replace(at, grouped.size(), "GROUP BY urls_table.url_id");
        }
        for (std::size_t at; (at = text.find("+")) != std::string::npos;) text.erase(at, 1);
        return text;
    };
    auto run = [&](const std::string& text, const kiv::sql_values& values) {
        std::string names;
        EXPECT_TRUE(db.execute(text, values, [&](int, const char* const* t) {
            names += std::string(t[0]).substr(8, 1);
        })) << text;
        return names;
    };
    const char* expressions[] = {
        "@rating>=3",
        "@rating>=2 @rating<=4",
        "@rating>=3 @coloring>=1",
        "@coloring=4 beach",
        "@coloring=3",
        "@rating=2 @coloring=4",
        "@date>=01/01/2020 -beach",
        "@model=canon @rating>=1",
        "@rating>=3 beach OR forest",
        "@rating>=1 -@model=canon",
        "@lat>-90 @rating<5",
        "@iptc:image:city=a @rating<5 sea",
        "@lat>0 OR @rating=3",
    };
    // The statements as the database orders them, run as they are; sorted after reading, through
    // the program's own reading.
    kiv::search_options options;
    options.keyword_trigrams = true;
    options.urls_after_grouping = false;
    options.sort_after_reading = false;
    kiv::search_options grouped_first = options;
    grouped_first.urls_after_grouping = true;
    kiv::search_options sorted_after = options;
    sorted_after.sort_after_reading = true;
    for (const char* expression : expressions) {
        const kiv::search_sql sql = kiv::build_search_sql({}, expression, options);
        const std::string got = run(sql.text, sql.values);
        EXPECT_EQ(got, found(expression)) << expression;
        EXPECT_EQ(got, run(plain_shape(sql.text), sql.values)) << expression << "\n" << sql.text;
        const kiv::search_sql grouped = kiv::build_search_sql({}, expression, grouped_first);
        EXPECT_EQ(got, run(grouped.text, grouped.values)) << expression << "\n" << grouped.text;
        const kiv::search_sql keyed = kiv::build_search_sql({}, expression, sorted_after);
        kiv::string_list urls;
        EXPECT_TRUE(db.run_sql(keyed, urls)) << keyed.text;
        std::string names;
        for (const std::string& u : urls) names += u.substr(8, 1);
        EXPECT_EQ(got, names) << expression << "\n" << keyed.text;
    }
    EXPECT_EQ(found("@rating=2 @coloring=4"), "g");  // its two rows each hold one of the terms
    EXPECT_EQ(sorted(found("@rating>=3 @coloring=4")), "bfgh");
}

// Without a photo of two info rows, the info terms of an expression are tested on the photo's
// one row: the photos found and their order are those of a list per term, ties included. Once
// a second row of a photo appears, written now or found in the file at its next opening, the
// statements go back to a list per term.
TEST_F(search_queries, info_terms_on_one_row_find_the_same_in_the_same_order) {
    index_three_alike(db);
    auto run = [&](const kiv::search_sql& sql) {
        std::string names;
        EXPECT_TRUE(db.execute(sql.text, sql.values, [&](int, const char* const* t) {
            names += std::string(t[0]).substr(8, 1);
        })) << sql.text;
        return names;
    };
    ASSERT_TRUE(db.one_info_row_per_photo());
    const char* expressions[] = {
        "@rating>=2 @rating<=4",
        "@date>=01/06/2020 @date<01/01/2021",
        "@rating>=3 @coloring>=1",
        "@coloring=4 @rating=3 beach",
        "beach @rating>=3 @rating<=4",
        "@model=canon @rating>=1 @rating<5",
        "@rating>=1 @coloring<7 -@model=canon",
        "@rating>=3 @coloring>=1 beach OR forest",
        "@lat>-90 @rating<5 @coloring>0",
        "@rating=9 @rating<5",
    };
    kiv::search_options lists, one_row;
    lists.keyword_trigrams = one_row.keyword_trigrams = true;
    lists.sort_after_reading = one_row.sort_after_reading = false;  // run as they are
    one_row.one_info_row = true;
    for (const char* expression : expressions) {
        const kiv::search_sql merged = kiv::build_search_sql({}, expression, one_row);
        const kiv::search_sql apart = kiv::build_search_sql({}, expression, lists);
        EXPECT_NE(merged.text, apart.text) << expression;
        const std::string got = run(merged);
        EXPECT_EQ(got, run(apart)) << expression << "\n" << merged.text;
        EXPECT_EQ(got, found(expression)) << expression;
    }
    EXPECT_EQ(found("@rating>=2 @rating<=4"), "bfghe");

    // A second row for g: its two rows each hold one of the terms.
    ASSERT_TRUE(db.execute("INSERT INTO info_table (url_id, created_datetime, modified_datetime, "
                           "rating, coloring) SELECT url_id, 1, 1, 2, 3 FROM urls_table WHERE url = "
                           "'/photos/g.jpg';"));
    EXPECT_FALSE(db.one_info_row_per_photo());
    EXPECT_EQ(found("@rating=2 @coloring=4"), "g");

    // The same second row in a file written without the record of it (an older index).
    ASSERT_TRUE(plain.execute("DROP TRIGGER info_table_repeats_insert;"));
    ASSERT_TRUE(plain.execute("DROP TRIGGER info_table_repeats_update;"));
    ASSERT_TRUE(plain.execute("DROP TABLE info_table_repeats;"));
    ASSERT_TRUE(plain.execute("INSERT INTO info_table (url_id, created_datetime, modified_datetime, "
                              "rating, coloring) SELECT url_id, 1, 1, 2, 3 FROM urls_table WHERE url "
                              "= '/photos/b.jpg';"));
    plain.close();
    ASSERT_TRUE(plain.open(folder.path("plain.idx")));
    EXPECT_FALSE(plain.one_info_row_per_photo());
    EXPECT_EQ(found_in(plain, "@rating=2 @coloring=4"), "b");
}

TEST_F(search_queries, restrictions_listing_and_sorting) {
    const kiv::string_list bc = {"/photos/b.jpg", "/photos/c.jpg"};
    EXPECT_EQ(found("beach", &bc), "b");
    EXPECT_EQ(sorted(found("", &bc)), "bc");
    const kiv::string_list none;
    EXPECT_EQ(found("", &none), "");

    // A restriction of 50,000 photos, most of them unknown to the index, quotes included.
    kiv::string_list many;
    for (int i = 0; i < 50000; ++i) many.push_back("/elsewhere/it's \"" + std::to_string(i) + "\".jpg");
    many.push_back("/photos/e.jpg");
    many.push_back("/photos/a.jpg");
    EXPECT_EQ(sorted(found("sea", &many)), "ae");

    kiv::open_option_list hits;
    db.find_within("@rating>=4", bc, hits);
    EXPECT_TRUE(hits.empty());
    db.find("@rating>=4", hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].url, "file:///photos/e.jpg");
    EXPECT_EQ(hits[1].url, "file:///photos/a.jpg");

    kiv::string_list all;
    db.list_all(all);
    std::string names;
    for (const std::string& u : all) names += u.substr(8, 1);
    EXPECT_EQ(sorted(names), "abcde");

    const kiv::string_list stack = {"/photos/c.jpg", "/x/unknown2.jpg", "/photos/a.jpg", "/photos/d.jpg",
                                    "/x/unknown1.jpg", "/photos/e.jpg", "/photos/b.jpg"};
    const struct {
        const char* key;
        const char* order;
    } keys[] = {
        {"rating", "aebdc21"},
        {"coloring", "dbeac21"},
        {"created_datetime", "caebd21"},
        {"url", "abcde21"},
        {"bogus", "c2ad1eb"},
    };
    for (const auto& k : keys) {
        kiv::open_option_list out;
        db.sort_urls(stack, k.key, out);
        std::string order;
        for (const kiv::open_option& o : out) order += o.url.substr(o.url.size() - 5, 1);
        EXPECT_EQ(order, k.order) << k.key;
        EXPECT_EQ(out.front().url.rfind("file://", 0), 0u);
    }
    kiv::open_option_list out;
    db.sort_urls(many, "rating", out);
    ASSERT_EQ(out.size(), many.size());
    EXPECT_EQ(out[0].url, "file:///photos/a.jpg");
    EXPECT_EQ(out[1].url, "file:///photos/e.jpg");
    EXPECT_EQ(out[2].url, "file://" + many[0]);

    // Any bytes a Linux file name may hold travel through the restriction unchanged.
    const std::string odd = "/odd/back\\slash \"quoted\" \x01\t\xff\xfe.jpg";
    kiv::search_digest digest;
    digest.keyword_list = {"oddity"};
    db.index_digest(odd, false, digest);
    const kiv::string_list odd_only = {odd};
    kiv::string_list urls;
    db.run_search(kiv::db_search::restrict_to_urls(odd_only), "oddity", urls);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], odd);

}


// Photos made to tie: a..j indexed in that order, most with the same label, rating, date and
// camera, keywords written in an order where the smallest is neither the first nor the last, a
// photo without any keyword and one with hundreds.
void index_ties(kiv::db_search& db) {
    struct photo {
        const char* name;
        const char* model;
        int rating;
        kiv::time_value created;
        kiv::string_list keywords;
    };
    kiv::string_list many;
    for (int i = 299; i >= 0; --i) many.push_back("w" + std::to_string(1000 + i));
    many.insert(many.begin() + 150, "beach tower");
    const photo photos[] = {
        {"a", "Canon A", 3, 1600000000, {"zeta", "beach", "alpha"}},
        {"b", "Canon A", 3, 1600000000, {"mid", "beach"}},
        {"c", "Canon A", 3, 1600000000, {"beach", "aardvark", "Beach"}},
        {"d", "Canon A", 2, 1500000000, {"sea", "zoo"}},
        {"e", "Canon A", 3, 1600000000, {}},
        {"f", "Canon B", 3, 1600000000, many},
        {"g", "Nikon", 3, 1600000000, {"beach"}},
        {"h", "Canon A", 3, 1600000000, {"beach", "mid"}},
        {"i", "Canon A", 3, 1600000000, {"yak", "kite"}},
        {"j", "Canon B", 3, 1600000000, {"kite"}},
    };
    for (const photo& p : photos) {
        kiv::search_digest d;
        d.created = d.modified = p.created;
        d.rating = p.rating;
        d.coloring = 1;
        d.has_exif = true;
        d.model = p.model;
        d.has_content = true;
        d.description = std::string("golden hour ") + p.name;
        d.keyword_list = p.keywords;
        db.index_digest(std::string("/photos/") + p.name + ".jpg", false, d);
    }
}

// Equal keys keep the order in which the photos were indexed, and a photo with several keyword
// rows is placed by the smallest keyword its joined rows hold, whatever order the database reads
// rows in (reverse_unordered_selects turns every unordered scan around), in the joined form and
// with the keywords looked up per photo or read from each photo's smallest keyword, with and
// without the trigram table.
TEST(search_order, equal_keys_and_keyword_rows_give_one_order_whatever_the_plan) {
    search_test::temp_folder folder;
    kiv::db_search db, plain;
    plain.keyword_trigrams = false;
    ASSERT_TRUE(db.open(folder.path("ties.idx")));
    ASSERT_TRUE(plain.open(folder.path("plain.idx")));
    index_ties(db);
    index_ties(plain);
    ASSERT_TRUE(db.keyword_firsts_complete());
    ASSERT_TRUE(plain.keyword_firsts_complete());
    const auto run = [](kiv::db_search& index, const kiv::search_sql& sql) {
        kiv::string_list urls;
        EXPECT_TRUE(index.run_sql(sql, urls)) << sql.text;
        std::string names;
        for (const std::string& u : urls) names += u.substr(8, 1);
        return names;
    };
    const struct {
        const char* expression;
        const char* order;
    } cases[] = {
        {"@coloring=red", "abcdefghij"},
        {"@rating>=2 @rating<=3 @coloring=red", "dabcefghij"},
        {"@date>=01/01/2010", "dabcefghij"},
        {"@model=Canon", "abcdehifj"},  // f and j: "Canon B"
        {"beach", "cabghf"},            // c: "Beach"; f: "beach tower"
        {"@model=Canon -beach", "idj"},  // no e: it has no keyword row
        {"-beach", "ijd"},
        {"-@model=Canon", "g"},
        {"@rating>=3 beach OR kite", "cabghfij"},  // by every keyword of the photo
        {"beach @rating=3", "cabghf"},
        {"@coloring=red -beach", "ijd"},
        {"@rating=3 @model=Canon -beach -kite", ""},
        {"@model=Canon sea OR kite", "idj"},
        {"kite OR zoo", "ijd"},
        {"@iptc:content:description=golden", "abcdefghij"},
        {"@iptc:content:description=golden -beach", "dij"},  // no e: it has no keyword row
        {"beach mid", "bh"},
        {"beach -zeta", "cbghf"},
        {"BEACH -kite beach OR zoo", "cabghf"},
    };
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.expression);
        std::string first;
        for (kiv::db_search* index : {&db, &plain})
            for (bool looked_up : {true, false})
                for (int firsts = 0; firsts < 4; ++firsts)
                    for (bool one_row : {true, false})
                        for (int grouped_first = 0; grouped_first < 3; ++grouped_first)
                            for (const char* reversed : {"OFF", "ON"}) {
                                ASSERT_TRUE(
                                    index->execute(std::string("PRAGMA reverse_unordered_selects=") + reversed));
                                kiv::search_options options;
                                options.keyword_trigrams = index->has_keyword_trigrams();
                                options.keywords_by_lookup = looked_up;
                                options.keyword_firsts = firsts & 1;
                                options.sort_after_reading = firsts & 2;
                                options.one_info_row = one_row;
                                options.urls_after_grouping = grouped_first > 0;
                                options.keyword_rows_in_order = grouped_first > 1;
                                const kiv::search_sql sql = kiv::build_search_sql({}, c.expression, options);
                                EXPECT_EQ(run(*index, sql), c.order)
                                    << c.expression << " looked up " << looked_up << " smallest keywords " << (firsts & 1) << " sorted after reading " << (firsts & 2)
                                    << " one row " << one_row << " grouped first " << grouped_first << " reversed "
                                    << reversed << "\n"
                                    << sql.text;
                            }
        ASSERT_TRUE(db.execute("PRAGMA reverse_unordered_selects=OFF"));
        kiv::string_list urls;
        db.run_search({}, c.expression, urls);
        for (const std::string& u : urls) first += u.substr(8, 1);
        EXPECT_EQ(first, c.order) << c.expression;
    };
    for (const auto& c : cases) check(c);
    // Keyword rows without a keyword, which another writer may leave: e then has a keyword row,
    // and no smallest keyword, which places it first.
    for (kiv::db_search* index : {&db, &plain})
        ASSERT_TRUE(index->execute("INSERT INTO keywords_table (keyword, url_id) SELECT NULL, url_id FROM "
                                   "urls_table WHERE url = '/photos/e.jpg';"));
    const struct {
        const char* expression;
        const char* order;
    } keywordless[] = {{"@model=Canon -beach", "eidj"}, {"@coloring=red -beach", "eijd"}};
    for (const auto& c : keywordless) check(c);
    // A keyword written as a blob by another writer: a blob comes after every text, whoever
    // sorts.
    for (kiv::db_search* index : {&db, &plain})
        for (const char* statement :
             {"INSERT INTO urls_table (url) VALUES ('/photos/k.jpg');",
              "INSERT INTO exif_table (model, url_id) VALUES ('Canon A', last_insert_rowid());",
              "INSERT INTO keywords_table (keyword, url_id) SELECT x'30', url_id FROM urls_table WHERE url = "
              "'/photos/k.jpg';"})
            ASSERT_TRUE(index->execute(statement));
    const struct {
        const char* expression;
        const char* order;
    } blob[] = {{"@model=Canon -beach", "eidkj"}};
    for (const auto& c : blob) check(c);
}

// What the shapes cost: a label, a label with a rating range or a date range is one range of
// an index with no sort; a keyword that only excludes is never joined, each photo's smallest
// keyword one seek of the keyword index; a camera or caption term reads no row of its table.
TEST(search_order, shapes_read_ranges_and_seeks_instead_of_sorting_or_joining_keywords) {
    search_test::temp_folder folder;
    kiv::db_search db;
    ASSERT_TRUE(db.open(folder.path("ties.idx")));
    index_ties(db);
    db.refresh_statistics();
    const auto plan = [&](const char* expression, bool firsts = false) {
        kiv::search_options options;
        options.keyword_trigrams = true;
        options.keyword_firsts = firsts;
        options.one_info_row = db.one_info_row_per_photo();
        const kiv::search_sql sql = kiv::build_search_sql({}, expression, options);
        std::string text;
        for (const std::string& r : search_test::rows(db, "EXPLAIN QUERY PLAN " + sql.text, sql.values))
            text += r + "\n";
        return text;
    };
    for (const char* expression : {"@coloring=red", "@rating>=2 @rating<=3 @coloring=red", "@date>=01/01/2010"}) {
        const std::string p = plan(expression);
        EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << expression << "\n" << p;
        EXPECT_NE(p.find("COVERING INDEX info_table_c"), std::string::npos) << expression << "\n" << p;
    }
    const std::string p = plan("@model=Canon -beach");
    EXPECT_EQ(p.find("SCAN keywords_table"), std::string::npos) << p;
    EXPECT_NE(p.find("COVERING INDEX keywords_table_url_id_keyword (url_id=?)"), std::string::npos) << p;
    // A camera or caption term reads an index that holds the text, in url_id order: no row of
    // its table, no sort to group.
    EXPECT_NE(p.find("SCAN exif_table USING COVERING INDEX exif_table_url_id_model"), std::string::npos) << p;
    EXPECT_EQ(p.find("TEMP B-TREE FOR GROUP BY"), std::string::npos) << p;
    // With each photo's smallest keyword kept, the same camera search reads no keyword row at
    // all: one row of keyword_firsts per photo, by its key.
    for (const char* expression : {"@model=Canon -beach", "-beach", "@coloring=red -beach"}) {
        const std::string f = plan(expression, true);
        EXPECT_EQ(f.find("keywords_table_url_id_keyword"), std::string::npos) << expression << "\n" << f;
        EXPECT_EQ(f.find("SCAN keywords_table"), std::string::npos) << expression << "\n" << f;
        EXPECT_NE(f.find("SEARCH keyword_firsts USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos)
            << expression << "\n" << f;
    }
    // A keyword: the ranges of the matching texts in keyword_rows, with no pass over
    // keywords_table, keyword_rows or their indexes. Alone, or with other words, their rows in
    // order and no sort; in an OR group, each photo's url fetched once after the grouping.
    for (const char* expression : {"beach", "beach kite -sea", "tower OR kite"}) {
        const std::string k = plan(expression);
        EXPECT_NE(k.find("USING PRIMARY KEY (keyword=?)"), std::string::npos) << k;
        EXPECT_EQ(k.find("SCAN keywords_table"), std::string::npos) << k;
        EXPECT_EQ(k.find("SCAN keyword_rows"), std::string::npos) << k;
        if (std::string(expression).find(" OR ") == std::string::npos) {
            EXPECT_EQ(k.find("TEMP B-TREE"), std::string::npos) << expression << "\n" << k;
        } else {
            EXPECT_NE(k.find("SEARCH urls_table USING COVERING INDEX urls_table_url_id_url (url_id=?)"),
                      std::string::npos) << k;
        }
    }
    const std::string caption = plan("@iptc:content:description=\"%golden hour%\"");
    EXPECT_NE(caption.find("SCAN iptc_content_table USING COVERING INDEX iptc_content_table_url_id_description"),
              std::string::npos) << caption;
    EXPECT_EQ(caption.find("TEMP B-TREE FOR GROUP BY"), std::string::npos) << caption;
}

// The photos of `index_ties` and 90 more of varied labels, ratings, dates, cameras (some
// without), captions and keywords (some without); their urls in the order indexed.
kiv::string_list index_varied(kiv::db_search& db) {
    index_ties(db);  // a..j
    kiv::string_list every;
    for (char c = 'a'; c <= 'j'; ++c) every.push_back(std::string("/photos/") + c + ".jpg");
    for (int i = 0; i < 90; ++i) {
        kiv::search_digest d;
        d.created = d.modified = 1600000000 - (i % 7) * 86400;
        d.rating = i % 4;
        d.coloring = i % 3;
        d.has_exif = i % 5 != 0;
        d.model = i % 2 ? "Canon A" : "Nikon";
        d.has_content = i % 3 == 0;
        d.description = "golden hour";
        d.keyword_list = {i % 4 ? "kite" : "beach", "n" + std::to_string(i)};
        if (i % 9 == 0) d.keyword_list.clear();
        const std::string url = "/photos/n" + std::to_string(i) + ".jpg";
        db.index_digest(url, false, d);
        every.push_back(url);
    }
    return every;
}

// A search within a list: a short list restricts the statement, a list that covers a large share
// of the index is applied to the whole result. Either way: the photos the restricted statement
// finds, in its order, whatever the list holds (urls the index does not know, repeated ones).
TEST(search_within, short_and_long_lists_find_what_the_restricted_statement_finds) {
    search_test::temp_folder folder;
    kiv::db_search db;
    ASSERT_TRUE(db.open(folder.path("within.idx")));
    const kiv::string_list every = index_varied(db);
    kiv::string_list third, all_and_more;
    for (std::size_t i = 0; i < every.size(); i += 3) third.push_back(every[i]);
    all_and_more = every;
    for (int i = 0; i < 40; ++i) all_and_more.push_back("/elsewhere/" + std::to_string(i) + ".jpg");
    all_and_more.insert(all_and_more.end(), third.begin(), third.end());
    std::reverse(all_and_more.begin(), all_and_more.end());
    const kiv::string_list short_list = {"/photos/c.jpg", "/photos/a.jpg", "/photos/n4.jpg"}, none;
    const kiv::string_list* lists[] = {&short_list, &third, &all_and_more, &none};
    const char* expressions[] = {
        "@coloring=red", "@rating>=2 @rating<=3 @coloring=red", "@model=Canon -beach", "beach",
        "-beach", "kite OR zoo", "@iptc:content:description=golden", "@date>=01/01/2010 beach",
        "", "@rating>9",
    };
    std::size_t long_found = 0;
    for (const kiv::string_list* list : lists)
        for (const char* expression : expressions) {
            kiv::string_list restricted, within;
            db.run_search(kiv::db_search::restrict_to_urls(*list), expression, restricted);
            db.search_within(expression, *list, within);
            EXPECT_EQ(db.result_code(), 0) << expression;
            EXPECT_EQ(within, restricted) << expression << " within " << list->size();
            kiv::open_option_list found;
            db.find_within(expression, *list, found);
            ASSERT_EQ(found.size(), restricted.size()) << expression;
            for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].url, "file://" + restricted[i]);
            if (list != &short_list) long_found += within.size();
        }
    EXPECT_GT(long_found, 100u);
}

// A short list drives the statement: it starts from the listed urls and tests every term on the
// photo's own rows, and finds what the planner's form of the restricted statement finds, in the
// same order, for every kind of term, whatever order the database reads rows in, and when rows
// without a url_id make an exclusion exclude every photo.
TEST(search_within, a_short_list_drives_the_statement_and_finds_what_the_restricted_one_finds) {
    search_test::temp_folder folder;
    kiv::db_search db;
    ASSERT_TRUE(db.open(folder.path("driven.idx")));
    const kiv::string_list every = index_varied(db);
    kiv::string_list third, mixed;
    for (std::size_t i = 0; i < every.size(); i += 3) third.push_back(every[i]);
    for (std::size_t i = 0; i < 20; ++i) mixed.push_back(every[every.size() - 1 - i * 4]);
    mixed.insert(mixed.end(), {"/elsewhere/x.jpg", "/photos/a.jpg", "/photos/a.jpg", "/photos/f.jpg"});
    const kiv::string_list short_list = {"/photos/c.jpg", "/photos/a.jpg", "/photos/n4.jpg"}, none;
    const kiv::string_list* lists[] = {&short_list, &third, &mixed, &none};
    const char* expressions[] = {
        "beach", "BEACH kite", "beach OR kite OR zoo", "-beach", "-beach -kite", "@rating>=3",
        "@rating>=2 @rating<=3 @coloring=red", "@coloring=red", "@coloring>=2 @rating<2",
        "@date>=01/01/2010 beach", "@model=Canon -beach", "@model=Canon", "@model=\"Nikon\" @rating=3",
        "@iptc:content:description=\"golden hour%\"", "@rating=3 beach", "beach @rating=3",
        "@rating>=3 beach OR kite", "@url=n1", "-@url=n1", "kite @url=n1", "@url=n1 OR @rating=3",
        "@coloring=red OR @rating=3", "kite -@model=Nikon", "@iptc:content:description=golden -beach",
        "", "@rating>9",
    };
    const auto urls_of = [&](const kiv::search_sql& sql) {
        kiv::string_list urls;
        EXPECT_TRUE(db.first_column_texts(sql.text, sql.values, urls)) << sql.text;
        return urls;
    };
    const auto compare_all = [&](std::size_t& found) {
        for (const kiv::string_list* list : lists)
            for (const char* expression : expressions)
                for (bool one_row : {true, false})
                    for (const char* reversed : {"OFF", "ON"}) {
                        ASSERT_TRUE(db.execute(std::string("PRAGMA reverse_unordered_selects=") + reversed));
                        const kiv::db_search::restriction limit = kiv::db_search::restrict_to_urls(*list);
                        kiv::search_options planned;
                        // Not once a keyword row has no url_id (below): keyword_rows lacks it.
                        planned.keyword_trigrams = db.keyword_texts_complete();
                        planned.one_info_row = one_row;
                        kiv::search_options driven = planned;
                        driven.list_drives = true;
                        const kiv::search_sql sql = kiv::build_search_sql(limit, expression, driven);
                        const kiv::string_list expected = urls_of(kiv::build_search_sql(limit, expression, planned));
                        EXPECT_EQ(urls_of(sql), expected)
                            << expression << " within " << list->size() << " one row " << one_row
                            << " reversed " << reversed << "\n" << sql.text;
                        found += expected.size();
                    }
        ASSERT_TRUE(db.execute("PRAGMA reverse_unordered_selects=OFF"));
    };
    std::size_t found = 0;
    ASSERT_TRUE(db.keyword_texts_complete());
    compare_all(found);
    EXPECT_GT(found, 400u);

    // What the database makes of it: the listed urls first, each photo's rows through their
    // url_id, no table read whole and no trigram search of the whole index.
    for (const char* expression : {"beach", "@model=Canon -beach", "@rating>=3 beach OR kite", "-@url=n1"}) {
        kiv::search_options driven;
        driven.keyword_trigrams = true;
        driven.one_info_row = true;
        driven.list_drives = true;
        const kiv::search_sql sql = kiv::build_search_sql(kiv::db_search::restrict_to_urls(third), expression, driven);
        const std::vector<std::string> plan = search_test::rows(db, "EXPLAIN QUERY PLAN " + sql.text, sql.values);
        ASSERT_FALSE(plan.empty());
        EXPECT_NE(plan.front().find("SEARCH urls_table USING COVERING INDEX urls_table_url (url=?)"), std::string::npos)
            << expression << "\n" << plan.front();
        for (const std::string& step : plan) {
            EXPECT_EQ(step.find("trigrams"), std::string::npos) << expression << "\n" << step;
            if (step.find("SCAN") != std::string::npos) {
                EXPECT_NE(step.find("SCAN json_each"), std::string::npos) << expression << "\n" << step;
            }
        }
    }

    // Rows without a url_id, which another writer may leave: an exclusion they match excludes
    // every photo in both forms.
    ASSERT_TRUE(db.execute("INSERT INTO keywords_table (keyword, url_id) VALUES ('beach', NULL);"));
    ASSERT_TRUE(db.execute("INSERT INTO exif_table (model, url_id) VALUES ('Nikon', NULL);"));
    EXPECT_FALSE(db.keyword_texts_complete());
    kiv::string_list excluded;
    db.run_search(kiv::db_search::restrict_to_urls(third), "-beach", excluded);
    EXPECT_TRUE(excluded.empty());
    found = 0;
    compare_all(found);
    EXPECT_GT(found, 300u);
}

}  // namespace
