// The whole converter on arbitrary input: decode, rate conversion and the WAV write.
#include "updater/audio/convert.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

// Parallel fuzzing jobs share the temporary folder (not the current one, which a stopped run
// would litter): each process has its own pair of files.
const std::string& Name(const char* kind) {
    static const std::string tag =
        (std::filesystem::temp_directory_path() / "audio_fuzz_").string() +
        std::to_string(std::random_device{}());
    static const std::string input = tag + ".mp3";
    static const std::string output = tag + ".wav";
    return std::string(kind) == "input" ? input : output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(Name("input").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ConvertMp3ToWav(Name("input").c_str(), Name("output").c_str());
    return 0;
}
