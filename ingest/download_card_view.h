// The "Download your photos" dialog: the ingest dialog turned towards a memory card. It opens by
// itself when a mount whose root holds a "DCIM" folder arrives, offers the card's photos through
// a filter (all, not yet transferred, locked, unlocked), transfers them as the ingest dialog does
// into a card stack of its own, records the card files it brought in, and ejects the card at the
// end when asked. "Operate on Card" opens the card's "DCIM" folder as a folder stack instead.
//
// The card is known by its mount root. The eject is the system's: its outcome arrives later on
// the main loop and decides the box; the interface never waits for it.
#pragma once

#include <memory>
#include <string>

#include "ingest/ingest_view.h"
#include "platform/mount_source.h"

namespace kiv {

class detect_memory_card_view : public ingest_media_view {
public:
    detect_memory_card_view();
    ~detect_memory_card_view() override;
    void teardown() override;

    void create_at(layer* parent, int x, int y, const std::string& skin_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name, bool show,
                const std::string& skin_folder) override;

    // Follows the mounts of the source (null stops following).
    void watch_mounts(mount_source* source);
    bool has_card() const;

    void collect_sources(ingest_media_file_request& request) override;
    void show_result(ingest_media_file_request& request) override;
    // Makes a mount with a "DCIM" folder the dialog's card, without showing anything (a card
    // already in the reader at start); false for any other mount.
    bool take_card(const mount_info& m);
    // A card arriving: taken, and the dialog opens on it.
    void on_volume_arrived(const mount_info& m);
    void on_volume_removed(const mount_info& m);
    void on_operate_on_card();
    void on_filter_button();
    void choose_filter(int filter);

    // "NAME (ROOT)", or the root alone for a mount without a name.
    static std::string volume_text(const mount_info& m);

    std::string card_name;  // the mount's name
    std::string card_root;  // the mount's root
    std::string card_path;  // the "DCIM" folder under the root; empty without a card
    int filter = 0;
    // The last eject's outcome box has been shown (tests wait for it).
    int ejects_answered = 0;
    std::string card_success_picture = "/layer/cfcard_120px.png";
    std::string card_warning_picture = "/layer/yield_cfcard_120px.png";
    // The card stack of the last download.
    stack_desc* last_card_stack = nullptr;

    button filter_button;
    layer filter_arrow, card_picture;
    textbox card_line;
    checkbox eject_box;

protected:
    void add_focus_members() override;

private:
    void on_eject_answer(eject_outcome outcome, const std::string& why, const std::string& name);

    std::string replaced_note_;  // of the last download, for its eject box
    mount_source* mounts_ = nullptr;
    int listener_ = 0;
    // Shared with pending eject answers, which must not reach a destroyed dialog.
    std::shared_ptr<detect_memory_card_view*> alive_;
};

using download_card_view = detect_memory_card_view;

}  // namespace kiv
