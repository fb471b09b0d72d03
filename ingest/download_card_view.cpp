/*
 * Turns the ingest dialog towards a memory card that comes and goes with its mount. Mount notices
 * reach on_volume_arrived and on_volume_removed, which set or clear card_path; has_card tests that
 * path together with the disk. For a download, collect_sources adds a card stack to the catalog
 * and fills the request through the chosen filter, and show_result later reports the end or starts
 * an eject. The eject's answer comes through a callback that holds a weak pointer to alive_, so
 * on_eject_answer is reached only while the dialog is live. teardown empties that pointer, and
 * create sets it again.
 */
#include "ingest/download_card_view.h"

#include <initializer_list>

#include "catalog/catalog.h"
#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "ingest/album_key.h"
#include "ingest/card_ingest.h"
#include "ingest/fs_volume_browser.h"
#include "ingest/rename_rules.h"
#include "platform/shell_notices.h"

namespace kiv {

detect_memory_card_view::detect_memory_card_view() : alive_(std::make_shared<detect_memory_card_view*>(this)) {
    new_stack_after_transfer = false;
    add_to_source_stack = true;
    record_transfered = true;
    card_buttons = true;
    selected_only = false;
    replaced_whose_ = "the card's";
    success_picture = "/layer/ingest_cfcard_120px.png";
    warning_picture = "/layer/yield_ingest_cfcard_120px.png";
    // Without preferences a card is downloaded renamed, twice and with the template's fields.
    subfolder_box.checked.value = true;
    second_copy_box.checked.value = true;
    iptc_box.checked.value = true;
}

detect_memory_card_view::~detect_memory_card_view() { detect_memory_card_view::teardown(); }

// Runs again from the destructor after an explicit call, so its steps must bear repeating. The
// shared pointer is emptied first, which cuts off eject answers still on their way.
void detect_memory_card_view::teardown() {
    *alive_ = nullptr;
    // The mount listeners capture `this`, so they must be gone before the dialog is.
    watch_mounts(nullptr);
    using self = detect_memory_card_view;
    if (created_) {
        operate_button.clicked.remove(funct<self>(this, &self::on_operate_on_card));
        filter_button.clicked.remove(funct<self>(this, &self::on_filter_button));
    }
    // The group outlives this dialog's own controls: they leave it first.
    if (focus_group::active_group == &focus) focus.deactivate();
    focus.clear();
    for (layer* l : std::initializer_list<layer*>{&filter_arrow, &filter_button, &card_picture, &card_line,
                                                  &eject_box})
        l->teardown();
    ingest_media_view::teardown();
}

void detect_memory_card_view::create_at(layer* parent, int x, int y, const std::string& skin) {
    create(parent, x, y, 585, 308, "", false, skin);
}

void detect_memory_card_view::create(layer* parent, int x, int y, int width, int height,
                                     const std::string& dialog_name, bool show, const std::string& skin) {
    // A teardown emptied the shared pointer; without this a dialog created again would drop its
    // eject answers.
    if (!*alive_) *alive_ = this;
    ingest_media_view::create(parent, x, y, width, height, dialog_name, show, skin);
    title.name.set(ingest_text_or("str_download_your_photos", "Download your photos"));
    source_item.visible.set(false);
    card_picture.create_simple(this, 28, 56, 48, 48, "card", false);
    if (!skin.empty()) card_picture.load_image(skin + "/layer/cfcard_48px.png", false);
    // Each control is placed from the one above: the picture at 56 is 48 high, so this line starts
    // at 105 and the eject box at 105 + 16 + 7 = 128.
    card_line.create(this, 28, card_picture.frame.y + card_picture.frame.height + 1, 190, 16, "", false, 2, 0, 2);
    card_line.opaque.value = true;
    card_line.background_color = colour{0, 0, 0, 0};
    eject_box.create(this, 32, card_line.frame.y + card_line.frame.height + 7, 160, 16,
                     ingest_text_or("str_eject_card_when_finished", "Eject Card when finished"), false,
                     skin.empty() ? "" : skin + "/checkbox/classic_checkbox", true);
    filter_button.keep_caption_clear_of_right(popup_arrow_room);
    filter_button.create(this, 92, 71, 130, 20, card_filter_caption(filter), false,
                         skin.empty() ? "" : skin + "/button/classic_button", 9);
    // A child of the button, placed from its right edge: on a button 130 wide the arrow covers 115
    // to 122.
    filter_arrow.create_simple(&filter_button, filter_button.frame.width - 15, 5, 7, 11, "arrow", false);
    if (!skin.empty()) filter_arrow.load_image(skin + "/layer/small_white_arrow_up_dn_11px.png", false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    filter_button.refresh();
    add_focus_members();
    // take_card may have run before the dialog was created, so the button's state is worked out
    // here from the card itself.
    operate_button.disabled.set(!has_card());
    using self = detect_memory_card_view;
    operate_button.clicked.add(funct<self>(this, &self::on_operate_on_card));
    filter_button.clicked.add(funct<self>(this, &self::on_filter_button));
    refresh();
}

void detect_memory_card_view::add_focus_members() {
    ingest_media_view::add_focus_members();
    focus.add(&filter_button);
    focus.add(&eject_box);
}

std::string detect_memory_card_view::volume_text(const mount_info& m) {
    return m.name.empty() ? m.root : m.name + " (" + m.root + ")";
}

// Leaves the old source before joining the new one, so the dialog listens to one source at a time.
// A listener id of 0 means that nothing is registered.
void detect_memory_card_view::watch_mounts(mount_source* source) {
    if (mounts_ && listener_) mounts_->remove_listener(listener_);
    mounts_ = source;
    listener_ = 0;
    if (!source) return;
    listener_ = source->add_listener([this](const mount_info& m) { on_volume_arrived(m); },
                                     [this](const mount_info& m) { on_volume_removed(m); });
}

// Asks the disk as well as the field, so a card that vanished without a notice does not count.
bool detect_memory_card_view::has_card() const { return !card_path.empty() && folder_exists(card_path); }

// Tests the mount before any field changes: on false the card taken earlier stays in place.
bool detect_memory_card_view::take_card(const mount_info& m) {
    const std::string dcim = card_folder_of(m);
    if (dcim.empty() || !folder_exists(dcim)) return false;
    card_name = m.name.empty() ? m.root : m.name;
    card_root = m.root;
    card_path = dcim;
    card_line.name.set(volume_text(m));
    operate_button.disabled.set(false);
    return true;
}

void detect_memory_card_view::on_volume_arrived(const mount_info& m) {
    if (!take_card(m)) return;
    // Centres the dialog across its parent: 585 wide in a parent of 985 gives x = 200.
    if (parent) frame.x = (parent->frame.width - frame.width) / 2;
    frame.y = -10;
    if (!visible.value) visible.set(true);
    redraw();
    present();
}

void detect_memory_card_view::on_volume_removed(const mount_info& m) {
    // Other mounts may go without touching the dialog; the root decides, as names need not be
    // unique.
    if (m.root != card_root) return;
    card_path.clear();
    operate_button.disabled.set(true);
    if (visible.value) close_dialog();
}

void detect_memory_card_view::choose_filter(int id) {
    // Also takes the -1 of a dismissed menu, which leaves the filter as it was.
    if (id < card_all_files || id > card_unlocked_files) return;
    filter = id;
    filter_button.name.set(card_filter_caption(id));
    // Chosen from a pop-up menu: no click or key follows that would put the new label on screen.
    redraw();
    present();
}

void detect_memory_card_view::on_filter_button() {
    std::vector<menu_choice_item> items;
    // Counts through the ids, so the filter's enum values must stay contiguous between these two.
    for (int id = card_all_files; id <= card_unlocked_files; ++id) items.push_back({id, card_filter_caption(id)});
    choose_filter(show_choice_menu(this, items));
}

void detect_memory_card_view::collect_sources(ingest_media_file_request& r) {
    source_ = nullptr;
    // Cleared first, so that without an owner no stack of an earlier download is left to be
    // mistaken for this one's.
    last_card_stack = nullptr;
    if (owner) {
        stack_desc* s = owner->new_stack(card_line.name.value);
        // Each card stack has a key of its own: albums sharing one would swap photos when saved.
        s->path = unique_album_key(*owner, std::string(card_stack_key_prefix) + "-");
        s->kind = kind_album;
        owner->add_stack(s);
        source_ = s;
        last_card_stack = s;
    }
    db_transfered_file record;
    // The record matters to this one filter; under the others it is passed on unopened.
    if (filter == card_untransfered_files) record.open_if_configured();
    const string_list files = collect_card_files(card_path, filter, &record);
    open_option_list sources;
    make_open_options(files, sources);
    // Appended, so sources already in the request are kept.
    r.settings.sources.insert(r.settings.sources.end(), sources.begin(), sources.end());
    r.skipped = odd_card_entries(card_path);
}

void detect_memory_card_view::show_result(ingest_media_file_request& r) {
    if (!show_alert_box.checked.value) return;
    const std::string volume = card_line.name.value;
    // Copies edited since an earlier download that the card's originals replaced are said in
    // the end box, whichever it is.
    replaced_note_ = replaced_copies_text(r.replaced, replaced_whose_);
    if (!eject_box.checked.value) {
        tell(replaced_note_.empty() ? success_picture : warning_picture,
             ingest_text_or("str_msg_transfer_completed", "The transfer was completed successfully."),
             replaced_note_.empty() ? volume : replaced_note_ + "\n" + volume, true);
        return;
    }
    // An open monitor under the mount would keep it busy.
    if (shell_notices* notices = shell_notices::current()) notices->unwatch_under(card_root);
    // The answer may come at once or after the dialog is gone. The callback therefore captures no
    // `this`, and it copies the name, since another card may have changed card_name by then.
    std::weak_ptr<detect_memory_card_view*> alive = alive_;
    const std::string name = card_name;
    eject_card(card_root, [alive, name](eject_outcome outcome, const std::string& why) {
        auto held = alive.lock();
        // The lock fails once the dialog is destroyed; the inner pointer is null when it was torn
        // down but still exists.
        if (held && *held) (*held)->on_eject_answer(outcome, why, name);
    });
}

void detect_memory_card_view::on_eject_answer(eject_outcome outcome, const std::string& why,
                                              const std::string& name) {
    // The namespace is needed: inside this class plain `eject_box` means the checkbox member.
    kiv::eject_box box = eject_box_for(outcome, why, name);
    if (!replaced_note_.empty()) box.text += "\n" + replaced_note_;
    ++ejects_answered;
    // Replaced copies turn even a successful eject into a warning; the title still tells the
    // eject's outcome.
    if (box.safe && replaced_note_.empty())
        tell(card_success_picture, box.title, box.text, true);
    else
        tell(card_warning_picture, box.title, box.text, true);
}

void detect_memory_card_view::on_operate_on_card() {
    close_dialog();
    if (!has_card() || !owner) return;
    stack_desc* s = owner->new_stack(card_line.name.value);
    s->path = card_path;
    s->kind = kind_folder;
    s->recursive = true;
    // Stands in when the dialog was given no folder browser.
    fs_volume_browser local;
    volume_browser* browser = folder_browser() ? folder_browser() : &local;
    // Loaded before the stack joins the catalog and becomes current, so the catalog receives it
    // already loaded.
    s->load_folder(card_path, true, *browser);
    owner->add_stack(s);
    owner->set_current_stack(s);
}

}  // namespace kiv
