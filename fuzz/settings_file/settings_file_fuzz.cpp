// libFuzzer target: the game settings file as the updater loads, parses and rewrites it at the
// end of a run, and as the next run reads it back.
//
// Checked beyond memory safety: the parsed record's flags are 0 or 1 and its texts end within
// their fields; the rewritten file has the settings file's size; and parsing the rewritten file
// gives the same record again (unless a text value holds a key).
#include "fuzz/common/scratch.h"
#include "updater/settings/bmp_reg_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr char kPath[] = "vhreg.bmp";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings_file_fuzz: %s\n", what);
        std::abort();
    }
}

template <std::size_t N> bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

void CheckRecord(const sREG_DATA& r) {
    for (std::int32_t flag :
         {r.MotionBlur, r.CameraSight, r.MicOption, r.Sound, r.CameraInvert, r.FullMode})
        Check(flag == 0 || flag == 1, "a flag other than 0 or 1");
    Check(Terminated(r.ServerName) && Terminated(r.Server1) && Terminated(r.Server2) &&
              Terminated(r.Server3),
          "a text field without its end");
}

// A text value holding a '*' can hold a later key, which the text has no way to escape: the
// rewrite may then put that key before its own line.
bool HoldsStar(const sREG_DATA& r) {
    for (const char* text : {r.ServerName, r.Server1, r.Server2, r.Server3})
        if (std::strchr(text, '*') != nullptr) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto scratch = std::make_unique<fuzzing::Scratch>("settings_file_fuzz");
    {
        std::ofstream out(kPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A fresh object each time, as each process starts with one.
    static const auto settings = std::make_unique<BmpRegFile>();
    *settings = BmpRegFile{};
    settings->LoadBMP(kPath);
    settings->ParseRegData();
    CheckRecord(settings->RegData);

    const sREG_DATA first = settings->RegData;
    settings->RegData.Version = 7; // the run records the new version
    settings->MakeBMP(settings->szRegPath, settings->RegData);
    Check(fs::file_size(kPath) == std::uintmax_t(BmpRegFile::kFileSize), "rewritten file size");

    *settings = BmpRegFile{};
    settings->LoadBMP(kPath);
    settings->ParseRegData();
    sREG_DATA expected = first;
    expected.Version = 7;
    if (!HoldsStar(first))
        Check(std::memcmp(&settings->RegData, &expected, sizeof expected) == 0,
              "the rewritten file reads back as another record");
    scratch->Reset();
    return 0;
}
