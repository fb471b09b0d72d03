/* Preloaded into the program by a test that needs the X server to answer late, as a busy one
 * does: the first window resize the program asks for is sent TAMOR_TEST_LATE_RESIZE_MS
 * milliseconds later, from the program's own main loop, so that everything else the start does
 * is done before it. Every other request goes to Xlib as asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib.h>
#include <stdlib.h>

#include <X11/Xlib.h>

typedef int (*resize_function)(Display*, Window, unsigned, unsigned);

struct held_resize {
    Display* display;
    Window window;
    unsigned width, height;
};

static resize_function real_resize(void) { return (resize_function)dlsym(RTLD_NEXT, "XResizeWindow"); }

static gboolean send_held(gpointer data) {
    struct held_resize* held = data;
    real_resize()(held->display, held->window, held->width, held->height);
    XFlush(held->display);
    return G_SOURCE_REMOVE;
}

int XResizeWindow(Display* display, Window window, unsigned width, unsigned height) {
    static int held_one = 0;
    const char* late = getenv("TAMOR_TEST_LATE_RESIZE_MS");
    if (held_one || !late) return real_resize()(display, window, width, height);
    held_one = 1;
    struct held_resize* held = g_new(struct held_resize, 1);
    held->display = display;
    held->window = window;
    held->width = width;
    held->height = height;
    g_timeout_add_full(G_PRIORITY_DEFAULT, (guint)atoi(late), send_held, held, g_free);
    return 1;
}
