// Ingest and export throughput, run by bench/bench_ingest_transfer.sh beside cp, rsync,
// vipsthumbnail and ImageMagick on the same files.
//   bench_ingest_transfer --generate-raw DIR COUNT MEGABYTES   photo-sized files with sidecars
//   bench_ingest_transfer --generate-jpeg DIR COUNT            6000 x 4000 JPEGs
//   bench_ingest_transfer --ingest SRC DST VERIFY              copy SRC's files into DST
//   bench_ingest_transfer --export SRC DST SIZE                JPEGs fitted into SIZE x SIZE
// The timed modes print their seconds on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "framework/text.h"
#include "ingest/export_request.h"
#include "ingest/ingest_request.h"
#include "meta/reader.h"
#include "pix/picture.h"

namespace fs = std::filesystem;

static double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The extension is matched exactly, with its dot and its case. Directory order is unspecified, so
// sorting gives each run the same sequence.
static std::vector<std::string> files_in(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == extension) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "--generate-raw" && argc == 5) {
        fs::create_directories(argv[2]);
        const int count = std::atoi(argv[3]);
        // The shift by 20 turns megabytes into bytes, so 25 becomes 26214400. The result is always
        // a multiple of 8 and fills whole 64-bit words.
        const std::size_t size = static_cast<std::size_t>(std::atoi(argv[4])) << 20;
        // A fixed seed gives the same files on each generation, while refilling the buffer per
        // file keeps their contents different from one another.
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> data(size / 8);
        for (int i = 0; i < count; ++i) {
            for (auto& w : data) w = random();
            char name[64];
            std::snprintf(name, sizeof name, "/IMG_%04d", i);
            std::ofstream(std::string(argv[2]) + name + ".CR2", std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
            // The sidecar shares the photo's base name, which is how the ingest mode's companion
            // setting can pair them.
            std::ofstream(std::string(argv[2]) + name + ".xmp") << "<x:xmpmeta/>\n";
        }
        return 0;
    }
    if (mode == "--generate-jpeg" && argc == 4) {
        fs::create_directories(argv[2]);
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            pix::write_image_options o;
            o.bitmap.allocate(6000, 3, 4000);
            for (int y = 0; y < 4000; ++y) {
                std::uint8_t* row = o.bitmap.row(y);
                // Here x counts bytes, so x / 3 is the pixel column and x % 3 the colour channel.
                // The multiplication binds before the exclusive or: for x = 4, y = 2, i = 1 it is
                // (1 + 2 + 7) ^ 40 = 34. The cast keeps the low 8 bits, and i shifts the pattern
                // so each picture differs.
                for (int x = 0; x < 6000 * 3; ++x) row[x] = static_cast<std::uint8_t>((x / 3 + y + i * 7) ^ (x % 3) * 40);
            }
            char name[64];
            std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
            if (!pix::write_image(o, std::string(argv[2]) + name)) return 1;
        }
        return 0;
    }
    // Both timed modes share this start-up, which stays outside their clocks.
    meta::init();
    if (mode == "--ingest" && argc == 5) {
        kiv::ingest_file_request q;
        q.settings.destination_folder = argv[3];
        q.settings.file_template.text = "<original_name>";
        q.settings.companions = {".xmp"};
        // Only the exact argument "1" turns verification on; anything else leaves it off.
        q.settings.verify = std::strcmp(argv[4], "1") == 0;
        // Only the .CR2 files are listed as sources, and the .xmp files are left to the companions
        // setting. Listing is done before the clock starts.
        for (const std::string& p : files_in(argv[2], ".CR2"))
            q.settings.sources.push_back({kiv::path_to_url(p), "", ""});
        // The request runs directly on this thread. The time includes the sync after it, so data
        // still waiting in the system's write cache is counted too.
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<kiv::thread_reponse> r(q.execute());
        ::sync();
        std::printf("%.3f\n", seconds_since(start));
        return q.successes == static_cast<int>(q.entries.size()) ? 0 : 1;
    }
    if (mode == "--export" && argc == 5) {
        kiv::export_request q;
        q.destination_folder = argv[3];
        // One number sets both sides of the box the pictures are fitted into.
        q.width = q.height = std::atoi(argv[4]);
        for (const std::string& p : files_in(argv[2], ".jpg"))
            q.inputs.push_back({kiv::path_to_url(p), "", ""});
        // Unlike the ingest mode, this time ends when execute returns, with no sync.
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<kiv::thread_reponse> r(q.execute());
        std::printf("%.3f\n", seconds_since(start));
        // Success means one output for each input.
        return q.outputs.size() == q.inputs.size() ? 0 : 1;
    }
    // An unknown mode, or a known one with the wrong number of arguments, ends here.
    return 2;
}
