// libFuzzer target: the folder list ("setdir.lst") as the update driver reads it: at most 1000
// slots of 64 bytes into a zeroed buffer, the check of the first slot, then every slot up to the
// first empty one created as a folder unless its name is refused.
//
// Checked beyond memory safety: nothing is created outside the game folder, and every folder
// made is one that the list names.
#include "fileset/fileset.h"
#include "fuzz/common/scratch.h"
#include "platform/files.h"
#include "updater/run/install.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

char szFindDir[fileset::kFolderListSlots][fileset::kFolderSlotSize];

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "folder_list_fuzz: %s\n", what);
        std::abort();
    }
}

// The folder a name makes: "\\" as "/", "." and doubled separators dropped.
std::string FolderOf(const char (&slot)[fileset::kFolderSlotSize]) {
    const void* end = std::memchr(slot, 0, sizeof slot);
    std::string name(slot, end ? static_cast<const char*>(end) - slot : sizeof slot);
    for (char& c : name) c = c == '\\' ? '/' : c;
    std::string normal = fs::path(name).lexically_normal().generic_string();
    while (!normal.empty() && normal.back() == '/') normal.pop_back();
    return normal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto scratch = std::make_unique<fuzzing::Scratch>("folder_list_fuzz");
    std::memset(szFindDir, 0, sizeof szFindDir);
    std::memcpy(szFindDir, data, std::min(size, sizeof szFindDir));
    if (fileset::IsRefusedFirstSlot(szFindDir[0])) return 0;

    // Every folder made must be a name of the list or a folder on the way to one ("a\\b" needs
    // "a").
    std::set<std::string> named;
    for (const auto& slot : szFindDir) {
        if (slot[0] == 0) break;
        if (IsSafeListName(slot)) plat::CreateFolder(slot);
        for (std::string name = FolderOf(slot); !name.empty();) {
            named.insert(name);
            const std::size_t cut = name.rfind('/');
            name.resize(cut == std::string::npos ? 0 : cut);
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(scratch->Game())) {
        Check(entry.is_directory() && !entry.is_symlink(), "something other than a folder made");
        const std::string made = entry.path().lexically_relative(scratch->Game()).generic_string();
        Check(named.count(made) == 1, "a folder that the list does not name");
    }
    scratch->Reset();
    return 0;
}
