// libFuzzer target: the local package "game.bin" as the updater reads and installs it, folders,
// plain files, JPEG images and MPEG audio included, in a scratch game folder. Run with
// -close_fd_mask=3: the message boxes and the decoders write to the standard streams.
//
// Checked beyond memory safety: nothing is written outside the game folder, no part file or
// "temp.mp3" is left behind, and the run ends with QuitFlag set.
#include "fuzz/common/scratch.h"
#include "platform/part_file.h"
#include "platform/window.h"
#include "updater/run/local_package.h"
#include "updater/ui/setup_dialog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "package_fuzz: %s\n", what);
        std::abort();
    }
}

fuzzing::Scratch& Prepare() {
    static fuzzing::Scratch scratch("package_fuzz");
    // A Yes/No box would read its answer here; nothing is ever typed in.
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::Scratch& scratch = Prepare();
    {
        std::ofstream out(scratch.Game() / "game.bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    QuitFlag = 0;
    SetupLocalPackage("game.bin");
    Check(QuitFlag == 1, "QuitFlag not set at the end");
    Check(!fs::exists(scratch.Game() / "temp.mp3"), "temp.mp3 left behind");
    // A name of the package's own may end in the part suffix.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.find(plat::PartFile::kSuffix) == std::string_view::npos)
        fuzzing::CheckNoFileEndingIn(scratch.Game(), plat::PartFile::kSuffix);
    if (hSetupDlg) plat::DestroyWindow(hSetupDlg);
    hSetupDlg = nullptr;
    scratch.Reset();
    return 0;
}
