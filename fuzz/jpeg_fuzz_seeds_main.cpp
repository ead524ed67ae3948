// Writes the seed corpus of jpeg_fuzz into a folder: JPEG frames of both samplings with and without
// restart markers and optimal tables, a frame with a reference map, a tiled payload and a
// compressed predicted payload, all made by libjpeg-turbo's encoder.
#include "seed_folder.h"
#include "tests/codecs/jpeg_fixtures.h"

#include <filesystem>
#include <vector>

namespace {

// Appends value as four bytes, least significant first; e.g. 604 gives 5C 02 00 00.
void PutLE32(std::vector<unsigned char>& out, int value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = reelo::fuzz::SeedFolder(argc, argv);
    // An empty path means no folder was had, and the program exits with status 2.
    if (folder.empty()) {
        return 2;
    }
    using reelo::fuzz::WriteSeed;
    using namespace jpeg_fixtures;
    EncodeOptions options;
    options.width = 64;
    options.height = 48;
    WriteSeed(folder, "frame420", EncodeJpeg(options));
    // Each seed after the first keeps the earlier options and changes only the fields set here.
    options.lumaV = 1;
    options.optimize = true;
    options.restartInterval = 2;
    WriteSeed(folder, "frame422-restart", EncodeJpeg(options));
    options.lumaV = 2;
    options.optimize = false;
    options.restartInterval = 1;
    const std::vector<unsigned char> everyMcu = EncodeJpeg(options);
    // The keep list and the map both have 12 entries; the parts dropped, 1 and 5, are where the
    // map is nonzero.
    std::vector<bool> keep(12, true);
    keep[1] = false;
    keep[5] = false;
    WriteSeed(folder, "frame-map",
              JoinFrame(SplitFrame(everyMcu), keep, MakeMapSegment({0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0})));

    // Starts from defaults again, so the restart interval and sampling set above do not carry
    // over.
    options = EncodeOptions();
    options.width = 32;
    options.height = 48;
    const std::vector<unsigned char> tile = EncodeJpeg(options);
    std::vector<unsigned char> tiled;
    // Four words: 1, 2, and each tile's byte count. The two identical tiles follow back to back.
    PutLE32(tiled, 1);
    PutLE32(tiled, 2);
    PutLE32(tiled, static_cast<int>(tile.size()));
    PutLE32(tiled, static_cast<int>(tile.size()));
    tiled.insert(tiled.end(), tile.begin(), tile.end());
    tiled.insert(tiled.end(), tile.begin(), tile.end());
    WriteSeed(folder, "tiled", tiled);

    const std::vector<unsigned char> frame = EncodeJpeg(EncodeOptions());
    std::vector<unsigned char> compressed = {0xFF, 0xA0};
    // The second word counts the bytes after both words: the frame plus four spliced bytes. A
    // 600-byte frame gives 608 and 604.
    PutLE32(compressed, static_cast<int>(frame.size()) + 8);
    PutLE32(compressed, static_cast<int>(frame.size()) + 4);
    compressed.insert(compressed.end(), frame.begin(), frame.begin() + 4);
    compressed.insert(compressed.end(), {0xFF, 0xA2, 0x02, 0x00});
    compressed.insert(compressed.end(), frame.begin() + 4, frame.end());
    WriteSeed(folder, "compressed-predicted", compressed);
    return 0;
}
