// GPX reading and matching on arbitrary documents: no crash, no undefined number, every point
// read carries a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "meta/gpx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    kiv::gpx_track track;
    std::string error;
    kiv::read_gpx_text(reinterpret_cast<const char*>(data), size, track, &error);
    for (const kiv::gps_point& p : track.points) {
        if (p.time == kiv::no_time) std::abort();
    }
    std::vector<kiv::photo_track_match> records(3);
    if (!track.points.empty()) {
        records[0].time = track.points.front().time + 1;
        records[1].time = track.points.back().time - 1;
        records[2].time = track.points[track.points.size() / 2].time;
    }
    kiv::match_photos_to_track(records, track, 3600);
    kiv::gpx_track::earliest_point(track);
    kiv::gpx_track::latest_point(track);
    return 0;
}
