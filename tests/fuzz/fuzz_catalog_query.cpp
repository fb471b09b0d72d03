// The search language on arbitrary lines: every expression becomes a statement that the
// database accepts (or none at all), with one bound value per '?', and nothing typed reaches the
// statement's text; both with and without the keyword trigram table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/db_search.h"
#include "catalog/search_query.h"

namespace {

kiv::db_search& index_with(bool trigrams) {
    static kiv::db_search with, without;
    static bool opened = [] {
        without.keyword_trigrams = false;
        return with.open(":memory:") && without.open(":memory:");
    }();
    if (!opened) std::abort();
    return trigrams ? with : without;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string expression(reinterpret_cast<const char*>(data), size);
    for (bool trigrams : {false, true}) {
        kiv::search_options options;
        options.keyword_trigrams = trigrams;
        const kiv::search_sql sql = kiv::build_search_sql({}, expression, options);
        // The text holds fixed words only: no quote, no NUL, one ';' at its very end.
        std::size_t marks = 0;
        for (char c : sql.text) {
            if (c == '\'' || c == '"' || c == '\0') std::abort();
            if (c == '?') ++marks;
        }
        if (marks != sql.values.size()) std::abort();
        if (!sql.text.empty() && sql.text.find(';') != sql.text.size() - 1) std::abort();
        kiv::db_search& db = index_with(trigrams);
        kiv::string_list urls;
        db.run_search({}, expression, urls);
        if (db.result_code() != 0 || !urls.empty()) std::abort();
    }
    return 0;
}
