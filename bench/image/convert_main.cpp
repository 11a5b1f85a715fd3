// Decodes a JPEG into the game's bitmap file, as the installer does: convert <in.jpg> <out.bmp>.
#include <cstdio>

#include "platform/entry.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"

int AppMain(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_convert <in.jpg> <out.bmp>\n");
        return 2;
    }
    BitmapWriter writer;
    JpegDecoder decoder;
    decoder.LoadJpegFile(argv[1]);
    if (!writer.SetImage(decoder.GetPixels(), decoder.GetWidth(), decoder.GetHeight())) return 1;
    return writer.SaveToFile(argv[2]) ? 0 : 1;
}
