// What an earlier run's writes left when they were ended in the middle is dealt with as the
// program starts, on a writer thread, not only when a later write happens to sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/swap_record.h"
#include "photo_fixture.h"

namespace start_sweep {

using namespace photo_test;

class program_start : public app_with_photos {
protected:
    void SetUp() override {
        app_with_photos::SetUp();
        kiv::set_swap_record_folder(path("swaps"));
    }
    void TearDown() override {
        app_with_photos::TearDown();
        kiv::set_swap_record_folder("");
    }
};

// A rename of p.nef and its sidecar to q, its process ended after the photo's move: started, and
// with no write asked for, the program brings the two back under one name and the record goes.
TEST_F(program_start, a_rename_stopped_between_a_photo_and_its_sidecar_stands_under_one_name_after_the_start) {
    const std::string photo_file = photo("raw/p.nef");
    const std::string sidecar = path("raw/p.xmp");
    std::fstream(sidecar, std::ios::out) << "sidecar";
    const std::string folder = fs::canonical(path("raw")).string();
    {
        kiv::swap_record record{kiv::swap_record::makes_nothing{}};
        std::vector<std::string> held;
        std::vector<kiv::noted_move> moves(2);
        ASSERT_TRUE(record.open({folder + "/p.nef", folder + "/q.nef", folder + "/p.xmp", folder + "/q.xmp"}, held));
        ASSERT_TRUE(kiv::note_of_move(folder + "/p.nef", folder + "/q.nef", moves[0]));
        ASSERT_TRUE(kiv::note_of_move(folder + "/p.xmp", folder + "/q.xmp", moves[1]));
        ASSERT_TRUE(record.note_moves(moves));
        ASSERT_EQ(std::rename((folder + "/p.nef").c_str(), (folder + "/q.nef").c_str()), 0);
        record.close(true);  // as its ended process left it
    }
    auto& a = start();
    EXPECT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "the start's sweep never ended";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p.nef", "p.xmp"}));
    std::vector<std::string> records;
    for (const auto& e : fs::directory_iterator(path("swaps"))) records.push_back(e.path().filename().string());
    EXPECT_EQ(records, std::vector<std::string>{"lock"});
}

}  // namespace start_sweep
