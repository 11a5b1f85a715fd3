// ParseRegData on any 1024 bytes of settings text, then the text regenerated from the record:
// the parse never reads past the text, the record's texts stay terminated, and the new text fits
// with its zero padding.
#include "updater/settings/bmp_reg_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BmpRegFile settings;
    std::memcpy(settings.RegText, data,
                size < sizeof settings.RegText ? size : sizeof settings.RegText);
    settings.ParseRegData();
    const sREG_DATA& d = settings.RegData;
    if (std::memchr(d.ServerName, 0, sizeof d.ServerName) == nullptr ||
        std::memchr(d.Server1, 0, sizeof d.Server1) == nullptr ||
        std::memchr(d.Server2, 0, sizeof d.Server2) == nullptr ||
        std::memchr(d.Server3, 0, sizeof d.Server3) == nullptr)
        std::abort();
    for (std::int32_t flag :
         {d.MotionBlur, d.CameraSight, d.MicOption, d.Sound, d.CameraInvert, d.FullMode}) {
        if (flag != 0 && flag != 1) std::abort();
    }
    settings.MakeRegText(d);
    if (settings.RegText[sizeof settings.RegText - 1] != 0) std::abort();
    return 0;
}
