#include "framework/notices.h"

namespace kiv {

delegate_p1<std::string> volume_arrived;
delegate_p1<std::string> volume_removed;
delegate_p1<std::string> item_created;
delegate_p1<std::string> item_deleted;
delegate_p1<std::string> item_changed;
delegate_p1<std::string> folder_changed;
delegate_p1<std::vector<std::string>> paths_opened;

}  // namespace kiv
