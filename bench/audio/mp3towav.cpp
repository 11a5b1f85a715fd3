// The converter on its own, for the benchmark: mp3towav <input> <output.wav>.
#include "updater/audio/convert.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mp3towav <input> <output.wav>\n");
        return 2;
    }
    return ConvertMp3ToWav(argv[1], argv[2]) ? 0 : 1;
}
