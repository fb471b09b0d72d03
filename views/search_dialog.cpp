/*
 * Builds two modal dialogs: a search form that composes a query from its ticked sections, and a
 * small one with a single query field. In the form, create lays everything out hidden and connects
 * the handlers last; a change in a control then leads through update_preview to build_query.
 * Showing the form records its state, OK records it again and hands the query to add_smart_stack,
 * and Cancel puts the recorded state back. The flags restoring_ and rewriting_ keep the handlers
 * from reacting to the form's own writes.
 */
#include "views/search_dialog.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "framework/date.h"
#include "ui/interface_text.h"

namespace kiv {

namespace {

constexpr colour dialog_background{30, 30, 30, 255};

// Indexed like labels.boxes, so the order must match the boxes and there must be a term for each
// box. The leading space lets build_query append terms directly.
const char* const coloring_terms[8] = {" @coloring=none",  " @coloring=red",  " @coloring=orange",
                                       " @coloring=yellow", " @coloring=green", " @coloring=blue",
                                       " @coloring=purple", " @coloring=gray"};

// Captions, positions and start texts share one index: day, month, year, hour, minute. build_query
// reads the fields by the same index, so a change of order has to be made in all of these places.
const char* const date_captions[5] = {"str_days", "str_months", "str_years", "str_hours", "str_minutes"};
const int date_field_x[5] = {142, 247, 340, 481, 589};
const char* const date_start[5] = {"30", "12", "2010", "10", "55"};

std::string labelled(const char* key) { return interface_text(key) + ":"; }

const char* skip_blanks(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
    return p;
}

// Splits on white space; runs of blanks and blanks at the ends yield no empty words.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

// Reads the number at the start of the text and ignores what follows: "12abc" gives 12. Empty
// text, text without a leading number and a number too large for int give 0. Blanks and a plus
// sign are skipped by hand because from_chars accepts neither.
int read_form_integer(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* p = skip_blanks(text.data(), end);
    if (p != end && *p == '+') ++p;
    int value = 0;
    if (std::from_chars(p, end, value).ec != std::errc()) return 0;
    return value;
}

// Follows the same rules as read_form_integer. from_chars does not depend on the locale, so the
// decimal separator is the point and "1,5" reads as 1. It also accepts "inf" and "nan", which the
// finite check turns into 0.
double read_form_number(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* p = skip_blanks(text.data(), end);
    if (p != end && *p == '+') ++p;
    double value = 0;
    if (std::from_chars(p, end, value).ec != std::errc() || !std::isfinite(value)) return 0;
    return value;
}

// Writes fixed notation with the given number of decimals, independent of the locale. A value that
// is not finite is written as 0. The minus sign goes only when no digit other than 0 is left:
// -0.004 with 2 decimals becomes "0.00", while -0.5 stays "-0.50".
std::string form_number_text(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    // The largest double has 309 digits before the point, so 400 characters leave room for a sign,
    // the point and up to 89 decimals.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    std::string s(buffer, r.ptr);
    // -0.00 reads as a minus sign for nothing.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// ---- search_view ------------------------------------------------------------------------------

search_view::search_view() = default;

search_view::~search_view() { teardown(); }

void search_view::open(layer* p, const std::string& folder) { create(p, 100, 100, 702, 687, "search_view", false, folder); }

// The one list of edit fields, used for the focus order, the snapshot and the change hooks. A
// field added to the form must be listed here, or Cancel will not restore it and typing in it will
// not refresh the preview.
std::vector<editbox*> search_view::fields_in_order() {
    std::vector<editbox*> f{&all_words, &exact, &any1, &any2, &any3, &exclude};
    for (date_row* row : {&from, &to})
        for (editbox& e : row->fields) f.push_back(&e);
    f.insert(f.end(), {&latitude_field, &longitude_field, &distance_field});
    return f;
}

// The layout runs from top to bottom with `row` as the current y. Lines are 16 high with gaps of
// 9, and the small lambdas create one kind of control each.
void search_view::create(layer* p, int x, int y, int W, int H, const std::string& name_text, bool draw_now,
                         const std::string& folder) {
    skin_folder = folder;
    opaque.value = true;
    background_color = dialog_background;
    layer::create(p, x, y, W, H, name_text, false, false, false, false, false, false, false, false, false);
    // The dialog starts hidden. The owner shows it by setting `visible`, which runs on_shown
    // through the hook added at the end of create.
    visible.value = false;
    modal.value = true;
    anchor_layout.value = false;
    if (!folder.empty()) set_nine_slice_skin(folder + "/window/rubber_round", false, false, false);
    if (!folder.empty()) ring.create_ring(this, folder);
    const std::string check_skin = folder.empty() ? std::string() : folder + "/checkbox/classic_checkbox";

    auto check = [&](checkbox& c, int cy, int width, const char* key) {
        c.alpha_hit_test.value = false;
        c.create(this, 36, cy, width, 16, labelled(key), false, check_skin, false);
        c.alpha_hit_test.value = false;
    };
    auto separator = [&](layer& s, int sy) {
        s.create_simple(this, 36, sy, W - 72, 6, "separator", false);
        if (!folder.empty()) s.set_three_slice_skin(folder + "/separator/horizontal/small", false, true, false);
        s.interactive.value = false;
        // Returns the y just below the line, so the caller only adds the gap. The first separator
        // lies at 56 + 16 + 9 = 81 and ends at 87, which puts the label row at 96.
        return sy + 6;
    };
    auto field = [&](editbox& e, int fx, int fy, int width, const std::string& start) {
        e.opaque.value = true;
        e.background_color = dialog_background;
        e.create(this, fx, fy, width, 16, start, false, "", 9);
    };
    auto text = [&](textbox& t, int tx, int ty, int width, const std::string& s) {
        t.create(this, tx, ty, width, 16, s, false, 4, 0, 1);
    };

    title.create(this, 36, 22, W - 72, 20, interface_text("str_search_photos"), false, 5, 0, 1);
    check(rating_check, 56, 100, "str_rating");
    rating.create_with_images(this, 148, 59, 50, 10, "rating", false, folder + "/thumbnail/star_rating");
    rating.value.value = 5;
    int row = separator(separator1, 56 + 16 + 9) + 9;
    check(label_check, row, 100, "str_label");
    // Several labels may be ticked together; build_query joins them with OR.
    labels.exclusive.value = false;
    labels.create(this, 130, row - 1, 300, 20, "labels", false, folder);
    row = separator(separator2, row + 20 + 9) + 9;

    check(words_check, row, 160, "str_keywords");
    row += 16 + 9;
    text(all_words_text, 36, row, 180, labelled("str_all_these_words"));
    field(all_words, 225, row, 430, "");
    row += 16 + 9;
    text(exact_text, 36, row, 180, labelled("str_this_exact_wording"));
    field(exact, 225, row, 430, "");
    row += 16 + 9;
    text(any_text, 36, row, 180, labelled("str_one_or_more_of_these_words"));
    field(any1, 225, row, 115, "");
    text(or_text1, 225 + 115 + 8, row, 383 - (225 + 115 + 8), interface_text("str_or"));
    field(any2, 383, row, 115, "");
    text(or_text2, 383 + 115 + 8, row, 537 - (383 + 115 + 8), interface_text("str_or"));
    field(any3, 537, row, 115, "");
    row += 16 + 9;
    text(exclude_text, 36, row, 180, labelled("str_but_do_not_show_photos_that_have_these_words"));
    field(exclude, 225, row, 430, "");
    row = separator(separator3, row + 16 + 9) + 9;

    check(date_check, row, 120, "str_date");
    // Two rows of five fields, the first for the lower bound and the second for the upper one.
    // Only the year, index 2, gets the wider field.
    for (date_row* r : {&from, &to}) {
        row += 16 + 9;
        text(r->sign, 36, row, 40, r == &from ? ">=" : "<=");
        for (int i = 0; i < 5; ++i) {
            text(r->captions[static_cast<std::size_t>(i)], date_field_x[i] - 70, row, 60, labelled(date_captions[i]));
            field(r->fields[static_cast<std::size_t>(i)], date_field_x[i], row, i == 2 ? 80 : 35, date_start[i]);
        }
    }
    row = separator(separator4, row + 16 + 9) + 9;

    check(position_check, row, 120, "str_gps_coordinates");
    map.create(this, 382, row, 277, 137, "map", false, folder);
    // The coordinate fields have their own running y, because they stand beside the map. `row`
    // stays at the top of the block, and the next separator is placed from the map's height of
    // 137.
    int prow = row + 16 + 9;
    text(latitude_text, 36, prow, 80, labelled("str_latitude"));
    field(latitude_field, 118, prow, 218, "0.0");
    prow += 16 + 9;
    text(longitude_text, 36, prow, 80, labelled("str_longitude"));
    field(longitude_field, 118, prow, 218, "0.0");
    prow += 16 + 9;
    text(distance_text, 36, prow, 80, labelled("str_distance"));
    field(distance_field, 118, prow, 218, "10.0");
    text(km_text, 118 + 218 + 10, prow, 20, interface_text("str_km"));
    prow += 16 + 9;
    text(position_text, 118, prow, 218, "");
    row = separator(separator5, row + 137 + 9) + 9;

    // The preview takes the height left above the buttons, but at least 16. At the size used by
    // open, row is 531 here, which leaves 687 - 84 - 531 = 72.
    preview.create(this, 36, row, W - 72, std::max(16, H - 84 - row), "...", false, 4, 0, 0);

    const std::string button_skin = folder.empty() ? std::string() : folder + "/button/rubber_button";
    for (button* b : {&cancel_button, &ok_button}) {
        const bool ok = b == &ok_button;
        b->alpha_hit_test.value = false;
        b->key_role = ok ? 0 : 255;
        // OK ends 36 from the right edge, the same margin as on the left; Cancel stands 10 to its
        // left.
        b->create(this, ok ? W - 116 : W - 206, H - 65, 80, 32, ok ? "OK" : "Cancel", false, button_skin, 3);
        b->alpha_hit_test.value = false;
    }

    // The order of these calls is the order in the focus ring: the edit fields first, then Cancel
    // and OK.
    for (editbox* e : fields_in_order()) {
        ring.add(e);
        edit_snapshot.add(e);
    }
    ring.add(&cancel_button);
    ring.add(&ok_button);
    for (checkbox* c : {&rating_check, &label_check, &words_check, &date_check, &position_check})
        check_snapshot.add(c);
    for (checkbox& c : labels.boxes) check_snapshot.add(&c);

    // Connected only now, when all the controls exist and have their start texts, so filling the
    // form does not run the change handlers.
    hook(true);
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// Connects or disconnects all handlers in one place, and does nothing if already in the wanted
// state. Each handler added in one branch needs its removal in the other.
void search_view::hook(bool on) {
    if (on == hooked_) return;
    hooked_ = on;
    const funct<search_view> check(this, &search_view::on_check), preview_handler(this, &search_view::update_preview);
    for (checkbox* c : {&rating_check, &label_check, &words_check, &date_check, &position_check}) {
        if (on)
            c->checked.after_change.add(check);
        else
            c->checked.after_change.remove(check);
    }
    if (on) {
        rating.value.after_change.add(preview_handler);
        for (checkbox& c : labels.boxes) c.checked.after_change.add(preview_handler);
        ok_button.clicked.add(funct<search_view>(this, &search_view::on_ok));
        cancel_button.clicked.add(funct<search_view>(this, &search_view::on_cancel));
        visible.after_change.add(funct<search_view>(this, &search_view::on_shown));
        for (editbox* e : fields_in_order()) {
            // Each hook ties this dialog to one field, so that a change can be traced to its
            // field. The event keeps the hook's address, which is why each hook is allocated on
            // its own: growth of the vector moves the pointers, not the hooks.
            hooks_.push_back(std::make_unique<field_hook>(field_hook{this, e}));
            e->caption.name.after_change.add(funct<field_hook>(hooks_.back().get(), &field_hook::fire));
        }
    } else {
        rating.value.after_change.remove(preview_handler);
        for (checkbox& c : labels.boxes) c.checked.after_change.remove(preview_handler);
        ok_button.clicked.remove(funct<search_view>(this, &search_view::on_ok));
        cancel_button.clicked.remove(funct<search_view>(this, &search_view::on_cancel));
        visible.after_change.remove(funct<search_view>(this, &search_view::on_shown));
        // The handlers are removed before the hooks are freed, since the events would otherwise
        // keep addresses of destroyed objects.
        for (auto& h : hooks_) h->field->caption.name.after_change.remove(funct<field_hook>(h.get(), &field_hook::fire));
        hooks_.clear();
    }
}

void search_view::teardown() {
    // The ring is deactivated only if it is the active one, so closing this dialog leaves another
    // dialog's focus alone.
    if (focus_group::active_group == &ring) ring.deactivate();
    hook(false);
    layer::teardown();
}

// Appends the terms of each ticked section; an unticked section adds nothing, whatever its fields
// hold. Each term brings its own leading space, so a rating of 4 alone gives " @rating>=4", and
// with no section ticked the result is empty.
std::string search_view::build_query() {
    std::string q;
    if (rating_check.checked.value) q += " @rating>=" + std::to_string(rating.value.value);
    if (label_check.checked.value) {
        bool first = true;
        for (std::size_t i = 0; i < labels.boxes.size(); ++i) {
            if (!labels.boxes[i].checked.value) continue;
            // OR goes between terms, never before the first: red and blue give " @coloring=red OR
            // @coloring=blue".
            if (!first) q += " OR";
            first = false;
            q += coloring_terms[i];
        }
    }
    if (words_check.checked.value) {
        if (!all_words.text().empty()) q += " " + all_words.text();
        if (!exact.text().empty()) q += " \"" + exact.text() + "\"";
        bool any = false;
        // Empty fields are skipped without leaving a stray OR: "cat", nothing and "dog" give " cat
        // OR dog". The words to exclude each get their own minus, so "a b" becomes " -a -b".
        for (editbox* e : {&any1, &any2, &any3}) {
            if (e->text().empty()) continue;
            if (any) q += " OR";
            q += " " + e->text();
            any = true;
        }
        for (const std::string& w : words_of(exclude.text())) q += " -" + w;
    }
    if (date_check.checked.value) {
        for (date_row* r : {&from, &to}) {
            int v[5];
            for (int i = 0; i < 5; ++i) v[i] = read_form_integer(r->fields[static_cast<std::size_t>(i)].text());
            // The fields are stored day first, while make_time is given the year first, hence the
            // indexes 2, 1, 0. The start texts lead to " @date>=30/12/2010T10:55:00".
            const time_value t = make_time(v[2], v[1], v[0], v[3], v[4], 0);
            // The time with seconds, never an AM/PM word: the query language reads this layout.
            q += (r == &from ? " @date>=" : " @date<=") + format_time(t, "%d/%m/%YT%H:%M:%S");
        }
    }
    if (position_check.checked.value) {
        // Single precision, as the bounds have always been computed; a number too large for it
        // reads as 0 like any other number that is not finite.
        auto single = [](const editbox& e) {
            const float f = static_cast<float>(read_form_number(e.text()));
            return std::isfinite(f) ? f : 0.0f;
        };
        const float lat = single(latitude_field), lon = single(longitude_field);
        // The distance is the full extent of the box, so half of it goes to each side of the
        // point. For 10.0 around 0.0, half is 5, dlat is about 0.0708 and dlon about 0.1411; the
        // bounds become -0.07 to 0.07 for latitude and -0.14 to 0.14 for longitude.
        const float half = single(distance_field) * 0.5f;
        const float dlat = half * 0.014158173964261058f;
        const float dlon = half * 0.02822140605591994f;
        q += " @lat>=" + form_number_text(lat - dlat, 2);
        q += " @lat<=" + form_number_text(lat + dlat, 2);
        q += " @lon>=" + form_number_text(lon - dlon, 2);
        q += " @lon<=" + form_number_text(lon + dlon, 2);
    }
    return q;
}

// Does nothing while the dialog is hidden; on_shown calls it again to catch up with changes made
// in the meantime.
void search_view::update_preview() {
    if (!visible.value) return;
    preview.name.set(build_query());
    preview.redraw();
    preview.present();
}

void search_view::on_check() {
    if (!restoring_) update_preview();
}

// Runs for a change in any edit field. The two coordinate fields also drive the map: the text is
// read, stored in the map's angle and written back in a uniform format.
void search_view::on_edit(editbox* field) {
    if (rewriting_) return;
    if (field == &latitude_field || field == &longitude_field) {
        angular_distance& angle =
            field == &latitude_field ? static_cast<angular_distance&>(map.lat) : static_cast<angular_distance&>(map.lon);
        const double degrees = read_form_number(field->text());
        // A restored or retyped field that already shows its stored value moves nothing.
        const bool same = angle.value() == degrees && field->text() == form_number_text(degrees, 5);
        angle.set_decimal(degrees);
        // Writing the text back changes the field that is being handled. The flag makes the nested
        // call return at once instead of rewriting the field again.
        rewriting_ = true;
        // Formatted from the angle's stored value rather than from the typed text, so the field
        // shows what the map uses, with five decimals.
        field->set_text(form_number_text(angle.value(), 5));
        rewriting_ = false;
        if (!same) show_position();
    }
    if (restoring_) return;  // one redraw after the whole snapshot
    update_preview();
    if (visible.value) {
        redraw();
        present();
    }
}

// Brings the map and the text beside it in line with the stored angles. The text is set even while
// the dialog is hidden; only its redraw waits for visibility.
void search_view::show_position() {
    map.draw_position();
    position_text.name.set(map.lat.to_text("") + " " + map.lon.to_text("") + "  0.00");
    if (visible.value) position_text.redraw();
}

// Keeps the rating that Cancel will restore. The values 100 and 101 are steps up and down from the
// stored rating, other values are taken as they are. The stored byte is read as signed, so 255
// counts as -1: stepping up from 255 gives 0, stepping down from 0 gives 255, and stepping up from
// 5 stays at 5.
void search_view::take_rating() {
    const int v = rating.value.value;
    if (v == 100 || v == 101) {
        const int stepped = static_cast<std::int8_t>(stored_rating) + (v == 100 ? 1 : -1);
        stored_rating = stepped > 4 ? 5 : stepped < 0 ? 255 : static_cast<std::uint8_t>(stepped);
    } else {
        stored_rating = static_cast<std::uint8_t>(v);
    }
}

void search_view::on_shown() {
    if (visible.value) {
        // The state is recorded before the ring is activated, so Cancel returns to what the form
        // held when it was shown.
        take_rating();
        check_snapshot.capture();
        edit_snapshot.capture();
        ring.activate();
        ring.listen_keys(true);
        update_preview();
    } else {
        // Covers hiding by the owner as well; on OK and Cancel the ring has already been
        // deactivated by the time this runs.
        ring.deactivate();
    }
}

void search_view::on_ok() {
    ring.deactivate();
    // The open edit is ended first, so the snapshots and the query are taken from settled fields.
    editbox::end_current_edit();
    take_rating();
    check_snapshot.capture();
    edit_snapshot.capture();
    visible.set(false);
    if (parent) {
        parent->redraw();
        parent->present();
    }
    // Built after the dialog is hidden, which works because build_query reads the controls and
    // does not look at visibility.
    const std::string expression = build_query();
    if (add_smart_stack) add_smart_stack(expression, 4);
}

// Puts the recorded state back before hiding. The rating is restored on its own because it belongs
// to neither snapshot.
void search_view::on_cancel() {
    ring.deactivate();
    editbox::end_current_edit();
    rating.value.set(stored_rating);
    rating.redraw();
    // While set, restored check boxes and fields skip their preview updates and redraws. Restored
    // coordinates still pass through on_edit, so the map goes back with them.
    restoring_ = true;
    check_snapshot.restore();
    edit_snapshot.restore();
    restoring_ = false;
    visible.set(false);
    if (parent) {
        parent->redraw();
        parent->present();
    }
}

// ---- new_smart_stack_view -----------------------------------------------------------------------

new_smart_stack_view::new_smart_stack_view() = default;

new_smart_stack_view::~new_smart_stack_view() { teardown(); }

void new_smart_stack_view::open(layer* p, const std::string& folder) {
    create(p, 100, 100, 575, 272, "new_smart_stack_view", false, folder);
}

// Builds the dialog hidden, in the same order as the search form: controls first, handlers last,
// so the start texts run no handler.
void new_smart_stack_view::create(layer* p, int x, int y, int W, int H, const std::string& name_text, bool draw_now,
                                  const std::string& folder) {
    skin_folder = folder;
    opaque.value = true;
    background_color = dialog_background;
    layer::create(p, x, y, W, H, name_text, false, false, false, false, false, false, false, false, false);
    visible.value = false;
    modal.value = true;
    anchor_layout.value = false;
    if (!folder.empty()) set_nine_slice_skin(folder + "/window/rubber_round", false, false, false);
    if (!folder.empty()) ring.create_ring(this, folder);

    title.create(this, 36, 22, W - 72, 20, interface_text("str_new_smart_stack"), false, 5, 0, 1);
    magnifier.create_simple(this, 41, 73, 16, 16, "magnifier", false);
    if (!folder.empty()) magnifier.load_image(folder + "/layer/loupe16.png", false);
    magnifier.interactive.value = false;
    // Called before the buttons are created, because it also adds the field to the ring; the focus
    // order is query, Cancel, OK.
    add_query_field(rect{58, 73, 483, 16});
    explanation.create(this, 36, 73 + 16 + 9, W - 72, 20,
                       interface_text("str_write_search_text_linked_to_smart_stack"), false, 4, 0, 1);
    const std::string button_skin = folder.empty() ? std::string() : folder + "/button/rubber_button";
    for (button* b : {&cancel_button, &ok_button}) {
        const bool ok = b == &ok_button;
        b->alpha_hit_test.value = false;
        b->key_role = ok ? 0 : 255;
        b->create(this, ok ? W - 116 : W - 206, H - 65, 80, 32, ok ? "OK" : "Cancel", false, button_skin, 3);
        b->alpha_hit_test.value = false;
        ring.add(b);
    }
    ok_button.clicked.add(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_ok));
    cancel_button.clicked.add(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_cancel));
    visible.after_change.add(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_shown));
    query_field.caption.name.after_change.add(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_query_changed));
    hooked_ = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void new_smart_stack_view::add_query_field(const rect& r) {
    query_field.placeholder = interface_text("str_search");
    query_field.opaque.value = true;
    query_field.background_color = colour{255, 255, 255, 255};
    query_field.create(this, r.x, r.y, r.width, r.height, "", false, "", 9);
    query_field.caption.text_colour = colour{0, 0, 0, 255};
    ring.add(&query_field);
}

void new_smart_stack_view::teardown() {
    if (focus_group::active_group == &ring) ring.deactivate();
    // Only a dialog that was created has handlers to remove. Clearing the flag lets the destructor
    // run this again after an explicit teardown.
    if (hooked_) {
        ok_button.clicked.remove(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_ok));
        cancel_button.clicked.remove(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_cancel));
        visible.after_change.remove(funct<new_smart_stack_view>(this, &new_smart_stack_view::on_shown));
        query_field.caption.name.after_change.remove(
            funct<new_smart_stack_view>(this, &new_smart_stack_view::on_query_changed));
        hooked_ = false;
    }
    layer::teardown();
}

void new_smart_stack_view::on_shown() {
    if (visible.value) {
        ring.activate();
        ring.listen_keys(true);
    } else {
        ring.deactivate();
    }
}

void new_smart_stack_view::on_ok() {
    ring.deactivate();
    editbox::end_current_edit();
    visible.set(false);
    if (parent) {
        parent->redraw();
        parent->present();
    }
    // Fired last, with the dialog hidden and the edit ended. The event carries no text; a listener
    // can read it from query_field, which is not cleared here.
    confirmed.fire();
}

// Closes without firing `confirmed`. No snapshot is kept here, so the typed text stays in the
// field.
void new_smart_stack_view::on_cancel() {
    ring.deactivate();
    editbox::end_current_edit();
    visible.set(false);
    if (parent) {
        parent->redraw();
        parent->present();
    }
}

}  // namespace kiv
