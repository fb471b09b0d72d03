#include "catalog/search_query.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/date.h"
#include "meta/tag.h"

namespace kiv {

const search_field search_fields[42] = {
    {"@url", "urls_table", "url", "TEXT"},
    {"@rating", "info_table", "rating", "INTEGER"},
    {"@coloring", "info_table", "coloring", "INTEGER"},
    {"@date", "info_table", "created_datetime", "INTEGER"},
    {"@lat", "gps_table", "latitude", "REAL"},
    {"@lon", "gps_table", "longitude", "REAL"},
    {"@alt", "gps_table", "altitude", "REAL"},
    {"@model", "exif_table", "model", "TEXT"},
    {"@focal_length", "exif_table", "focal_length", "TEXT"},
    {"@aperture", "exif_table", "aperture", "TEXT"},
    {"@exposure_time", "exif_table", "exposure_time", "TEXT"},
    {"@iso", "exif_table", "iso", "TEXT"},
    {"@iptc:contact:creator", "iptc_contact_table", "creator", "TEXT"},
    {"@iptc:contact:job_title", "iptc_contact_table", "job_title", "TEXT"},
    {"@iptc:contact:adress", "iptc_contact_table", "adress", "TEXT"},
    {"@iptc:contact:city", "iptc_contact_table", "city", "TEXT"},
    {"@iptc:contact:state", "iptc_contact_table", "state", "TEXT"},
    {"@iptc:contact:postal_code", "iptc_contact_table", "postal_code", "TEXT"},
    {"@iptc:contact:country", "iptc_contact_table", "country", "TEXT"},
    {"@iptc:contact:phone", "iptc_contact_table", "phone", "TEXT"},
    {"@iptc:contact:email", "iptc_contact_table", "email", "TEXT"},
    {"@iptc:contact:website", "iptc_contact_table", "website", "TEXT"},
    {"@iptc:content:headline", "iptc_content_table", "headline", "TEXT"},
    {"@iptc:content:description", "iptc_content_table", "description", "TEXT"},
    {"@iptc:content:keywords", "iptc_content_table", "keywords", "TEXT"},
    {"@iptc_subject_code", "iptc_content_table", "iptc_subject_code", "TEXT"},
    {"@iptc:content:description_writer", "iptc_content_table", "description_writer", "TEXT"},
    {"@iptc:image:date_created", "iptc_image_table", "date_created", "INTEGER"},
    {"@iptc:image:intellectual_genre", "iptc_image_table", "intellectual_genre", "TEXT"},
    {"@iptc:image:iptc_scene", "iptc_image_table", "iptc_scene", "TEXT"},
    {"@iptc:image:location", "iptc_image_table", "location", "TEXT"},
    {"@iptc:image:city", "iptc_image_table", "city", "TEXT"},
    {"@iptc:image:country", "iptc_image_table", "country", "TEXT"},
    {"@iptc:image:iso_country_code", "iptc_image_table", "iso_country_code", "TEXT"},
    {"@iptc:status:title", "iptc_status_table", "title", "TEXT"},
    {"@iptc:status:job_id", "iptc_status_table", "job_id", "TEXT"},
    {"@iptc:status:instructions", "iptc_status_table", "instructions", "TEXT"},
    {"@iptc:status:provider", "iptc_status_table", "provider", "TEXT"},
    {"@iptc:status:source", "iptc_status_table", "source", "TEXT"},
    {"@iptc:status:copyright_notice", "iptc_status_table", "copyright_notice", "TEXT"},
    {"@iptc:status:right_usage_terms", "iptc_status_table", "right_usage_terms", "TEXT"},
    {nullptr, nullptr, nullptr, nullptr},
};

string_list tokenize_search(const std::string& expression) {
    string_list terms;
    std::size_t start = 0;
    bool quoted = false;
    char previous = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;  // the term goes on from where it started
        } else if (previous == ' ') {
            start = i;
        } else if (c == ' ' && start != i) {
            terms.push_back(expression.substr(start, i - start));
            start = i + 1;
        }
        previous = c;
    }
    // An unclosed quote loses the pending term.
    if (!quoted) terms.push_back(expression.substr(std::min(start, expression.size())));
    return terms;
}

search_target search_field_lookup(const std::string& field_text) {
    const search_field* best = nullptr;
    std::size_t best_length = 0;
    for (const search_field* f = search_fields; f->keyword; ++f) {
        const std::size_t length = std::char_traits<char>::length(f->keyword);
        if (length > best_length && field_text.find(f->keyword) != std::string::npos) {
            best = f;
            best_length = length;
        }
    }
    search_target target;
    if (best) {
        target.table = best->table;
        target.column = best->column;
        target.type = best->type;
    }
    return target;
}

std::string search_operator(const std::string& term) {
    for (const char* op : {">=", "<=", ">", "<", "="})
        if (term.find(op) != std::string::npos) return op;
    return {};
}

namespace {

// The full-text query that narrows a keyword pattern down: every trigram of the runs of three
// ASCII characters or more that hold no wildcard, each a quoted string, all required. A row the
// pattern matches holds them all, and the plain LIKE beside it still decides; empty when no such
// run is left, and the plain scan finds the same rows. Shorter runs narrow nothing down, and this
// SQLite's (3.40) trigram LIKE crashes on some patterns with multi-byte characters, well-formed or
// not. A MATCH rather than the table's own LIKE: for a LIKE the table hands each candidate's text
// back to be tested again, which reads every candidate keyword row twice.
std::string trigram_query(const std::string& pattern) {
    // Enough to narrow any pattern down; a long pattern's other trigrams are left to the LIKE.
    constexpr std::size_t most_trigrams = 32;
    std::vector<std::string> trigrams;
    std::string run;
    const auto end_run = [&] {
        for (std::size_t i = 0; i + 3 <= run.size() && trigrams.size() < most_trigrams; ++i) {
            const std::string t = run.substr(i, 3);
            if (std::find(trigrams.begin(), trigrams.end(), t) == trigrams.end()) trigrams.push_back(t);
        }
        run.clear();
    };
    for (char c : pattern) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '_' || u >= 0x80 || u < 0x20)
            end_run();
        else
            run += c;
    }
    end_run();
    std::string out;
    for (const std::string& t : trigrams) {
        out += out.empty() ? "\"" : " AND \"";
        for (char c : t) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out;
}

}  // namespace

search_term_condition search_condition(const std::string& term, const search_options& options) {
    search_target target;
    std::string value = term;
    const std::string op = search_operator(term);
    if (!term.empty() && term[0] == '@') {
        std::string field_text;
        if (!op.empty()) {
            const std::size_t at = term.find(op);
            field_text = term.substr(0, at);
            value = term.substr(at + op.size());
        }
        target = search_field_lookup(field_text);
    }
    search_term_condition c;
    c.table = target.table;
    c.column = target.column;
    const std::string column = target.table + "." + target.column;
    if (target.type == "TEXT") {
        std::string pattern;
        if (!value.empty() && value[0] == '"')
            pattern = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
        else
            pattern = "%" + value + "%";
        c.condition = column + " LIKE ?";
        std::string narrowing;
        if ((options.keyword_trigrams || options.row_trigrams) && target.table == "keywords_table")
            narrowing = trigram_query(pattern);
        c.values.emplace_back(pattern);
        if (!narrowing.empty() && options.keyword_trigrams) {
            // The distinct texts the trigrams name and the LIKE keeps, then their rows, each
            // text's one range of keyword_rows: read there directly where the statement may take
            // its rows from keyword_rows (`rows_from`), else as the keyword_ids of keywords_table.
            const std::string texts =
                "SELECT keyword_texts.keyword FROM keyword_texts WHERE keyword_texts.text_id IN "
                "(SELECT rowid FROM keyword_texts_trigrams WHERE keyword_texts_trigrams MATCH ?) AND "
                "keyword_texts.keyword LIKE ?";
            c.rows_from = "keyword_rows AS keywords_table";
            c.rows_condition = "(" + c.condition + " AND keywords_table.keyword IN (" + texts + "))";
            c.condition = "(" + c.condition +
                          " AND keywords_table.keyword_id IN (SELECT keyword_rows.keyword_id FROM "
                          "keyword_rows WHERE keyword_rows.keyword IN (" + texts + ")))";
            c.values.emplace_back(std::move(narrowing));
            c.values.emplace_back(std::move(pattern));
        } else if (!narrowing.empty()) {
            c.condition = "(" + c.condition +
                          " AND keywords_table.keyword_id IN (SELECT rowid FROM keywords_trigrams "
                          "WHERE keywords_trigrams MATCH ?))";
            c.values.emplace_back(std::move(narrowing));
        }
    } else if (target.column == "created_datetime" || target.column == "date_created") {
        c.condition = column + " " + op + " ?";
        c.values.emplace_back(std::int64_t{parse_time(value, "%02d/%02d/%04dT%02d:%02d:%02d")});
    } else if (target.column == "coloring") {
        c.condition = column + " " + op + " ?";
        c.values.emplace_back(std::int64_t{meta::parse_color_label_text(value)});
    } else {
        // As typed: the column's numeric affinity turns a number text into a number, and a
        // missing value stays a text, which no number equals.
        c.condition = column + " " + op + " ?";
        c.values.emplace_back(value);
    }
    return c;
}

namespace {

bool is_or(const std::string& term) { return term == "OR" || term == "or"; }

void add_unique(std::vector<std::pair<std::string, std::string>>& list,
                const std::pair<std::string, std::string>& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// "first.url_id IN (SELECT t.url_id FROM t WHERE condition)": one term tested against the
// photo's own rows of its table, whatever the outer row is. As a filter only ('+'), the list
// never drives the outer loop: otherwise the planner walks a long list of url_ids (a rating or
// a date bound matches most photos) instead of the first term's own index range.
// `per_photo`: the list is made for each photo from its own rows (through the table's url_id
// index) instead of once for the whole index. A row without a url_id is kept in it, as the
// whole list holds it: "x IN (..., NULL)" is NULL, not false, when x is not in the list, and
// the NOT of an exclusion must keep that. A urls_table term is the photo's own row, whose
// url_id is never NULL.
std::string photo_has(const std::string& outer_table, const search_term_condition& c,
                      bool filter_only, bool per_photo) {
    if (per_photo) {
        if (c.table == "urls_table") return "COALESCE((" + c.condition + "), 0)";
        return outer_table + ".url_id IN (SELECT " + c.table + ".url_id FROM " + c.table + " WHERE (" +
               c.table + ".url_id = urls_table.url_id OR " + c.table + ".url_id IS NULL) AND (" +
               c.condition + "))";
    }
    // keyword_rows holds the rows with a url_id, and the list is only of rows the term matches.
    if (!c.rows_from.empty())
        return (filter_only ? "+" : "") + outer_table + ".url_id IN (SELECT " + c.table +
               ".url_id FROM " + c.rows_from + " WHERE " + c.rows_condition + ")";
    return (filter_only ? "+" : "") + outer_table + ".url_id IN (SELECT " + c.table +
           ".url_id FROM " + c.table + " WHERE " + c.condition + ")";
}

// Whether the first term's table may drive the statement and name its groups: a table that
// holds one row per photo. Grouping by urls_table makes the planner walk every url in order to
// skip a sort; grouping by the driving table's url_id (the same value, through the join) lets it
// start from the term's index. Keyword rows are left as they were: a photo has many.
bool drives_by_first_table(const std::string& table) {
    return table != "keywords_table" && table != "urls_table";
}

}  // namespace

search_sql build_search_sql(const db_search::restriction& restriction, const std::string& expression,
                            const search_options& asked) {
    const bool per_photo = asked.list_drives && !restriction.sql.empty();
    search_options options = asked;
    // Its candidates are found in the whole index before the first listed photo is looked at.
    if (per_photo) options.keyword_trigrams = options.row_trigrams = false;
    const string_list terms = tokenize_search(expression);
    string_list and_group, or_group, not_group;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const std::string& t = terms[i];
        if (!t.empty() && t[0] == '-') {
            not_group.push_back(t.substr(1));
        } else if ((i + 1 < terms.size() && is_or(terms[i + 1])) || (i > 0 && is_or(terms[i - 1]))) {
            or_group.push_back(t);
        } else if (!is_or(t)) {
            and_group.push_back(t);
        }
    }
    // An OR group of one term is left out beside other terms; standing alone it is the query.
    // Without any term (an unclosed quote alone, a lone "OR") there is nothing to search for,
    // and an empty text is not run.
    if (and_group.empty() && or_group.size() == 1) std::swap(and_group, or_group);
    if (or_group.size() < 2) or_group.clear();
    if (and_group.empty() && or_group.empty() && not_group.empty()) return {};

    std::vector<std::string> tables;  // in first-use order
    std::vector<std::pair<std::string, std::string>> columns;
    search_sql sql;
    auto make = [&](const std::string& term) {
        search_term_condition c = search_condition(term, options);
        if (std::find(tables.begin(), tables.end(), c.table) == tables.end()) tables.push_back(c.table);
        add_unique(columns, {c.table, c.column});
        return c;
    };
    auto take_values = [&](const search_term_condition& c) {
        sql.values.insert(sql.values.end(), c.values.begin(), c.values.end());
    };

    std::string body = "(";
    std::string previous_table;
    const bool drive_first = !and_group.empty() && drives_by_first_table(
        search_condition(and_group.front(), options).table);
    std::vector<search_term_condition> and_conditions;
    for (const std::string& t : and_group) and_conditions.push_back(make(t));
    // Whether a condition reads keywords_table's joined rows themselves: the first AND term, or
    // the terms of an OR group standing alone. Every other keyword term is a list of url_ids.
    bool keywords_read = !and_conditions.empty() && and_conditions.front().table == "keywords_table";
    if (and_group.empty())
        for (const std::string& t : or_group)
            keywords_read = keywords_read || search_condition(t, options).table == "keywords_table";
    const auto outer = [&](const std::string& table) {
        return !keywords_read && options.keywords_by_lookup && table == "keywords_table"
                   ? std::string("urls_table")
                   : table;
    };
    // With one info row per photo, "a row of the photo with A and a row with B" is "its row
    // with A and B": the info terms after the first become one condition, on the first term's
    // own row when that is an info term too (a date range is then one index range), else in
    // one list. Their place among the terms changes no result.
    const auto merged = [&](std::size_t i) {
        return options.one_info_row && i > 0 && and_conditions[i].table == "info_table";
    };
    search_term_condition info_terms;
    info_terms.table = "info_table";
    for (std::size_t i = 0; i < and_conditions.size(); ++i)
        if (merged(i)) {
            info_terms.condition += (info_terms.condition.empty() ? "" : " AND ") + and_conditions[i].condition;
            info_terms.values.insert(info_terms.values.end(), and_conditions[i].values.begin(),
                                     and_conditions[i].values.end());
        }
    const bool on_first_row = !info_terms.condition.empty() && and_conditions.front().table == "info_table";
    bool info_terms_written = false;
    for (std::size_t i = 0; i < and_conditions.size(); ++i) {
        const search_term_condition& c = and_conditions[i];
        if (i == 0) {
            body += c.rows_from.empty() ? c.condition : c.rows_condition;
            take_values(c);
            if (on_first_row) {
                body += " AND " + info_terms.condition;
                take_values(info_terms);
                info_terms_written = true;
            }
        } else if (!merged(i)) {
            body += " AND " + photo_has(outer(previous_table), c, drive_first, per_photo);
            take_values(c);
        } else if (!info_terms_written) {
            body += " AND " + photo_has(outer(previous_table), info_terms, drive_first, per_photo);
            take_values(info_terms);
            info_terms_written = true;
        }
        previous_table = c.table;
    }
    if (!or_group.empty()) {
        std::vector<search_term_condition> conditions;
        for (const std::string& t : or_group) conditions.push_back(make(t));
        if (!and_group.empty()) {
            // Each term against the photo's rows of its own table, so that terms on different
            // tables are each tested on their own table.
            body += " AND (";
            for (std::size_t i = 0; i < conditions.size(); ++i) {
                body += (i ? " OR " : "") + photo_has(outer(tables.front()), conditions[i], drive_first, per_photo);
                take_values(conditions[i]);
            }
            body += ")";
        } else {
            for (std::size_t i = 0; i < conditions.size(); ++i) {
                body += (i ? " OR " : "") + conditions[i].condition;
                take_values(conditions[i]);
            }
        }
    }
    // Only exclusions: every indexed photo, less those.
    if (and_group.empty() && or_group.empty()) body += "1";
    body += ")";
    if (!not_group.empty()) {
        std::vector<search_term_condition> conditions;
        for (const std::string& t : not_group) conditions.push_back(make(t));
        body += " AND NOT (";
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            body += (i ? " OR " : "") + photo_has(outer(tables.front()), conditions[i], drive_first, per_photo);
            take_values(conditions[i]);
        }
        body += ")";
    }
    body += restriction.sql + " ";
    sql.values.insert(sql.values.end(), restriction.values.begin(), restriction.values.end());

    const bool keywords_looked_up = outer("keywords_table") == "urls_table" &&
                         std::find(tables.begin(), tables.end(), "keywords_table") != tables.end();

    // The first term's rows may come from keyword_rows: every row the statement keeps then
    // matches it, and so has a keyword.
    const auto from = [&](const std::string& table) {
        return table == "keywords_table" && !and_conditions.empty() && !and_conditions.front().rows_from.empty()
                   ? and_conditions.front().rows_from
                   : table;
    };
    std::string& s = sql.text;
    // The photos' own urls_table (the statement's, joined on url_id), read through the urls'
    // schema where the connection has one.
    const std::string urls_source = options.urls_by_index && options.urls_schema && restriction.sql.empty()
                                        ? "urls_db.urls_table AS urls_table"
                                        : "urls_table";
    const bool info_columns_only =
        !columns.empty() && std::all_of(columns.begin(), columns.end(), [](const auto& c) {
            return c.first == "info_table";
        });
    // Every term on the keywords and the first one's rows from keyword_rows: read by text, then
    // url_id, a photo's first row comes at its smallest matching keyword, and among photos whose
    // smallest is the same text, by url_id: the order asked for. The photos are then taken at
    // their first rows and their urls read once each, where grouping and ordering them sorted
    // every matching row and then every photo.
    if (options.keyword_rows_in_order && restriction.sql.empty() && !and_conditions.empty() &&
        !and_conditions.front().rows_from.empty() && tables.size() == 1 && tables.front() == "keywords_table" &&
        columns.size() == 1) {
        s = "SELECT keywords_table.url_id FROM " + and_conditions.front().rows_from + " WHERE (" + body +
            ") ORDER BY keywords_table.keyword, keywords_table.url_id ;";
        sql.first_row_per_photo = true;
        return sql;
    }
    // Where the keyword rows drive and no condition names urls_table, the photos are grouped
    // from their own tables first and each found photo's url is fetched once, after: joined
    // before the grouping, a photo with several matching keyword rows (a third more rows than
    // photos at a million) had its url fetched for each. The order keys come out with the
    // groups, so the order stays the statement's own. The tables with one row per photo gain
    // nothing from it: a caption search measured slower.
    if (options.urls_after_grouping && restriction.sql.empty() && !keywords_looked_up &&
        !tables.empty() && tables.front() == "keywords_table" &&
        std::find(tables.begin(), tables.end(), "urls_table") == tables.end() &&
        !(options.one_info_row && info_columns_only)) {
        const std::string& first = tables.front();
        std::string inner = "SELECT " + first + ".url_id AS id, COUNT(*) AS COUNTER";
        std::string keys;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            inner += ", MIN(" + columns[i].first + "." + columns[i].second + ") AS key" + std::to_string(i);
            keys += "found.key" + std::to_string(i) + ", ";
        }
        std::string joined;
        for (const std::string& t : tables) {
            inner += (t == first ? " FROM " : ", ") + from(t);
            if (t != first) joined += (joined.empty() ? "" : " AND ") + t + ".url_id = " + first + ".url_id";
        }
        inner += " WHERE (" + body + ") ";
        if (!joined.empty()) inner += " AND (" + joined + ")";
        // A keyword term's rows come from the ranges of their texts; grouped in url_id order
        // they would be read through the whole index of keyword rows by photo instead.
        inner += " GROUP BY +" + first + ".url_id";
        s = "SELECT urls_table.url, found.COUNTER FROM (" + inner + ") AS found CROSS JOIN " + urls_source;
        if (options.urls_by_index) s += " INDEXED BY urls_table_url_id_url";
        s += " WHERE urls_table.url_id = found.id ORDER BY " + keys + "found.id ;";
        return sql;
    }
    // One info row per photo and no other table: every group would be one joined row.
    const bool row_per_photo = options.one_info_row && info_columns_only;
    // A table with one row per photo drives and the keywords are only looked up (a word that
    // excludes): its photos are grouped first, each with its smallest keyword looked up once,
    // which also tells that it has a keyword row unless it is NULL, and each found photo's url
    // is fetched after. Joined, the photo's keyword rows were looked up twice, once to require
    // one and once for the order, at a million photos mostly pages not in the cache.
    if (options.urls_after_grouping && restriction.sql.empty() && keywords_looked_up && drive_first &&
        tables.size() == 2 && tables.back() == "keywords_table" && body.find("urls_table") == std::string::npos) {
        const std::string& first = tables.front();
        std::string inner = "SELECT " + first + ".url_id AS id, COUNT(*) AS COUNTER";
        std::string keys, keyword_key;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string key = "key" + std::to_string(i);
            if (columns[i].first == "keywords_table" && options.keyword_firsts) {
                keys += "keyword_firsts.keyword, ";
                continue;
            }
            if (columns[i].first == "keywords_table") {
                inner += ", (SELECT MIN(keywords_table.keyword) FROM keywords_table WHERE keywords_table.url_id = " +
                         first + ".url_id) AS " + key;
                keyword_key = "found." + key;
            } else {
                inner += ", MIN(" + columns[i].first + "." + columns[i].second + ") AS " + key;
            }
            keys += "found." + key + ", ";
        }
        inner += " FROM " + first + " WHERE (" + body + ") GROUP BY " + first + ".url_id";
        if (options.keyword_firsts) {
            // The groups come by url_id, and so are the photos' rows of smallest keywords and
            // their urls read, each page once: a photo with no row there has no keyword row.
            // Then the photos are sorted by their keys as they are read out
            // (`search_sql::sort_keys`): the database's sort of the rows took a third of the
            // search, and reading the urls after it, in the sorted order, cost more still.
            if (options.sort_after_reading) {
                keys += "found.id";
                s = "SELECT urls_table.url, " + keys + " FROM (" + inner + ") AS found CROSS JOIN keyword_firsts CROSS JOIN " +
                    urls_source;
                sql.sort_keys = static_cast<int>(columns.size()) + 1;
            } else {
                s = "SELECT urls_table.url, found.COUNTER FROM (" + inner + ") AS found CROSS JOIN keyword_firsts CROSS JOIN " +
                    urls_source;
            }
            if (options.urls_by_index) s += " INDEXED BY urls_table_url_id_url";
            s += " WHERE keyword_firsts.url_id = found.id AND urls_table.url_id = found.id";
            s += options.sort_after_reading ? " ;" : " ORDER BY " + keys + "found.id ;";
            return sql;
        }
        s = "SELECT urls_table.url, found.COUNTER FROM (" + inner + ") AS found CROSS JOIN " + urls_source;
        if (options.urls_by_index) s += " INDEXED BY urls_table_url_id_url";
        s += " WHERE urls_table.url_id = found.id AND (" + keyword_key +
             " IS NOT NULL OR EXISTS (SELECT 1 FROM keywords_table WHERE keywords_table.url_id = found.id)) ORDER BY " +
             keys + "found.id ;";
        return sql;
    }
    s = row_per_photo ? "SELECT urls_table.url, 1 AS COUNTER " : "SELECT urls_table.url, COUNT(*) AS COUNTER ";
    const std::size_t selected = s.size();  // what follows is the same whatever is selected
    s += "FROM " + urls_source;
    if (options.urls_by_index && restriction.sql.empty()) s += " INDEXED BY urls_table_url_id_url";
    std::string joins;
    for (const std::string& t : tables) {
        if (t == "urls_table" || (t == "keywords_table" && keywords_looked_up)) continue;
        // CROSS JOIN keeps the tables in this order: the listed urls first.
        s += (per_photo ? " CROSS JOIN " : ", ") + from(t);
        joins += (joins.empty() ? "" : " AND ") + t + ".url_id = urls_table.url_id";
    }
    s += " WHERE (" + body + ") ";
    if (!joins.empty()) s += " AND (" + joins + ")";
    // The join asked for one keyword row at least.
    if (keywords_looked_up)
        s += options.keyword_firsts
                 ? " AND EXISTS (SELECT 1 FROM keyword_firsts WHERE keyword_firsts.url_id = urls_table.url_id)"
                 : " AND EXISTS (SELECT 1 FROM keywords_table WHERE keywords_table.url_id = urls_table.url_id)";

    if (row_per_photo) {
        // Each photo is one joined row, so no grouping: its order is its columns' and then its
        // url_id, which a range of the columns' index gives without a sort. Grouped anyway, the
        // rows cost twice the steps (the groups' keys compared and their counts kept).
        std::string key;
        for (const auto& [table, column] : columns) key += table + "." + column + ", ";
        key += "info_table.url_id";
        s += " ORDER BY " + key + " ;";
        return sql;
    }
    const std::string group = (drive_first ? tables.front() : std::string("urls_table")) + ".url_id";
    std::string order;
    for (const auto& [table, column] : columns) {
        if (table == "keywords_table" && keywords_looked_up && options.keyword_firsts)
            order += "(SELECT keyword_firsts.keyword FROM keyword_firsts WHERE keyword_firsts.url_id = "
                     "urls_table.url_id), ";
        else if (table == "keywords_table" && keywords_looked_up)
            order += "(SELECT MIN(keywords_table.keyword) FROM keywords_table WHERE keywords_table.url_id = "
                     "urls_table.url_id), ";
        else
            order += "MIN(" + table + "." + column + "), ";
    }
    order += group;
    if (options.sort_after_reading && restriction.sql.empty()) {
        // The groups come in the order they are read, each with its keys, and the program sorts
        // them (`search_sql::sort_keys`): the database's sort of a caption search's photos, its
        // long texts the keys, was half of the search.
        s = "SELECT urls_table.url, " + order + " " + s.substr(selected) + " GROUP BY " + group + " ;";
        sql.sort_keys = static_cast<int>(columns.size()) + 1;
        return sql;
    }
    s += " GROUP BY " + group + " ORDER BY " + order + " ;";
    return sql;
}

// --- queries on an open index ------------------------------------------------------------------

namespace {

// The urls as one JSON array text, so that a restriction of any length is one bound value.
std::string json_array(const string_list& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (unsigned char c : urls[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

db_search::restriction db_search::restrict_to_urls(const string_list& urls) {
    restriction r;
    r.sql = " AND urls_table.url IN (SELECT value FROM json_each(?)) ";
    r.values.emplace_back(json_array(urls));
    return r;
}

void db_search::run_search(const restriction& limit, const std::string& expression,
                           string_list& urls) {
    search_options options;
    // Looked at for every search: another connection may have completed the texts meanwhile.
    has_keyword_trigrams_ = keyword_texts_complete();
    options.keyword_trigrams = has_keyword_trigrams_;
    options.row_trigrams = !has_keyword_trigrams_ && has_row_trigrams_;
    options.urls_by_index = has_url_index_;
    options.urls_schema = has_url_schema_;
    options.one_info_row = one_info_row_per_photo();
    options.keyword_firsts = keyword_firsts_complete();
    run_search(limit, expression, options, urls);
}

void db_search::run_search(const restriction& limit, const std::string& expression,
                           const search_options& options, string_list& urls) {
    run_sql(build_search_sql(limit, expression, options), urls);
}

void db_search::find(const std::string& expression, open_option_list& found) {
    string_list urls;
    run_search({}, expression, urls);
    make_open_options(urls, found);
}

void db_search::find_within(const std::string& expression, const string_list& within,
                            open_option_list& found) {
    string_list urls;
    search_within(expression, within, urls);
    make_open_options(urls, found);
}

namespace {

// A list at least this share of the index (1 / N) is applied to the whole index's result instead
// of inside the statement. The planner takes any list for a short one and starts from it: each
// listed photo then costs its seeks (1.5 to 10 microseconds at a million photos, and at 100,000
// photos plans that cost 170 microseconds per listed photo), while the whole index's result costs
// what the search alone costs. Below this share, starting from the list wins for the broad
// searches (a camera matching a fifth of the index).
constexpr std::size_t large_list_share = 16;
// A list at most this share of the index (1 / N), or of at most `short_list_photos`, drives the
// statement: a few seeks per listed photo (about 10 microseconds at a million photos) cost
// less than the whole index's candidates of most searches. Between the two the planner
// chooses.
constexpr std::size_t short_list_share = 256;
constexpr std::size_t short_list_photos = 64;

// Keeps the urls of `all` that `listed` names, in their order: an open-addressed table of the
// positions in `all` (the result is usually far shorter than a catalog's list, and the
// machine's fresh memory is slow to touch), probed by each listed url.
void keep_listed(string_list& all, const string_list& listed, string_list& out) {
    constexpr std::uint32_t empty = 0xffffffffu;
    std::size_t capacity = 16;
    while (capacity < 2 * all.size()) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, empty);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::size_t at = hash(all[i]) & mask;
        while (slots[at] != empty) at = (at + 1) & mask;
        slots[at] = static_cast<std::uint32_t>(i);
    }
    std::vector<char> keep(all.size(), 0);
    for (const std::string& url : listed)
        // Every position holding the url: a file may hold one url under two url_ids.
        for (std::size_t at = hash(url) & mask; slots[at] != empty; at = (at + 1) & mask)
            if (all[slots[at]] == url) keep[slots[at]] = 1;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (keep[i]) out.push_back(std::move(all[i]));
}

}  // namespace

void db_search::search_within(const std::string& expression, const string_list& within,
                              string_list& urls) {
    // url_ids are never reused and urls_table rows never deleted: the largest tells the size.
    std::string last_id;
    execute("SELECT MAX(url_id) FROM urls_table;", {}, [&](int n, const char* const* texts) {
        if (n > 0 && texts[0]) last_id = texts[0];
    });
    const auto photos = static_cast<std::size_t>(std::strtoull(last_id.c_str(), nullptr, 10));
    if (last_id.empty() || within.size() <= short_list_photos ||
        within.size() * short_list_share <= photos) {
        search_options options;
        options.one_info_row = one_info_row_per_photo();
        options.keyword_firsts = keyword_firsts_complete();
        options.list_drives = true;
        run_search(restrict_to_urls(within), expression, options, urls);
        return;
    }
    if (within.size() * large_list_share < photos) {
        run_search(restrict_to_urls(within), expression, urls);
        return;
    }
    // The restriction keeps or drops all the rows of a photo, and the order is total (its last
    // key is the photo's url_id): the photos of the list in the whole result, in its order, are
    // what the restricted statement finds, in the same order.
    string_list all;
    run_search({}, expression, all);
    if (result_code_ != 0) return;  // nothing, as a failed restricted statement gives
    keep_listed(all, within, urls);
}

void db_search::list_all(string_list& urls) {
    const char* sql =
        "SELECT urls_table.url, COUNT(*) AS COUNTER FROM urls_table, info_table "
        "WHERE  (info_table.url_id = urls_table.url_id) "
        "GROUP BY urls_table.url_id ORDER BY COUNTER DESC;";
    show_statement_on_failure_ = true;
    execute(sql, {}, [&](int n, const char* const* texts) {
        if (n > 0) urls.emplace_back(texts[0] ? texts[0] : "");
    });
    show_statement_on_failure_ = false;
}

void db_search::sort_urls(const string_list& urls, const std::string& key,
                          open_option_list& sorted) {
    std::string order;
    if (key == "rating" || key == "coloring")
        order = "info_table." + key + " DESC";
    else if (key == "created_datetime")
        order = "info_table.created_datetime ASC";
    else if (key == "url")
        order = "urls_table.url ASC";
    string_list selection;
    if (!order.empty()) {
        const restriction limit = restrict_to_urls(urls);
        const std::string sql =
            "SELECT urls_table.url, COUNT(*) AS COUNTER FROM urls_table, info_table "
            "WHERE (info_table.url_id = urls_table.url_id)" + limit.sql +
            "GROUP BY urls_table.url_id ORDER BY " + order + ", urls_table.filename ASC;";
        show_statement_on_failure_ = true;
        if (!execute(sql, limit.values, [&](int n, const char* const* texts) {
                if (n > 0) selection.emplace_back(texts[0] ? texts[0] : "");
            }))
            selection.clear();
        show_statement_on_failure_ = false;
    } else {
        report_failure("unknown sort key: " + key, 1);
    }
    string_list added, missing;
    diff_string_lists(selection, urls, added, missing);
    if (!added.empty()) std::printf("Added urls\n");
    // Photos the index does not know keep their stack order after the known ones.
    append_string_list(missing, selection);
    make_open_options(selection, sorted);
}

}  // namespace kiv
