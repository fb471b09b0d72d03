// Album keys: the folder under which the catalog file keeps an album's photos. Two albums of one
// key would share that folder, and saving the catalog would then give each the other's photos,
// so every album a dialog adds gets a key no stack of the catalog uses yet.
#pragma once

#include <string>

namespace kiv {

class catalog;

// `prefix` followed by the smallest six-digit number (from 000001) that makes a key no stack of
// the catalog holds as its path. The fixed width keeps any two such keys from being a prefix of
// one another, so a search by `prefix` finds exactly this family.
std::string unique_album_key(const catalog& owner, const std::string& prefix);

}  // namespace kiv
