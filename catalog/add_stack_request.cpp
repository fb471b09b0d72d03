#include "catalog/add_stack_request.h"

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/volume_browser.h"
#include "pix/picture.h"

#include <thread>

namespace kiv {

namespace {

// Stacks nobody received. A stack is destroyed on the interface thread only (its progress bar is
// a layer, whose teardown reaches the viewports), so the worker of a cancelled request hands them
// over rather than deleting them itself.
class stack_disposal : public envelope {
public:
    ~stack_disposal() override {
        for (stack_desc* s : stacks) delete s;
    }
    std::vector<stack_desc*> stacks;
};

// The length of the valid UTF-8 sequence at `i`, 0 when the bytes there are not one.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (n == 2 && c < 0xC2) return 0;                              // overlong
    if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;          // overlong
    if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;         // surrogates
    if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return n;
}

}  // namespace

std::string folder_display_name(const std::string& folder) {
    std::string path = normalize_path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The root has no last component; a stack without a name could not be told apart in the
    // stacks panel, so it is named as the file chooser shows it.
    if (path == "/") return path;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_length(name, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

add_stack_request::add_stack_request() = default;

add_stack_request::~add_stack_request() {
    if (created_stacks.empty()) return;
    if (std::this_thread::get_id() != worker_) {
        // Deleted on the interface thread after delivery: the stacks the receiver handed to the
        // catalog are the catalog's; any other (no receiver, a cancel that came late) goes.
        for (stack_desc* s : created_stacks)
            if (!catalog || !catalog->contains_stack(s)) delete s;
        created_stacks.clear();
        return;
    }
    auto* disposal = new stack_disposal;
    disposal->stacks.swap(created_stacks);
    disposal->auto_delete = true;
    // Not delivered (shutting down, or no interface thread): nothing else runs any more.
    if (!send_to_ui_thread(disposal)) delete disposal;
}

thread_reponse* add_stack_request::execute() {
    thread_reponse* r = thread_request::execute();
    if (threaded) worker_ = std::this_thread::get_id();
    volume_browser* b = browser ? browser : file_system_browser();
    if (catalog && b && !folder.empty() && b->folder_exists(folder)) {
        if (one_folder || recursive) {
            if (stack_desc* s = catalog->new_stack(folder_display_name(folder))) {
                s->load_folder(folder, recursive != 0, *b);
                created_stacks.push_back(s);
            }
        } else if (stack_per_subfolder) {
            string_list folders, extensions;
            b->list_folders(folder, true, folders);
            list_supported_extensions(extensions);
            for (const std::string& sub : folders) {
                if (is_cancelled()) break;
                string_list files;
                b->list_files(sub, false, extensions, files);
                if (files.empty()) continue;
                if (stack_desc* s = catalog->new_stack(folder_display_name(sub))) {
                    created_stacks.push_back(s);
                    s->load_folder(sub, false, *b);
                }
            }
        }
    }
    r->value.set(1);
    return r;
}

}  // namespace kiv
