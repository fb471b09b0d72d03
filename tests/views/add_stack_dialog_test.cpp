// The "New Stack from disk" dialog with the folder chooser scripted: Browse cancelled, chosen and
// pointed at a folder that is gone; OK building the request from the radio choice, whose stacks
// join the catalog on delivery.
#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "framework/file_system.h"
#include "framework/volume_browser.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "views/add_stack_dialog.h"
#include "views_fixture.h"

#include <chrono>

using namespace views_test;
using stack_test::photo_folder;

namespace {

// Serves folder lookups from the real disk through the kiv free functions, so the requests see the
// very files a test writes under dir.
struct lister : kiv::volume_browser {
    kiv::open_option make_open_option(const std::string& path) override {
        return kiv::open_option(kiv::path_to_url(path), "", "");
    }
    bool folder_exists(const std::string& path) override { return kiv::folder_exists(path); }
    bool list_files(const std::string& folder, bool recursive, const kiv::string_list& extensions,
                    kiv::string_list& out) override {
        // The result is true whatever the listing holds, so an empty folder reads as a finished
        // listing and not as a failure.
        kiv::list_files(folder, recursive, extensions, out);
        return true;
    }
};

// The scripted dialogs, the browser and the catalog are fixture members handed over by pointer, so
// TearDown has to unhook them before they are destroyed.
class add_stack_dialog_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        // The file dialog backend and the browser go in before the dialog opens, so nothing it
        // does can reach a real chooser.
        kiv::set_file_dialog_backend(&dialogs);
        kiv::set_file_system_browser(&browser);
        dialog.catalog = &cat;
        dialog.open(v.root_layer(), prefix);
    }
    void TearDown() override {
        // Work still under way is drained before the dialog and the browser go. Delivery runs in
        // 10 ms slices so that both counts are looked at again, and the 120 s limit ends the loop
        // if a worker never finishes.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((kiv::thread_request::running_workers() > 0 || manager.count() > 0) &&
               std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        dialog.teardown();
        kiv::set_file_system_browser(nullptr);
        kiv::set_file_dialog_backend(nullptr);
        views_test_base::TearDown();
    }
    // Gives "name:photo count" for each stack in catalog order, joined by spaces. The reject stack
    // sits in the same list and is skipped.
    std::string names() {
        std::string out;
        for (kiv::stack_desc* s : cat.stacks)
            if (s != &cat.reject_stack)
                out += (out.empty() ? "" : " ") + s->name + ":" + std::to_string(s->photos.size());
        return out;
    }

    photo_folder dir;
    lister browser;
    kiv::scripted_file_dialogs dialogs;
    kiv::catalog cat;
    kiv::thread_request_manger manager;
    kiv::glib_hand_off channel;
    // Declared last and so destroyed first, while the catalog it points to still exists.
    kiv::add_stack_by_folder_view dialog;
};

TEST_F(add_stack_dialog_test, browse_keeps_the_folder_unless_an_existing_one_is_chosen) {
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.frame.y, -10);
    const std::string start = dialog.folder;
    EXPECT_FALSE(start.empty());  // the working folder
    // Each on_browse takes one answer, in the order queued. Only the third names a folder that
    // exists, so the first two must leave the folder at start.
    dialogs.answer("");
    dialogs.answer(dir.path("missing"));
    dialogs.answer(dir.folder("chosen"));
    dialog.on_browse();
    EXPECT_EQ(dialog.folder, start);
    dialog.on_browse();
    EXPECT_EQ(dialog.folder, start);
    dialog.on_browse();
    EXPECT_EQ(dialog.folder, dir.path("chosen"));
    EXPECT_EQ(dialog.path_label.name.value, dir.path("chosen"));
    // Three recorded requests show that every press reached the chooser, so the unchanged folder
    // came from the answers.
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[0].kind, kiv::file_dialog_request::folder);
}

TEST_F(add_stack_dialog_test, ok_starts_the_request_the_radio_choice_asks_for) {
    dir.jpeg("top/a.jpg");
    dir.jpeg("top/sub/b.jpg");
    dialogs.answer(dir.path("top"));
    dialog.on_browse();
    struct row {
        bool recursive;
        std::string expect;
    } rows[] = {{false, "top:1"}, {true, "top:2 top:1"}};
    // The catalog is not cleared between rows. The first pass finds only a.jpg and gives "top:1";
    // the second also finds sub/b.jpg, and its new stack of two stands ahead of the old one,
    // giving "top:2 top:1".
    for (const row& r : rows) {
        SCOPED_TRACE(r.recursive);
        (r.recursive ? dialog.all_subfolders : dialog.one_folder).checked.set(true);
        EXPECT_NE(dialog.one_folder.checked.value, dialog.all_subfolders.checked.value);
        dialog.show_centered(false);
        dialog.on_ok();
        EXPECT_FALSE(dialog.visible.value);
        ASSERT_EQ(dialog.pending.size(), 1u);
        // The request is inspected before the delivery loop below, while it is still in pending.
        kiv::add_stack_request* q = dialog.pending[0];
        EXPECT_EQ(q->catalog, &cat);
        EXPECT_EQ(q->folder, dir.path("top"));
        EXPECT_EQ(q->one_folder, r.recursive ? 0 : 1);
        EXPECT_EQ(q->recursive, r.recursive ? 1 : 0);
        EXPECT_EQ(q->stack_per_subfolder, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!dialog.pending.empty() && std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        EXPECT_EQ(names(), r.expect);
    }
    dialog.show_centered(false);
    dialog.on_cancel();
    EXPECT_FALSE(dialog.visible.value);
}

}  // namespace
