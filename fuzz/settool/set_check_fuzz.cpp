// libFuzzer target: SetTool's reading of a set it is given and of a server's answer. The input is
// a 4-byte little-endian length L, L bytes of setfile.lst, then setdir.lst; the whole input is
// also judged as an HTTP response that should carry the file list.
//
// Checked beyond memory safety: every defect names what it is about and says why.
#include "tools/settool/settool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    if (size < 4) return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, data, 4);
    const std::size_t listSize = std::min<std::size_t>(length, size - 4);
    settool::UpdateSet set;
    set.folder = "set";
    set.hasFileList = set.hasFolderList = true;
    set.fileList.assign(data + 4, data + 4 + listSize);
    set.folderList.assign(data + 4 + listSize, data + size);
    if (settool::ParseLists(set)) {
        settool::ShowSet(set, sink);
        for (const settool::Defect& defect : settool::CheckLists(set)) {
            if (defect.item.empty() || defect.text.empty()) std::abort();
        }
    }
    settool::JudgeResponse(std::string(reinterpret_cast<const char*>(data), size), set.fileList);
    return 0;
}
