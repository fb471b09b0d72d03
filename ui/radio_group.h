// Makes a set of check boxes mutually exclusive: when a member becomes checked (by the user or
// through its property) every other checked member is unchecked. Members are not owned.
#pragma once

#include "ui/check_box.h"

#include <vector>

namespace kiv {

class radio_group {
public:
    radio_group() = default;
    radio_group(const radio_group&) = delete;
    radio_group& operator=(const radio_group&) = delete;
    virtual ~radio_group();
    virtual void on_nothing() {}
    virtual void clear();

    void add(checkbox* member);
    void remove(checkbox* member);
    void on_member_checked(checkbox* member);

    std::vector<checkbox*> members;
};

}  // namespace kiv
