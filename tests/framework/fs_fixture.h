// A temporary folder tree made by each test, and a recorder of folder notices.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/notices.h"

namespace fs_test {

class temp_tree {
public:
    // A tree under `base`; `root` stays empty when it can't be made there.
    explicit temp_tree(const std::string& base = std::filesystem::temp_directory_path().string()) {
        std::string pattern = base + "/tamor_fs_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) root = made;
    }
    ~temp_tree() {
        // Give back write access anywhere a test took it away, then remove everything.
        if (root.empty()) return;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    std::string path(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }

    std::string write(const std::string& rel, const std::string& content = "data") const {
        std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string folder(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    std::string link(const std::string& rel, const std::string& target) const {
        std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::filesystem::create_symlink(target, p);
        return p;
    }
    // The names in a folder, sorted.
    std::vector<std::string> names(const std::string& rel) const {
        std::vector<std::string> list;
        for (const auto& e : std::filesystem::directory_iterator(path(rel)))
            list.push_back(e.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Anything at the path, a dangling link included.
    bool exists(const std::string& rel) const {
        struct stat st;
        return ::lstat(path(rel).c_str(), &st) == 0;
    }

    std::string root;
};

// Records every folder notice fired while it lives.
class notice_recorder {
public:
    notice_recorder() { kiv::folder_changed.connect(node(this, &notice_recorder::on_folder)); }
    ~notice_recorder() { kiv::folder_changed.disconnect(node(this, &notice_recorder::on_folder)); }
    void on_folder(std::string& folder) { folders.push_back(folder); }

    std::vector<std::string> folders;

private:
    using node = kiv::delegate_funct_p1<notice_recorder, std::string>;
};

}  // namespace fs_test
