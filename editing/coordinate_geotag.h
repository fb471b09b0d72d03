// The "Add Geo-Tag by Values" dialog: a latitude and a longitude typed in any of the three
// notations, the point shown on the map, and OK writing the position into every selected,
// writable photo of the catalog's current stack.
//
// The position lives in the map view (its `lat`, `lon` and `altitude`, the last always 0 here)
// and stays from one showing to the next.
//
// Invariants:
//  - OK never writes a position off the globe (latitude outside -90..90, longitude outside
//    -180..180, or no finite number): it names the coordinate in a message, writes nothing and
//    the dialog stays open.
//  - Photos the writer could not write are named in one message once the write has ended (it
//    waits its turn in `writes`, behind another process's write of the photo too, while the
//    window goes on); read-only photos are skipped without one.
//  - Every handler `create` connects is disconnected by `teardown`.
#pragma once

#include "editing/coordinate_entry.h"
#include "framework/open_option.h"
#include "views/map_view.h"
#include "ui/button.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/text_box.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class catalog;
struct photo_writes;
class stack_item_desc;
class write_queue;
struct write_job;

class gps_add_coordinate_view : public layer {
public:
    using layer::create;
    gps_add_coordinate_view();
    ~gps_add_coordinate_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    // Handlers.
    void on_section_changed();
    void on_ok();
    void on_cancel();
    void on_visibility();

    void show_position(const latitude& la, const longitude& lo);

    kiv::catalog* catalog = nullptr;
    // Where OK's write waits its turn; none: it is made at once.
    kiv::write_queue* writes = nullptr;
    // Who tells the photos OK's write did not write (name, the writer's reason); unset: a box on
    // the dialog's window, and standard error.
    std::function<void(const std::vector<std::pair<std::string, std::string>>&)> tell_not_written;
    radial_distance_section latitude_section, longitude_section;
    focus_group focus;
    textbox title;
    layer separator1, separator2;
    map_view map;
    textbox coordinates;
    textbox latitude_label, longitude_label;
    button ok, cancel;
    std::string skin_folder;

    // The last message shown to the user (a refused position, photos not written), and its
    // event, fired before the message box shows.
    std::string last_message;
    event message_shown;

private:
    void tell_user(const std::string& text);
    // The write of the position into the photos chosen, prepared when its turn comes.
    write_job write_position(const open_option_list& chosen, const std::string& stack_id, const latitude& lat,
                             const longitude& lon);
    bool hooked_ = false;
};

// Builds the dialog hidden at (100, 100), 672 x 718.
void show_gps_add_coordinate_view(gps_add_coordinate_view& view, layer* parent, const std::string& skin_folder);

// The names of photos, one message line: "a.jpg, b.jpg".
std::string photo_names(const std::vector<stack_item_desc*>& photos);

}  // namespace kiv
