/*
 * Tests the still-image export code: caption text, drawing size, pixel-depth conversions and
 * colour-table sizes, then BMP, JPEG and printed PDF output, read back through separate decoders
 * (Qt and libjpeg). MakeStillPicture builds a padded, bottom-up 24-bit picture. PictureColour
 * reads that picture by top-based row, so decoded outputs are compared against the same source
 * colours. The fixture's SetUp makes sure a Qt application exists before any test uses images,
 * fonts, the clipboard or dialogs. Several tests set test-only hooks (failing disk steps, no
 * printer, a print output file, recorded message boxes) and reset them at the end.
 */
#include "player/export/still_image.h"

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "platform/ui/print_dialog.h"
#include "platform/win32/durable_file.h"
#include "platform/win32/heap.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_export_files.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using reelo::test::ReadWholeFile;
using reelo::test::SortedNamesIn;

namespace fs = std::filesystem;

// A 24-bit bottom-up picture with smooth colour ramps (a fair test of a lossy coder), as the
// frame decoder hands it out: header and rows padded to 4 bytes.
struct StillPicture {
    // Filled by MakeStillPicture with a positive height, so rows run bottom-up; biSizeImage counts
    // the padded rows.
    BITMAPINFOHEADER header{};
    // Padded rows, the first being the bottom of the picture; the row stride is width × 3 rounded
    // up to 4 bytes.
    std::vector<BYTE> pixels;
};

StillPicture MakeStillPicture(LONG width, LONG height)
{
    StillPicture picture;
    picture.header.biSize = sizeof(BITMAPINFOHEADER);
    picture.header.biWidth = width;
    picture.header.biHeight = height;
    picture.header.biPlanes = 1;
    picture.header.biBitCount = 24;
    // Rows are rounded up to a multiple of 4 bytes: width 37 gives 111 + 3 = 114, masked to 112;
    // width 704 gives 2112, already aligned.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    picture.header.biSizeImage = static_cast<DWORD>(stride * height);
    // Zero-filled first, so the padding bytes at each row's end stay zero.
    picture.pixels.assign(stride * height, 0);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = picture.pixels.data() + stride * y + 3 * x;
            // Bytes go blue, green, red as in a 24-bit DIB. Blue rises with x from 40 to under
            // 200, green rises with the buffer row from 30 to under 210, and red falls with x + y
            // from 200. Distant pixels therefore differ, so a shifted or flipped row shows up in
            // the comparisons.
            p[0] = static_cast<BYTE>(40 + 160 * x / width);                   // blue
            p[1] = static_cast<BYTE>(30 + 180 * y / height);                  // green
            p[2] = static_cast<BYTE>(200 - 120 * (x + y) / (width + height)); // red
        }
    }
    return picture;
}

// The colour of a picture pixel counted from the top.
QRgb PictureColour(const StillPicture& picture, LONG x, LONG yFromTop)
{
    const size_t stride = (static_cast<size_t>(picture.header.biWidth) * 3 + 3) & ~size_t{3};
    // Buffer rows are stored bottom-up, so top row 0 is buffer row height - 1: in a 48-row picture
    // yFromTop 0 reads row 47. qRgb takes red first, hence the reversed byte order.
    const BYTE* p = picture.pixels.data() + stride * (picture.header.biHeight - 1 - yFromTop) + 3 * x;
    return qRgb(p[2], p[1], p[0]);
}

class StillImage : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(StillImage, CaptionTakesTheTextsThatAreGiven)
{
    struct Case {
        const char* site;
        const char* camera;
        const char* channel;
        const char* time;
        const char* caption;
    };
    // Each case is checked through both the four-argument form and the four-text array form. The
    // cases show that empty parts drop out together with their brackets and separators, and that a
    // lone time gives the bare time.
    const Case cases[] = {
        {"Site", "Cam", "Motion", "1/2/2024 10:00", "Site-Cam [1/2/2024 10:00] [Motion]"},
        {"", "Cam", "Motion", "T", "Cam [T] [Motion]"},
        {"Site", "", "Motion", "T", "T [Motion]"}, // a site without a camera is not shown
        {"", "", "", "T", "T"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatStillCaption(c.site, c.camera, c.channel, c.time), c.caption);
        const CString texts[4] = {c.site, c.camera, c.channel, c.time};
        EXPECT_EQ(FormatStillCaption(texts), c.caption);
    }
    // A null text array gives an empty caption.
    EXPECT_EQ(FormatStillCaption(nullptr), "");
}

TEST_F(StillImage, DrawingSizeFollowsTheDisplayHeightAndAlignment)
{
    struct Case {
        LONG width, height;
        BOOL align;
        LONG drawWidth, drawHeight;
    };
    // The cases show one field doubled (704x288 → 704x576, 720x240 → 720x480) and a 352x576
    // picture halved to 288 lines. Alignment rounds both sides down: 642x480 and 643x481 both give
    // 640x480. Without alignment, 642x481 passes unchanged.
    const Case cases[] = {
        {704, 288, FALSE, 704, 576}, // one field: doubled
        {720, 240, FALSE, 720, 480},
        {352, 576, FALSE, 352, 288}, // two fields of a half-width picture: halved
        {642, 480, TRUE, 640, 480},  // JPEG stills are aligned
        {643, 481, TRUE, 640, 480},
        {642, 481, FALSE, 642, 481},
    };
    for (const auto& c : cases) {
        const SIZE size = GetStillDrawingSize(c.width, c.height, c.align);
        EXPECT_EQ(size.cx, c.drawWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.cy, c.drawHeight) << c.width << "x" << c.height;
    }
}

TEST_F(StillImage, PixelConversionsTable)
{
    struct Case16 {
        WORD value;
        BOOL rgb565;
        BYTE b, g, r;
    };
    // Results are blue, green, red bytes. In 5-6-5 the low five bits are blue, shifted left by 3,
    // so 0x001F gives blue 248; green's six bits are shifted left by 2, so 0x07E0 gives 252. In
    // 5-5-5 each channel has five bits, so 0x7C00 and 0x03E0 give red and green 248.
    const Case16 cases16[] = {
        {0xFFFF, TRUE, 248, 252, 248}, {0xFFFF, FALSE, 248, 248, 248}, // 5-5-5 reads bit 15 into green's top
        {0x001F, TRUE, 248, 0, 0},     {0xF800, TRUE, 0, 0, 248},      {0x07E0, TRUE, 0, 252, 0},
        {0x7C00, FALSE, 0, 0, 248},    {0x03E0, FALSE, 0, 248, 0},     {0x8000, FALSE, 0, 0, 0},
    };
    for (const auto& c : cases16) {
        // In place: the buffer has room for the triples.
        std::vector<BYTE> buffer(6, 0);
        // Two 16-bit pixels fill the first 4 bytes; the 6-byte buffer leaves room for the two
        // 3-byte results written over them.
        StoreUInt16LE(buffer.data(), c.value);
        StoreUInt16LE(buffer.data() + 2, c.value);
        // With the last argument FALSE, the conversion works in the caller's buffer and returns
        // that same pointer.
        ASSERT_EQ(Convert16To24Bits(2, 1, buffer.data(), c.rgb565, FALSE), buffer.data());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(buffer[3 * i], c.b) << std::hex << c.value;
            EXPECT_EQ(buffer[3 * i + 1], c.g) << std::hex << c.value;
            EXPECT_EQ(buffer[3 * i + 2], c.r) << std::hex << c.value;
        }
    }
    // 32 bits: the fourth byte dropped; a new buffer is padded rows x height, zero filled.
    std::vector<BYTE> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With TRUE, a new block is allocated on the process heap, which the caller frees with
    // HeapFree. Three pixels make 9 bytes, padded to 12, and the three padding bytes are zero.
    BYTE* out = Convert32To24Bits(3, 1, pixels.data(), TRUE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, out), 12u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 12), (std::vector<BYTE>{1, 2, 3, 5, 6, 7, 9, 10, 11, 0, 0, 0}));
    HeapFree(GetProcessHeap(), 0, out);
    // In place, the fourth byte of each pixel is dropped and the 9 remaining bytes are packed at
    // the start of the caller's buffer.
    ASSERT_EQ(Convert32To24Bits(3, 1, pixels.data(), FALSE), pixels.data());
    EXPECT_EQ(std::vector<BYTE>(pixels.begin(), pixels.begin() + 9),
              (std::vector<BYTE>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
    // A zero width or a negative height is refused with null, in both converters.
    EXPECT_EQ(Convert32To24Bits(0, 1, pixels.data(), TRUE), nullptr);
    EXPECT_EQ(Convert16To24Bits(1, -1, pixels.data(), TRUE, TRUE), nullptr);

    // Colour table sizes.
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    // Palette depths give 4-byte entries for 2, 16 and 256 colours (8, 64 and 1024 bytes). Depths
    // of 16 bits and more have no table while biClrUsed is zero.
    const std::pair<WORD, DWORD> depths[] = {{1, 8}, {4, 64}, {8, 1024}, {16, 0}, {24, 0}, {32, 0}};
    for (const auto& [bits, bytes] : depths) {
        header.biBitCount = bits;
        EXPECT_EQ(GetDIBColorTableSize(&header), bytes) << bits;
    }
    header.biBitCount = 8;
    // A nonzero biClrUsed takes the place of the depth's count: 3 entries × 4 bytes = 12.
    header.biClrUsed = 3;
    EXPECT_EQ(GetDIBColorTableSize(&header), 12u);
    const BYTE core[12] = {12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 4, 0};
    EXPECT_EQ(GetDIBColorTableSize(core), 48u);
}

TEST_F(StillImage, BmpStillHasTheHeaderAndReadsBackInAnotherDecoder)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_bmp");
    const StillPicture picture = MakeStillPicture(704, 288);
    const std::string path = folder + "/still.bmp";
    // Records the message boxes shown during the export; a successful BMP write is expected to
    // show none.
    reelo::test::ModalRecorder boxes;
    ASSERT_EQ(
        PrintOrExportStillBmp(path.c_str(), &picture.header, picture.pixels.data(), nullptr, TRUE, nullptr),
        kStillDone);
    EXPECT_TRUE(boxes.empty());
    const std::vector<BYTE> file = ReadWholeFile(path);
    ASSERT_GE(file.size(), 54u);
    // Drawn at the displayed size (one field doubled), 32 bits per pixel.
    const DWORD image = 704 * 576 * 4;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "BM");
    // The stored size counts the 14-byte file header and the 40-byte info header (54 bytes) plus
    // the pixels. The pixel data starts right after them, at offset 54.
    EXPECT_EQ(LoadUInt32LE(file.data() + 2), 54u + image);
    // The two reserved fields, bytes 6 to 9, hold the text CAMA.
    EXPECT_EQ(std::string(file.begin() + 6, file.begin() + 10), "CAMA");
    EXPECT_EQ(LoadUInt32LE(file.data() + 10), 54u);
    EXPECT_EQ(LoadUInt32LE(file.data() + 14), 40u);
    // Width 704 and a positive height of 576 give a bottom-up drawing at the displayed size, with
    // one plane and 32 bits per pixel.
    EXPECT_EQ(LoadInt32LE(file.data() + 18), 704);
    EXPECT_EQ(LoadInt32LE(file.data() + 22), 576);
    EXPECT_EQ(LoadUInt16LE(file.data() + 26), 1);
    EXPECT_EQ(LoadUInt16LE(file.data() + 28), 32);
    EXPECT_EQ(file.size(), 54u + image);

    QImage decoded;
    // Qt decodes the file without the writer's code, so a header or row-order mistake fails here.
    ASSERT_TRUE(decoded.load(QString::fromStdString(path), "BMP"));
    ASSERT_EQ(decoded.width(), 704);
    ASSERT_EQ(decoded.height(), 576);
    // Away from the edges, every second row of the drawing is a picture row.
    for (const auto& [x, y] : {std::pair{100, 100}, std::pair{600, 500}, std::pair{350, 300}}) {
        // Drawing row y comes from picture row y / 2, because each field row is doubled; each
        // channel may differ by up to 3.
        const QRgb want = PictureColour(picture, x, y / 2);
        const QRgb got = decoded.pixel(x, y);
        EXPECT_NEAR(qRed(got), qRed(want), 3) << x << "," << y;
        EXPECT_NEAR(qGreen(got), qGreen(want), 3) << x << "," << y;
        EXPECT_NEAR(qBlue(got), qBlue(want), 3) << x << "," << y;
    }

    // With a caption, white text with its dark outline lies in the top-left corner.
    const CString texts[4] = {"Site", "Camera", "Motion", "2024-03-05 10:20:30"};
    const std::string captioned = folder + "/caption.bmp";
    ASSERT_EQ(PrintOrExportStillBmp(captioned.c_str(), &picture.header, picture.pixels.data(), texts, TRUE,
                                    nullptr),
              kStillDone);
    QImage withCaption;
    ASSERT_TRUE(withCaption.load(QString::fromStdString(captioned), "BMP"));
    // Counts exact white and exact 0x404040 pixels in the top-left 400x40 area. The red ramp stays
    // between about 80 and 200, so neither colour occurs in the picture itself, and only caption
    // pixels are counted.
    int white = 0;
    int dark = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 400; ++x) {
            const QRgb c = withCaption.pixel(x, y);
            white += c == qRgb(255, 255, 255);
            dark += c == qRgb(0x40, 0x40, 0x40);
        }
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(dark, 50);
    // Far from the caption, the captioned drawing matches the one without a caption.
    EXPECT_EQ(withCaption.pixel(600, 500), decoded.pixel(600, 500));
}

TEST_F(StillImage, WritersLeaveNoFileWhenTheyFail)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_fail");
    // A plain file named blocker makes blocker/a.bmp unreachable, since a file cannot serve as a
    // folder, so each writer must fail to create its output.
    std::ofstream(folder + "/blocker") << "x";
    const StillPicture picture = MakeStillPicture(64, 48);
    EXPECT_EQ(PrintOrExportStillBmp((folder + "/blocker/a.bmp").c_str(), &picture.header,
                                    picture.pixels.data(), nullptr, FALSE, nullptr),
              kStillFailed);
    EXPECT_EQ(ExportStillJpeg((folder + "/blocker/a.jpg").c_str(), &picture.header, picture.pixels.data(), 80,
                              nullptr),
              kStillFailed);
    // A bit depth the JPEG writer does not take.
    EXPECT_FALSE(WriteJpegFile((folder + "/depth.jpg").c_str(), 8, 8, 8, TRUE, picture.pixels.data(), 80));
    // A null header is refused.
    EXPECT_FALSE(WriteBmpFile((folder + "/null.bmp").c_str(), nullptr));
    // Only blocker is left, so no failed writer left a partial or temporary file behind.
    EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"blocker"});
}

// The folder cannot be flushed once a still has its name: the picture replaced the earlier file,
// and the operator is told the disk did not confirm it rather than that it failed or simply worked.
TEST_F(StillImage, AStillTheDiskDidNotConfirmIsKeptAndTheOperatorIsTold)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_unconfirmed");
    const StillPicture picture = MakeStillPicture(64, 48);
    struct Case {
        const char* name;
        std::vector<BYTE> magic;
    };
    // The same steps run for both writers; the first magic byte picks the writer, and the magic
    // bytes are what the new file must start with.
    for (const Case& c : {Case{"a.bmp", {'B', 'M'}}, Case{"a.jpg", {0xFF, 0xD8}}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        // An earlier file at the path shows that the new still replaced it.
        std::ofstream(path) << "earlier";
        // From here the flush of this folder fails, which is the step after the still has taken
        // its name.
        platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::FolderFlushed, folder);
        int result = kStillFailed;
        reelo::test::ModalRecorder boxes;
        if (c.magic[0] == 'B') {
            result = PrintOrExportStillBmp(path.c_str(), &picture.header, picture.pixels.data(), nullptr,
                                           FALSE, nullptr);
        } else {
            result = ExportStillJpeg(path.c_str(), &picture.header, picture.pixels.data(), 80, nullptr);
        }
        // Reset before the assertions, so an ASSERT that returns early cannot leave the flush
        // failure in place for later cases.
        platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::Renamed, "");
        // The result still reports done; the file is kept, and only the warning box tells of the
        // unconfirmed flush.
        EXPECT_EQ(result, kStillDone);
        const std::vector<BYTE> written = ReadWholeFile(path);
        ASSERT_GE(written.size(), 2u);
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), written.begin()));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text,
                  "The export was written and replaced the file, but the system could not "
                  "confirm that it is on the disk:\n" +
                      path);
        // Only the icon bits of the box type are compared, and they must be the warning icon.
        EXPECT_EQ(boxes.Boxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    }
    EXPECT_EQ(SortedNamesIn(folder), (std::vector<std::string>{"a.bmp", "a.jpg"}));
}

// Decodes a baseline JPEG file with libjpeg-turbo into RGB rows.
bool StillTestDecodeJpeg(const std::string& path, int& width, int& height, std::vector<BYTE>& rgb)
{
    const std::vector<BYTE> file = ReadWholeFile(path);
    // Files shorter than 4 bytes, or not starting with the JPEG start-of-image marker FF D8, are
    // rejected before libjpeg sees them.
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return false;
    }
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager is attached before jpeg_create_decompress, as libjpeg requires.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // Set after reading the header and before starting, so the decoder gives three RGB bytes per
    // pixel whatever the file's colour space.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    // Rows come one at a time, each written at output_scanline × width × 3 into a packed, top-down
    // buffer.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // Frees the decoder's memory; jpeg_mem_src read straight from file, which lives until the
    // function returns.
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes a JPEG file as StillTestDecodeJpeg does and checks that it is width x height.
::testing::AssertionResult StillTestDecodeJpegOfSize(const std::string& path, int width, int height,
                                                     std::vector<BYTE>& rgb)
{
    int decodedWidth = 0;
    int decodedHeight = 0;
    if (!StillTestDecodeJpeg(path, decodedWidth, decodedHeight, rgb)) {
        return ::testing::AssertionFailure() << path << " does not decode";
    }
    if (decodedWidth != width || decodedHeight != height) {
        return ::testing::AssertionFailure() << path << " is " << decodedWidth << " x " << decodedHeight
                                             << " instead of " << width << " x " << height;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(StillImage, JpegStillRoundTripsWithHighPsnr)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_jpeg");
    // 642 wide: drawn 640 wide for the encoder.
    const StillPicture picture = MakeStillPicture(642, 480);
    const std::string path = folder + "/still.jpg";
    ASSERT_EQ(ExportStillJpeg(path.c_str(), &picture.header, picture.pixels.data(), 90, nullptr), kStillDone);
    const int width = 640;
    const int height = 480;
    std::vector<BYTE> rgb;
    ASSERT_TRUE(StillTestDecodeJpegOfSize(path, width, height, rgb));
    // Against the picture drawn at 640 x 480, the top row first.
    double error = 0;
    size_t count = 0;
    // A 4-pixel border is left out of the comparison.
    for (int y = 4; y < height - 4; ++y) {
        for (int x = 4; x < width - 4; ++x) {
            // Maps a drawing column back to its source column: x = 320 reads source column 321,
            // and x = 639 reads column 640.
            const QRgb want = PictureColour(picture, x * 642 / 640, y);
            const BYTE* got = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            for (const auto& [a, b] :
                 {std::pair{int(got[0]), qRed(want)}, std::pair{int(got[1]), qGreen(want)},
                  std::pair{int(got[2]), qBlue(want)}}) {
                error += double(a - b) * double(a - b);
                ++count;
            }
        }
    }
    // PSNR from the mean squared error over all channels; the 1e-9 floor keeps an exact match from
    // dividing by zero. Above 35 dB means an MSE under about 20.6.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(error / count, 1e-9));
    EXPECT_GT(psnr, 35.0);

    // The 24-bit writer reads rows padded to 4 bytes, top-down or bottom-up by the height's sign.
    const StillPicture odd = MakeStillPicture(37, 21);
    for (const LONG sign : {1, -1}) {
        const std::string oddPath = folder + "/odd" + std::to_string(sign) + ".jpg";
        ASSERT_TRUE(WriteJpegFile(oddPath.c_str(), 37, sign * 21, 24, TRUE, odd.pixels.data(), 95));
        ASSERT_TRUE(StillTestDecodeJpegOfSize(oddPath, 37, 21, rgb));
        // Bottom-up (negative): the file's top row is the buffer's last row, the picture's top.
        const int fileRow = 2;
        // With height -21, file row 2 is buffer row 18, which PictureColour reaches with yFromTop
        // 2. With +21, file row 2 is buffer row 2, reached with yFromTop 18.
        const int bufferRow = sign < 0 ? 21 - 1 - fileRow : fileRow;
        const BYTE* got = rgb.data() + (static_cast<size_t>(fileRow) * 37 + 30) * 3;
        const QRgb want = PictureColour(odd, 30, 21 - 1 - bufferRow);
        // Only red and blue are checked, each within 8.
        EXPECT_NEAR(got[0], qRed(want), 8) << sign;
        EXPECT_NEAR(got[2], qBlue(want), 8) << sign;
    }
}

TEST_F(StillImage, JpegOfConvertedPixelsReadsTheRowsAsConverted)
{
    // 32- and 16-bit pixels of a width whose 24-bit rows would need padding (37 x 3 = 111 bytes):
    // the converted rows are packed, and the encoder must read them so, or every row slides.
    const std::string folder = reelo::test::FreshScratchSubfolder("still_jpeg_rows");
    const StillPicture picture = MakeStillPicture(37, 21);
    // The source picture's 24-bit stride, 112 bytes, used to read it while building the packed
    // buffers.
    const size_t stride = (37 * 3 + 3) & ~size_t{3};
    // Packed buffers with no padding: 148 bytes per row at 32 bits and 74 at 16.
    std::vector<BYTE> pixels32(37 * 21 * 4);
    std::vector<BYTE> pixels16(37 * 21 * 2);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) {
            const BYTE* in = picture.pixels.data() + stride * y + 3 * x;
            BYTE* out = pixels32.data() + (static_cast<size_t>(y) * 37 + x) * 4;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // A filler value in the fourth byte, which must not show up in the colour.
            out[3] = 0xAA;
            // Keeps the top five bits of each channel as 5-5-5, with blue lowest. For example,
            // blue 200, green 100 and red 50 give 25 | 12 << 5 | 6 << 10 = 6553.
            const WORD value = static_cast<WORD>((in[0] >> 3) | ((in[1] >> 3) << 5) | ((in[2] >> 3) << 10));
            StoreUInt16LE(pixels16.data() + (static_cast<size_t>(y) * 37 + x) * 2, value);
        }
    }
    for (const auto& [bits, data] : {std::pair{32, pixels32.data()}, std::pair{16, pixels16.data()}}) {
        SCOPED_TRACE(bits);
        const std::string path = folder + "/rows" + std::to_string(bits) + ".jpg";
        // Height -21 gives the same row order as in the previous test: file row f holds buffer row
        // 20 - f, which PictureColour reaches with yFromTop f.
        ASSERT_TRUE(WriteJpegFile(path.c_str(), 37, -21, bits, TRUE, data, 95));
        std::vector<BYTE> rgb;
        ASSERT_TRUE(StillTestDecodeJpegOfSize(path, 37, 21, rgb));
        for (const int fileRow : {2, 10, 18}) {
            const BYTE* got = rgb.data() + (static_cast<size_t>(fileRow) * 37 + 20) * 3;
            const QRgb want = PictureColour(picture, 20, fileRow);
            // A tolerance of 12 covers the 5-bit truncation of the 16-bit input (up to 7) plus the
            // JPEG loss.
            EXPECT_NEAR(got[0], qRed(want), 12) << fileRow;
            EXPECT_NEAR(got[1], qGreen(want), 12) << fileRow;
            EXPECT_NEAR(got[2], qBlue(want), 12) << fileRow;
        }
    }
}

TEST_F(StillImage, CaptionFontShrinksToFitAndStopsAtItsLowerBound)
{
    struct Case {
        int length; // characters of caption
        int boxWidth;
        bool smaller;
        bool atBound;
    };
    const Case cases[] = {
        {10, 640, false, false},
        {30, 320, true, false},
        {2000, 64, true, true},
    };
    for (const auto& c : cases) {
        const CString caption(std::string(c.length, 'W').c_str());
        // Starts from height 20 in a box of the given width. Ten W's fit 640 wide at 20, thirty do
        // not fit 320, and 2000 reach the floor kMinCaptionFontHeight.
        const int height = MeasureStillCaptionFontHeight(caption, c.boxWidth, 20);
        EXPECT_EQ(height < 20, c.smaller) << c.length;
        EXPECT_EQ(height == kMinCaptionFontHeight, c.atBound) << c.length;
        EXPECT_GE(height, kMinCaptionFontHeight);
    }
    // A caption far too long for its picture still renders (wrapped at the smallest font).
    const StillPicture picture = MakeStillPicture(64, 48);
    BYTE* dib = nullptr;
    // RenderStillImage allocates the result DIB on the process heap and hands it back through dib,
    // and the caller frees it. The 64-wide picture keeps its width despite the huge caption.
    ASSERT_EQ(RenderStillImage(FALSE, &picture.header, picture.pixels.data(), &dib,
                               CString(std::string(3000, 'W').c_str()), FALSE, 0, 0, FALSE, nullptr,
                               CString(), 0, 0, kCaptionBaseHeight),
              kStillDone);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(dib)->biWidth, 64);
    HeapFree(GetProcessHeap(), 0, dib);
}

TEST_F(StillImage, PrintPlacementScalesToThePageAndCentres)
{
    struct Case {
        int pageW, pageH, drawW, drawH;
        StillPrintPlacement want;
    };
    // Portrait page: 576 × 2400 / 704 = 1963 rows high, centred with (3300 - 1963) / 2 = 668.
    // Landscape: 704 × 2400 / 576 = 2933 wide, with (3300 - 2933) / 2 = 183. Halving leftovers
    // round down, and a zero page gives an empty placement.
    const Case cases[] = {
        {2400, 3300, 704, 576, {0, 668, 2400, 1963}}, {3300, 2400, 704, 576, {183, 0, 2933, 2400}},
        {1000, 1001, 1000, 1000, {0, 0, 1000, 1000}}, // a difference of 1 is no margin
        {1000, 1002, 1000, 1000, {0, 1, 1000, 1000}}, {0, 100, 10, 10, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const StillPrintPlacement got = PlaceStillOnPage(c.pageW, c.pageH, c.drawW, c.drawH);
        EXPECT_EQ(got.left, c.want.left) << c.pageW << "x" << c.pageH;
        EXPECT_EQ(got.top, c.want.top) << c.pageW << "x" << c.pageH;
        EXPECT_EQ(got.width, c.want.width) << c.pageW << "x" << c.pageH;
        EXPECT_EQ(got.height, c.want.height) << c.pageW << "x" << c.pageH;
    }
}

// A machine without a printer: Print offers a PDF file in the user's documents folder (here the
// home folder, which has none), writes the page there when accepted, and nothing when cancelled.
TEST_F(StillImage, PrintingWithoutAPrinterOffersAPdfFile)
{
    const std::string home = reelo::test::FreshScratchSubfolder("still_print_home");
    // HOME and XDG_CONFIG_HOME are saved and then pointed at a fresh scratch folder, so the
    // offered PDF and any settings land there; they are put back at the end.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    platform::ui::SetNoPrinterForTests(true);
    const StillPicture picture = MakeStillPicture(352, 288);
    const CString texts[4] = {"Site", "Camera", "Motion", "T"};
    const std::string offer = "Print to File (PDF): ";
    for (int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer);
        // Replays one scripted answer per loop pass, Cancel first, and records each modal request
        // and box shown.
        reelo::test::ModalRecorder answers(IDOK, answer);
        const int result =
            PrintOrExportStillBmp("", &picture.header, picture.pixels.data(), texts, TRUE, nullptr);
        ASSERT_GE(answers.size(), 1u);
        EXPECT_EQ(answers[0].type, platform::ui::kPrintDialogRequest);
        // The offer text must start with the prefix; the rest of it is the PDF path.
        ASSERT_EQ(answers[0].text.rfind(offer, 0), 0u) << answers[0].text;
        const std::string pdf = answers[0].text.substr(offer.size());
        // fs::equivalent compares the folders on disk, so a different spelling of the same home
        // path still matches.
        EXPECT_TRUE(fs::equivalent(fs::path(pdf).parent_path(), fs::path(home)));
        EXPECT_EQ(fs::path(pdf).extension(), ".pdf");
        if (answer == IDCANCEL) {
            // Cancelling returns kStillPrintCancelled and writes no file, and then the loop moves
            // on to the accepted answer.
            EXPECT_EQ(result, kStillPrintCancelled);
            EXPECT_FALSE(fs::exists(pdf));
            continue;
        }
        EXPECT_EQ(result, kStillDone);
        ASSERT_EQ(answers.Boxes().size(), 1u);
        // The message names the file the page went to.
        EXPECT_EQ(answers.Boxes()[0].text,
                  "Selected still image has been sent to printer.\nThe page was saved as the PDF file:\n" +
                      pdf);
        const std::vector<BYTE> file = ReadWholeFile(pdf);
        ASSERT_GT(file.size(), 1000u);
        // A real PDF starts with %PDF-, and more than 1000 bytes shows a page with content was
        // written.
        EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "%PDF-");
    }
    platform::ui::SetNoPrinterForTests(false);
    setenv("HOME", savedHome.c_str(), 1);
    if (oldConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(StillImage, PrintingGoesThroughTheDialogToThePage)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_print");
    const std::string pdf = folder + "/printed.pdf";
    // Sends printed pages into this PDF file for the three dialog answers below; it is reset
    // before the file is read.
    platform::ui::SetPrintOutputFileForTests(pdf);
    const StillPicture picture = MakeStillPicture(352, 288);
    const CString texts[4] = {"Site", "Camera", "Motion", "T"};
    {
        // Cancelling the dialog gives 2 and shows nothing more.
        reelo::test::ModalRecorder answers(IDOK, IDCANCEL);
        EXPECT_EQ(PrintOrExportStillBmp("", &picture.header, picture.pixels.data(), texts, TRUE, nullptr),
                  kStillPrintCancelled);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].type, platform::ui::kPrintDialogRequest);
        EXPECT_FALSE(fs::exists(pdf));
    }
    {
        // A dialog that fails: the printing error, also into the error text.
        reelo::test::ModalRecorder answers(IDOK, IDABORT);
        CString error;
        EXPECT_EQ(PrintOrExportStillBmp("", &picture.header, picture.pixels.data(), texts, TRUE, &error),
                  kStillFailed);
        // The printing error text is both returned through error and shown in one box.
        EXPECT_EQ(error, "An error was encountered while printing.");
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_EQ(answers.Boxes()[0].text, "An error was encountered while printing.");
        EXPECT_FALSE(fs::exists(pdf));
    }
    {
        reelo::test::ModalRecorder answers(IDOK, IDOK);
        CString error;
        EXPECT_EQ(PrintOrExportStillBmp("", &picture.header, picture.pixels.data(), texts, TRUE, &error),
                  kStillDone);
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_EQ(answers.Boxes()[0].text,
                  "Selected still image has been sent to printer.\nThe page was saved as the PDF file:\n" +
                      pdf);
        EXPECT_EQ(answers.Boxes()[0].caption, "Print");
    }
    platform::ui::SetPrintOutputFileForTests("");
    const std::vector<BYTE> file = ReadWholeFile(pdf);
    ASSERT_GT(file.size(), 1000u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "%PDF-");
    const std::string text(file.begin(), file.end());
    // The PDF holds a page object and an image object, so the still reached the page as an image.
    EXPECT_NE(text.find("/Type /Page"), std::string::npos);
    EXPECT_NE(text.find("/Subtype /Image"), std::string::npos);
}

TEST_F(StillImage, ClipboardCaptionIsDrawnOverTheClipboardPicture)
{
    // A uniform grey picture, so any pure white or pure black pixel in the top 40 rows comes from
    // the caption.
    QImage grey(200, 60, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    QGuiApplication::clipboard()->setImage(grey);
    EXPECT_TRUE(DrawClipboardCaption("Camera 1 [10:20:30]"));
    const QImage drawn = QGuiApplication::clipboard()->image();
    ASSERT_EQ(drawn.size(), QSize(200, 60));
    int white = 0;
    int black = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            white += drawn.pixel(x, y) == qRgb(255, 255, 255);
            black += drawn.pixel(x, y) == qRgb(0, 0, 0);
        }
    }
    EXPECT_GT(white, 30);
    EXPECT_GT(black, 30);
    // The bottom-right corner stays grey, outside the caption.
    EXPECT_EQ(drawn.pixel(199, 59), qRgb(128, 128, 128));
    // A caption far too long ends at the smallest font, drawn cut off.
    EXPECT_TRUE(DrawClipboardCaption(CString(std::string(500, 'W').c_str())));
    // Nothing on the clipboard: nothing drawn.
    QGuiApplication::clipboard()->clear();
    // With an empty clipboard there is no picture to draw on, and the call returns false.
    EXPECT_FALSE(DrawClipboardCaption("x"));
}

TEST_F(StillImage, BmpFilesConvertToJpeg)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("still_convert");
    // An uneven 99x51 picture, first exported as a BMP through the same writer the other tests
    // use.
    const StillPicture picture = MakeStillPicture(99, 51);
    const std::string bmp = folder + "/in.bmp";
    ASSERT_EQ(
        PrintOrExportStillBmp(bmp.c_str(), &picture.header, picture.pixels.data(), nullptr, FALSE, nullptr),
        kStillDone);
    const std::string jpeg = folder + "/out.jpg";
    ASSERT_TRUE(ConvertBmpFileToJpeg(bmp.c_str(), jpeg.c_str(), 95));
    const int width = 99;
    std::vector<BYTE> rgb;
    ASSERT_TRUE(StillTestDecodeJpegOfSize(jpeg, width, 51, rgb));
    // Decoded rows are top-down, so row 10, column 80 is compared with PictureColour at top-based
    // row 10.
    const BYTE* got = rgb.data() + (static_cast<size_t>(10) * width + 80) * 3;
    const QRgb want = PictureColour(picture, 80, 10);
    EXPECT_NEAR(got[0], qRed(want), 8);
    EXPECT_NEAR(got[1], qGreen(want), 8);
    EXPECT_NEAR(got[2], qBlue(want), 8);
    // A file that is not a whole bitmap converts to nothing.
    std::vector<BYTE> cut = ReadWholeFile(bmp);
    // Keeping half the bytes leaves a header that promises more pixels than the file holds.
    cut.resize(cut.size() / 2);
    std::ofstream(folder + "/cut.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    EXPECT_FALSE(ConvertBmpFileToJpeg((folder + "/cut.bmp").c_str(), (folder + "/cut.jpg").c_str(), 95));
    // The failed conversion leaves no output file behind.
    EXPECT_FALSE(fs::exists(folder + "/cut.jpg"));
}

} // namespace
