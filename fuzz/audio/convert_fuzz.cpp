// The whole converter on arbitrary input: decode, rate conversion and the WAV write, in a
// scratch folder of the process's own. Checked beyond memory safety: no part file is left
// behind.
#include "fuzz/common/scratch.h"
#include "platform/part_file.h"
#include "updater/audio/convert.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzing::Scratch scratch("audio_fuzz");
    std::FILE* f = std::fopen("in.mp3", "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ConvertMp3ToWav("in.mp3", "out.wav");
    fuzzing::CheckNoFileEndingIn(scratch.Game(), plat::PartFile::kSuffix);
    return 0;
}
