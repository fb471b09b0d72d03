// The search language: a line such as  @rating>=3 @coloring=red beach -sunset "sea view"
// turned into one SELECT over the search index.
//
// Terms are separated by blanks; a double-quoted stretch keeps its blanks. A term beginning with
// '-' excludes what it matches; terms beside an "OR" (or "or") form the OR group; every other
// term must match. "@field<op>value" searches one column (`search_fields`), any other term the
// keywords. Text columns match with LIKE (anywhere, or the whole text for a quoted value), dates
// are day-first "DD/MM/YYYYTHH:MM:SS", colour labels a code or a name, and numbers compare as
// numbers.
//
// What stays true: no text the user typed reaches the SQL text. Every value is a bound parameter,
// and the statement's fixed words come from the field table alone, so a word such as
// x') OR 1=1 -- is searched for like any other.
#pragma once

#include <string>

#include "catalog/db_search.h"

namespace kiv {

// One row of the field table: the keyword a term names, and the table, column and SQL type it
// searches.
struct search_field {
    const char* keyword;
    const char* table;
    const char* column;
    const char* type;
};
// The 41 fields, followed by an end row of null texts.
extern const search_field search_fields[42];

// What a term searches when no field fits: the keywords.
struct search_target {
    std::string table = "keywords_table";
    std::string column = "keyword";
    std::string type = "TEXT";
};

string_list tokenize_search(const std::string& expression);
// The row whose keyword occurs in the field text (the longest when several do); the keywords
// otherwise.
search_target search_field_lookup(const std::string& field_text);
// The first of ">=", "<=", ">", "<", "=" found anywhere in the term; empty when none is.
std::string search_operator(const std::string& term);

// A term's condition, with '?' where its value goes, and what it searches.
struct search_term_condition {
    std::string condition;
    std::string table;
    std::string column;
    sql_values values;
    // With the keyword texts, a word term may take its rows from keyword_rows (`rows_from`,
    // named as keywords_table) where only rows it matches are kept, with `rows_condition` (the
    // same values); `condition` is for keywords_table's own rows.
    std::string rows_from;
    std::string rows_condition;
};
// How the statement may reach the rows: with the keyword texts and their trigram table
// (`keyword_trigrams`), a word term whose pattern holds three characters in a row without
// wildcards first takes the distinct texts the trigram index names and its LIKE keeps, then the
// rows holding those texts, and applies its LIKE to them too, so it finds exactly what the LIKE
// alone finds. With the earlier versions' trigram table over the keyword rows (`row_trigrams`,
// while the texts are not complete), it takes the rows that table names and applies its LIKE.
struct search_options {
    bool keyword_trigrams = false;
    bool row_trigrams = false;
    // No photo has two info_table rows (`db_search::one_info_row_per_photo`): the AND terms on
    // info_table are then one condition on the photo's row instead of a list per term.
    bool one_info_row = false;
    // A keywords_table that no condition reads directly (its terms are all lists of url_ids, or
    // it is there for a negated term) is not joined: a photo's keyword rows are then looked at
    // only to require one and to take the smallest, which the (url_id, keyword) index gives in
    // one seek each. Off only to compare with the joined form.
    bool keywords_by_lookup = true;
    // The file has the index of urls_table's url_id with the url (`db_search::has_url_index`):
    // a statement without a restriction then reads each photo's url from it instead of from the
    // table's wider rows. (A restriction by urls may need urls_table's index on the url.)
    bool urls_by_index = false;
    // With `urls_by_index`, the statement without a restriction reads the urls through the
    // connection's schema of its own for them (`db_search::has_url_schema`).
    bool urls_schema = false;
    // With a restriction by urls: the statement starts from the listed urls and reaches every
    // other table through its url_id index, each term tested on the photo's own rows. The
    // planner takes any list for a short one but may still start from a term's rows (the
    // keyword trigram candidates of the whole index, a camera's fifth of it); a stack of a few
    // hundred photos then paid for the whole index's search. Only for lists that are short
    // against the index, and without the trigram narrowing, which would be built for the whole
    // index first.
    bool list_drives = false;
    // Where the keyword rows drive and no condition names urls_table, group the photos from their
    // own tables and fetch each found photo's url once, after. Off only to compare with the
    // joined form.
    bool urls_after_grouping = true;
    // Where every term searches the keywords and the first is narrowed by the texts, the rows
    // are read in the order of keyword_rows, by text and then url_id, which is the order of the
    // result at each photo's first row (its smallest matching keyword): the statement gives the
    // url_ids so, and the photos are taken at their first row with no grouping or sorting
    // (`search_sql::first_row_per_photo`). Off only to compare with the grouped form.
    bool keyword_rows_in_order = true;
    // Each photo's smallest keyword is complete in keyword_firsts
    // (`db_search::keyword_firsts_complete`): keywords that are only looked up (to require a
    // keyword row and for the order) are read there, one compact row per photo.
    bool keyword_firsts = false;
    // Where the statement reads its photos in an order of its own and would then sort them (a
    // camera without a keyword by `keyword_firsts`, the grouped searches without a restriction),
    // it gives their keys and the program sorts them (`search_sql::sort_keys`). Off only to
    // compare with the database's sort.
    bool sort_after_reading = true;
};

search_term_condition search_condition(const std::string& term, const search_options& options = {});

// The statement of an expression, its values in the order of the '?' in the text.
//
// Its order: by the searched columns ascending, as the language has it; a photo with several
// rows in a table (its keywords) is placed by the smallest of the values its joined rows hold,
// and photos with equal values by url_id, that is in the order they were first indexed. Both
// are fixed in the statement, so that no plan of the database changes a search's order.
struct search_sql {
    std::string text;
    sql_values values;
    // The statement gives url_ids instead of urls, a photo once for each row it matched, and the
    // photos in the result's order at their first row: the result is each url_id at its first
    // row, with its url read after (`db_search::run_sql`).
    bool first_row_per_photo = false;
    // The statement gives each photo once, its url and then this many order keys, in no order
    // of its own: the result is the urls by their keys, compared as the database compares
    // values (`db_search::run_sql`). The last key tells every photo apart.
    int sort_keys = 0;
};
search_sql build_search_sql(const db_search::restriction& restriction, const std::string& expression,
                            const search_options& options = {});

}  // namespace kiv
