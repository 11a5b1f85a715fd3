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
    int width = decoder.GetWidth(), height = decoder.GetHeight();
    if (!writer.SetImage(decoder.TakePixels(), width, height)) return 1;
    return writer.SaveToFile(argv[2]) ? 0 : 1;
}
