// Cases that the fuzz targets found, kept so that they stay fixed. Each runs the code as the
// updater does, in a temporary game folder.
#include "updater/run/local_package.h"
#include "updater/ui/setup_dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class GameFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = fs::temp_directory_path() / ("regress_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
        // The boxes' answers would be read here; the tests answer nothing.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    fs::path previous_;
    fs::path folder_;
};

void Put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

std::string Slot(const std::string& name) {
    std::string slot = name;
    slot.resize(64, '\0');
    return slot;
}

struct Entry {
    std::string name;
    std::uint32_t kind;
    std::string content;
};

void WritePackage(const std::vector<std::string>& dirs, const std::vector<Entry>& entries) {
    std::string data(16, '\0');
    Put32(data, static_cast<std::uint32_t>(dirs.size()));
    Put32(data, static_cast<std::uint32_t>(entries.size()));
    data.append(8, '\0');
    for (const std::string& dir : dirs) data += Slot(dir);
    for (const Entry& e : entries) {
        data += Slot(e.name);
        Put32(data, static_cast<std::uint32_t>(e.content.size()));
        Put32(data, e.kind);
        Put32(data, 0);
        data += e.content;
    }
    std::ofstream("game.bin", std::ios::binary) << data;
}

// package_fuzz: an empty file whose name asks for a header transform had it applied to no
// memory at all (a null buffer handed to the copy).
TEST_F(GameFolder, LocalPackageEmptyFilesWithHeaderTransforms) {
    WritePackage(
        {"wav"},
        {{"wav\\a.wav", 0, ""}, {"b.bmp", 0, ""}, {"c.TGA", 0, ""}, {"wav\\d.wav", 0, "RI"}});
    QuitFlag = 0;
    SetupLocalPackage("game.bin");
    EXPECT_FALSE(fs::exists("game.bin")); // complete
    for (const char* name : {"wav/a.wav", "b.bmp", "c.TGA"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_EQ(fs::file_size(name), 0u) << name;
    }
    std::ifstream in("wav/d.wav", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "JO");
}

} // namespace
