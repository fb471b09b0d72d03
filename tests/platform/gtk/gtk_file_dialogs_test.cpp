#include "platform/gtk/gtk_file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

struct pick {
    std::string file;
    bool done = false;
};

// Plays the user: once the dialog is up, selects the file and presses the accept button. The
// dialog refuses an accept while its folder is still loading, so this repeats until it closes.
gboolean answer_dialog(gpointer data) {
    auto* p = static_cast<pick*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
            continue;
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(w->data), p->file.c_str());
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
        p->done = true;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

TEST(GtkFileDialogs, OpenDialogReturnsTheChosenFile) {
    ::setenv("GTK_USE_PORTAL", "0", 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tamor_dialog_XXXXXX";
    std::string folder = ::mkdtemp(pattern.data());
    pick p{folder + "/IMG_1.JPG"};
    std::ofstream(p.file) << "x";

    kiv::gtk_file_dialogs dialogs;
    kiv::file_dialog_request request;
    request.kind = kiv::file_dialog_request::open;
    request.filters = kiv::make_file_dialog_filter(".jpg");
    request.initial_folder = folder;
    guint source = g_timeout_add(50, answer_dialog, &p);
    std::string chosen = dialogs.run(request);
    g_source_remove(source);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(chosen, p.file);
    std::filesystem::remove_all(folder);
}

// The run's end closes a dialog left open, with no answer, and the dialog's loop returns.
TEST(GtkFileDialogs, ClosingTheRunningDialogEndsItWithoutAnAnswer) {
    ::setenv("GTK_USE_PORTAL", "0", 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    kiv::gtk_file_dialogs dialogs;
    kiv::file_dialog_request request;
    request.kind = kiv::file_dialog_request::folder;
    request.initial_folder = "/";
    struct watch {
        bool shown = false;
        bool answered = false;  // the closing did not end the loop, so the test answered
        gint64 start = g_get_monotonic_time();
    } w;
    // Once the chooser is on screen, as a signal handled in its loop would find it. Should
    // closing fail, the test cancels the dialog after a long while, so the run still ends.
    guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<watch*>(data);
            GList* windows = gtk_window_list_toplevels();
            for (GList* t = windows; t; t = t->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(t->data) || !gtk_widget_get_mapped(GTK_WIDGET(t->data))) continue;
                w->shown = true;
                if (g_get_monotonic_time() - w->start > 60 * G_USEC_PER_SEC) {
                    w->answered = true;
                    gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CANCEL);
                }
            }
            g_list_free(windows);
            if (w->shown && !w->answered) kiv::close_running_file_dialog();
            return G_SOURCE_CONTINUE;
        },
        &w);
    const std::string chosen = dialogs.run(request);
    g_source_remove(source);
    EXPECT_TRUE(w.shown);
    EXPECT_FALSE(w.answered);
    EXPECT_EQ(chosen, "");
    // Nothing runs any more: a second call is harmless.
    kiv::close_running_file_dialog();
}

}  // namespace
