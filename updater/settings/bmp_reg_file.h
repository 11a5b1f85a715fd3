// The game's settings: one record, kept in a small file shaped like a bitmap (an 8 x 8 yellow
// 24-bit image) followed by 1024 bytes of settings text. The updater changes only Version; every
// rewrite regenerates the whole text from the record.
#pragma once

#include <cstdint>

struct sREG_DATA {
    std::int32_t Graphic;
    std::int32_t Network;
    std::int32_t ColorBPP;
    std::int32_t MotionBlur; // flags are 0 or 1
    std::int32_t CameraSight;
    std::int32_t ScreenSize;
    std::int32_t MicOption;
    std::int32_t Sound;
    std::int32_t CameraInvert;
    std::int32_t FullMode;
    std::int32_t Version;
    std::int32_t TestVersion;
    char ServerName[32]; // text fields are zero-terminated
    char Server1[20];
    char Server2[20];
    char Server3[20];
};

class BmpRegFile {
  public:
    static constexpr int kRegTextSize = 1024;
    static constexpr int kRegPathSize = 260;
    static constexpr int kTextOffset = 246; // the bitmap part comes first
    static constexpr int kFileSize = kTextOffset + kRegTextSize;

    sREG_DATA RegData{};
    char RegText[kRegTextSize]{}; // zero-padded, not necessarily zero-terminated
    char szRegPath[kRegPathSize]{};

    // Remembers path and reads the settings text from the file; a file that cannot be opened is
    // created with the defaults. Does not parse. Returns 1.
    int LoadBMP(const char* path);
    // Fills RegData from RegText: a missing number or text keeps its field, a missing flag is 0.
    void ParseRegData();
    // Writes the whole file from record (which becomes RegData), beside the file and then moved
    // over it, so a failure leaves the old file whole. When the file cannot be created only
    // RegText is formatted. Returns 1.
    int MakeBMP(const char* path, sREG_DATA record);
    void MakeRegText(const sREG_DATA& record);
    void SetDefaultRegData();
};

extern BmpRegFile g_BmpRegFile;

// The first place in text where key begins (ASCII letters in any case) and which does not follow
// an ASCII letter or digit; null when there is none.
const char* FindKey(const char* text, const char* key);
// The decimal number right after the key. 1 when the key was found, else 0 and out unchanged.
int GetKeyInt(const char* text, const char* key, std::int32_t& out);
// The word after the key: behind a space, up to the next space or line end; directly behind the
// key, up to a space, CR, LF, tab or comma. At most capacity - 1 characters, zero-terminated.
// 1 when the key was found, else 0 and out unchanged.
int GetKeyString(const char* text, const char* key, char* out, int capacity);
