#include "updater/settings/bmp_reg_file.h"

#include "fileset/ascii.h"
#include "platform/files.h"
#include "platform/part_file.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

BmpRegFile g_BmpRegFile;

namespace {

constexpr int kFlagTextSize = 10;
constexpr int kPixelCount = 64;
constexpr std::uint8_t kPixel[3] = {0x00, 0xFF, 0xFF}; // blue, green, red: yellow

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 14-byte file header and the 40-byte info header of the settings file.
void MakeBitmapHeaders(std::uint8_t (&headers)[54]) {
    std::memset(headers, 0, sizeof headers);
    headers[0] = 'B';
    headers[1] = 'M';
    Put32(headers + 2, 54 + 3 * kPixelCount); // the bitmap part only: 246
    Put32(headers + 10, 54);
    Put32(headers + 14, 40);
    Put32(headers + 18, 8);
    Put32(headers + 22, 8);
    Put16(headers + 26, 1);
    Put16(headers + 28, 24);
    Put32(headers + 34, 19); // the game has always written 19 here
}

// A text field of the record: never read past its end, even when it lacks its zero.
template <std::size_t N> int FieldLength(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - field)
                          : static_cast<int>(N);
}

// Looks the flag's word up in the key's value; a missing key gives an empty value.
std::int32_t GetKeyFlag(const char* text, const char* key, const char* word) {
    char value[kFlagTextSize] = {};
    GetKeyString(text, key, value, kFlagTextSize);
    return std::strstr(value, word) != nullptr ? 1 : 0;
}

} // namespace

const char* FindKey(const char* text, const char* key) {
    const std::size_t keyLength = std::strlen(key);
    if (keyLength == 0) return nullptr;
    for (const char* at = text; *at != 0; ++at) {
        if (at != text && IsAsciiAlnum(at[-1])) continue;
        std::size_t i = 0;
        while (i < keyLength && at[i] != 0 &&
               fileset::AsciiLower(at[i]) == fileset::AsciiLower(key[i]))
            ++i;
        if (i == keyLength) return at;
    }
    return nullptr;
}

int GetKeyInt(const char* text, const char* key, std::int32_t& out) {
    const char* at = FindKey(text, key);
    if (at == nullptr) return 0;
    const long value = std::strtol(at + std::strlen(key), nullptr, 10);
    // Beyond 32 bits the value saturates, as the C library's conversion does at its own limits.
    if (value > INT32_MAX) {
        out = INT32_MAX;
    } else if (value < INT32_MIN) {
        out = INT32_MIN;
    } else {
        out = static_cast<std::int32_t>(value);
    }
    return 1;
}

int GetKeyString(const char* text, const char* key, char* out, int capacity) {
    const char* at = FindKey(text, key);
    if (at == nullptr || capacity <= 0) return 0;
    at += std::strlen(key);
    const char* stops = " \r\n\t,";
    if (*at == ' ') {
        ++at;
        // A value behind a space runs to the next space, but never past its line: a line
        // without its trailing blank would otherwise take the next line's key into the value,
        // and the next rewrite would put that key before its own line.
        stops = " \r\n";
    }
    int length = 0;
    while (length < capacity - 1 && at[length] != 0 && std::strchr(stops, at[length]) == nullptr)
        ++length;
    std::memcpy(out, at, static_cast<std::size_t>(length));
    out[length] = 0;
    return 1;
}

int BmpRegFile::LoadBMP(const char* path) {
    std::snprintf(szRegPath, sizeof szRegPath, "%s", path);
    const plat::FileHandle file(plat::FileOpen(path, plat::OpenMode::ReadWrite));
    if (!file) {
        SetDefaultRegData();
        MakeBMP(path, RegData);
        return 1;
    }
    // A file shorter than the bitmap part leaves the text as it was; a short text fills the
    // start of it.
    if (plat::FileSeek(file.get(), kTextOffset)) plat::FileRead(file.get(), RegText, kRegTextSize);
    return 1;
}

void BmpRegFile::ParseRegData() {
    char text[kRegTextSize + 1];
    std::memcpy(text, RegText, kRegTextSize);
    text[kRegTextSize] = 0;

    GetKeyInt(text, "*Graphic", RegData.Graphic);
    GetKeyInt(text, "*Network", RegData.Network);
    GetKeyInt(text, "*ColorBPP", RegData.ColorBPP);
    RegData.MotionBlur = GetKeyFlag(text, "*MotionBlur", "true");
    RegData.CameraSight = GetKeyFlag(text, "*CameraSight", "ON");
    GetKeyInt(text, "*ScreenSize", RegData.ScreenSize);
    RegData.MicOption = GetKeyFlag(text, "*MicOption", "ON");
    RegData.Sound = GetKeyFlag(text, "*Sound", "On");
    RegData.CameraInvert = GetKeyFlag(text, "*CameraInvert", "true");
    RegData.FullMode = GetKeyFlag(text, "*FullMode", "On");
    GetKeyString(text, "*Server1", RegData.Server1, sizeof RegData.Server1);
    GetKeyString(text, "*Server2", RegData.Server2, sizeof RegData.Server2);
    GetKeyString(text, "*Server3", RegData.Server3, sizeof RegData.Server3);
    GetKeyString(text, "*ServerName", RegData.ServerName, sizeof RegData.ServerName);
    GetKeyInt(text, "*Version", RegData.Version);
    GetKeyInt(text, "*TestVersion", RegData.TestVersion);
}

int BmpRegFile::MakeBMP(const char* path, sREG_DATA record) {
    // Written whole beside the file and moved over it: a file cut short would lose the player's
    // settings to the defaults at the next start.
    plat::PartFile part(path);
    plat::File file = part.Create();
    if (file == nullptr) {
        MakeRegText(record);
        return 1;
    }
    RegData = record;
    std::uint8_t headers[54];
    MakeBitmapHeaders(headers);
    std::uint8_t pixels[3 * kPixelCount];
    for (int i = 0; i < kPixelCount; ++i) std::memcpy(pixels + 3 * i, kPixel, 3);
    MakeRegText(RegData);
    // A failed write is not reported: the settings simply stay as the file has them.
    if (plat::FileWrite(file, headers, sizeof headers) == sizeof headers &&
        plat::FileWrite(file, pixels, sizeof pixels) == sizeof pixels &&
        plat::FileWrite(file, RegText, kRegTextSize) == kRegTextSize)
        part.Commit();
    return 1;
}

void BmpRegFile::MakeRegText(const sREG_DATA& record) {
    std::memset(RegText, 0, sizeof RegText);
    int length = 0;
    auto line = [&](const char* format, auto... values) {
        const int room = kRegTextSize - 1 - length;
        const int written =
            std::snprintf(RegText + length, static_cast<std::size_t>(room) + 1, format, values...);
        if (written > 0) length += written < room ? written : room;
    };
    auto word = [](std::int32_t flag, const char* on, const char* off) { return flag ? on : off; };
    line("*Graphic %d \r\n", record.Graphic);
    line("*Network %d \r\n", record.Network);
    line("*ColorBPP %d \r\n", record.ColorBPP);
    line("*MotionBlur %s \r\n", word(record.MotionBlur, "true", "false"));
    line("*CameraSight %s \r\n", word(record.CameraSight, "ON", "OFF"));
    line("*ScreenSize %d \r\n", record.ScreenSize);
    line("*MicOption %s \r\n", word(record.MicOption, "ON", "OFF"));
    line("*Sound %s \r\n", word(record.Sound, "On", "Off"));
    line("*CameraInvert %s \r\n", word(record.CameraInvert, "true", "false"));
    line("*Server1 %.*s \r\n", FieldLength(record.Server1), record.Server1);
    line("*Server2 %.*s \r\n", FieldLength(record.Server2), record.Server2);
    line("*Server3 %.*s \r\n", FieldLength(record.Server3), record.Server3);
    line("*ServerName %.*s \r\n", FieldLength(record.ServerName), record.ServerName);
    line("*Version %d \r\n", record.Version);
    line("*TestVersion %d \r\n", record.TestVersion);
    line("*FullMode %s \r\n", word(record.FullMode, "On", "Off"));
}

void BmpRegFile::SetDefaultRegData() {
    RegData = sREG_DATA{};
    RegData.Graphic = 1;
    RegData.Network = 1;
    RegData.ColorBPP = 16;
    RegData.Sound = 1;
    RegData.Version = 10;
    RegData.TestVersion = 10;
    std::strcpy(RegData.ServerName, "NoServerName");
    std::strcpy(RegData.Server1, "0.0.0.0");
    std::strcpy(RegData.Server2, "0.0.0.0");
    std::strcpy(RegData.Server3, "0.0.0.0");
}
