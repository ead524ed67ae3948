#include "platform/avifile/avifile.h"
#include "platform/avifile/riff_avi_writer.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/wave_format.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DWORD Le32(const std::vector<BYTE>& bytes, size_t at)
{
    return static_cast<DWORD>(bytes.at(at)) | (static_cast<DWORD>(bytes.at(at + 1)) << 8) |
           (static_cast<DWORD>(bytes.at(at + 2)) << 16) | (static_cast<DWORD>(bytes.at(at + 3)) << 24);
}

std::string FourCC(const std::vector<BYTE>& bytes, size_t at)
{
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

// The chunks of a list's body (offsets of their headers), walked by their sizes.
std::vector<size_t> ChunksOf(const std::vector<BYTE>& bytes, size_t begin, size_t end)
{
    std::vector<size_t> chunks;
    for (size_t at = begin; at + 8 <= end;) {
        chunks.push_back(at);
        const DWORD size = Le32(bytes, at + 4);
        at += 8 + size + (size & 1);
    }
    return chunks;
}

BITMAPINFOHEADER Rgb24(LONG width, LONG height)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(((width * 24 + 31) / 32) * 4 * height);
    return header;
}

AVISTREAMINFOA VideoInfo(DWORD rate, DWORD scale, LONG width, LONG height)
{
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwRate = rate;
    info.dwScale = scale;
    info.dwQuality = static_cast<DWORD>(-1);
    info.rcFrame = {0, 0, width, height};
    return info;
}

// Creates an AVI file for writing with one video stream of the given header.
void CreateWithVideo(const std::string& path, const AVISTREAMINFOA& info, PAVIFILE& file, PAVISTREAM& video)
{
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileCreateStreamA(file, &video, &info), AVIERR_OK);
}

// Gives a video stream the RGB24 format of the size; `frame` becomes one picture of the fill byte.
void SetRgb24Format(PAVISTREAM stream, LONG width, LONG height, BYTE fill, std::vector<BYTE>& frame)
{
    BITMAPINFOHEADER format = Rgb24(width, height);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof(format)), AVIERR_OK);
    frame.assign(format.biSizeImage, fill);
}

} // namespace

// Three uncompressed frames at positions 0, 1 and 3 and a block of audio: the file is a RIFF AVI
// whose sizes add up, whose headers give the rate, lengths and streams, and whose idx1 points at
// every chunk with the flags given (the empty position 2 as an empty chunk without flags).
TEST(AviFile, WritesARiffFileWithHeadersMoviAndIndex)
{
    const std::string path = reelo::test::UniqueScratchSubfolder("riff") + "/layout.avi";
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateWithVideo(path, VideoInfo(25000, 1000, 8, 4), file, video));
    BITMAPINFOHEADER format = Rgb24(8, 4);
    ASSERT_EQ(AVIStreamSetFormat(video, 0, &format, sizeof(format)), AVIERR_OK);
    AVISTREAMINFOA audioInfo{};
    audioInfo.fccType = streamtypeAUDIO;
    audioInfo.dwScale = 2;
    audioInfo.dwRate = 16000;
    audioInfo.dwSampleSize = 2;
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &audio, &audioInfo), AVIERR_OK);
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    ASSERT_EQ(AVIStreamSetFormat(audio, 0, &wave, sizeof(wave)), AVIERR_OK);

    std::vector<BYTE> frame(format.biSizeImage, 0x40);
    for (LONG position : {0, 1, 3}) {
        frame[0] = static_cast<BYTE>(position);
        ASSERT_EQ(AVIStreamWrite(video, position, 1, frame.data(), static_cast<LONG>(frame.size()), 0x10,
                                 nullptr, nullptr),
                  AVIERR_OK);
    }
    // Positions before the stream's end cannot be written again.
    EXPECT_EQ(
        AVIStreamWrite(video, 2, 1, frame.data(), static_cast<LONG>(frame.size()), 0x10, nullptr, nullptr),
        AVIERR_FILEWRITE);
    std::vector<BYTE> pcm(801, 0x33); // odd: the chunk gets a pad byte
    ASSERT_EQ(
        AVIStreamWrite(audio, 0, 400, pcm.data(), static_cast<LONG>(pcm.size()), 0x10, nullptr, nullptr),
        AVIERR_OK);
    EXPECT_EQ(platform::avifile::OpenObjectCount(), 3);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
    EXPECT_EQ(platform::avifile::OpenObjectCount(), 1);
    AVIFileRelease(file);
    EXPECT_EQ(platform::avifile::OpenObjectCount(), 0);

    const std::vector<BYTE> bytes = ReadWholeFile(path);
    ASSERT_GT(bytes.size(), platform::avifile::AviRiffWriter::kHeaderArea);
    EXPECT_EQ(FourCC(bytes, 0), "RIFF");
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(FourCC(bytes, 8), "AVI ");
    const std::vector<size_t> top = ChunksOf(bytes, 12, bytes.size());
    ASSERT_EQ(top.size(), 4u); // hdrl, JUNK, movi, idx1
    EXPECT_EQ(FourCC(bytes, top[0]), "LIST");
    EXPECT_EQ(FourCC(bytes, top[0] + 8), "hdrl");
    EXPECT_EQ(FourCC(bytes, top[1]), "JUNK");
    EXPECT_EQ(FourCC(bytes, top[2]), "LIST");
    EXPECT_EQ(FourCC(bytes, top[2] + 8), "movi");
    EXPECT_EQ(FourCC(bytes, top[3]), "idx1");

    // avih: 40000 us per frame, has-index flag, 4 frames, 2 streams, 8 x 4.
    const size_t avih = top[0] + 12;
    ASSERT_EQ(FourCC(bytes, avih), "avih");
    EXPECT_EQ(Le32(bytes, avih + 8), 40000u);
    EXPECT_EQ(Le32(bytes, avih + 8 + 12), 0x10u);
    EXPECT_EQ(Le32(bytes, avih + 8 + 16), 4u);
    EXPECT_EQ(Le32(bytes, avih + 8 + 24), 2u);
    EXPECT_EQ(Le32(bytes, avih + 8 + 32), 8u);
    EXPECT_EQ(Le32(bytes, avih + 8 + 36), 4u);
    // The strh of each stream: type, scale, rate, length.
    const std::vector<size_t> lists = ChunksOf(bytes, avih + 8 + 56, top[0] + 8 + Le32(bytes, top[0] + 4));
    ASSERT_EQ(lists.size(), 2u);
    const struct {
        const char* type;
        DWORD scale, rate, length;
    } strh[] = {{"vids", 1000, 25000, 4}, {"auds", 2, 16000, 400}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t header = lists[i] + 12;
        ASSERT_EQ(FourCC(bytes, header), "strh");
        EXPECT_EQ(FourCC(bytes, header + 8), strh[i].type);
        EXPECT_EQ(Le32(bytes, header + 8 + 20), strh[i].scale);
        EXPECT_EQ(Le32(bytes, header + 8 + 24), strh[i].rate);
        EXPECT_EQ(Le32(bytes, header + 8 + 32), strh[i].length);
    }

    // idx1: 00db (key), 00db (key), 00db (empty), 00db (key), 01wb; offsets from "movi".
    const size_t movi = top[2] + 8;
    const size_t index = top[3] + 8;
    ASSERT_EQ(Le32(bytes, top[3] + 4), 5u * 16u);
    const struct {
        const char* id;
        DWORD flags, size;
    } entries[] = {
        {"00db", 0x10, 96}, {"00db", 0x10, 96}, {"00db", 0, 0}, {"00db", 0x10, 96}, {"01wb", 0x10, 801}};
    for (size_t i = 0; i < 5; ++i) {
        const size_t entry = index + 16 * i;
        EXPECT_EQ(FourCC(bytes, entry), entries[i].id) << i;
        EXPECT_EQ(Le32(bytes, entry + 4), entries[i].flags) << i;
        const size_t chunk = movi + Le32(bytes, entry + 8);
        EXPECT_EQ(FourCC(bytes, chunk), entries[i].id) << i;
        EXPECT_EQ(Le32(bytes, chunk + 4), entries[i].size) << i;
        EXPECT_EQ(Le32(bytes, entry + 12), entries[i].size) << i;
    }
    EXPECT_EQ(bytes[movi + Le32(bytes, index + 16 * 3 + 8) + 8], 3); // the frame written at 3

    // libavformat reads the same: two streams, the frame at 3 after the empty position.
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    EXPECT_EQ(context->nb_streams, 2u);
    std::vector<int64_t> videoPts;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == 0 && packet->size > 0) {
            videoPts.push_back(packet->pts);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    EXPECT_EQ(videoPts, (std::vector<int64_t>{0, 1, 3}));
}

TEST(AviFile, RefusesWhatItCannotWrite)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("refuse");
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileOpenA(&file, (folder + "/x.avi").c_str(), OF_READ, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileOpenA(&file, (folder + "/missing/x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr),
              AVIERR_FILEOPEN);
    ASSERT_EQ(AVIFileOpenA(&file, (folder + "/x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    const AVISTREAMINFOA info = VideoInfo(25, 1, 8, 4);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
    // A chunk before the stream has a format; a format larger than the reserved header area.
    BYTE byte = 0;
    EXPECT_EQ(AVIStreamWrite(stream, 0, 1, &byte, 1, 0, nullptr, nullptr), AVIERR_BADFORMAT);
    std::vector<BYTE> huge(platform::avifile::AviRiffWriter::kHeaderArea, 0);
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, huge.data(), static_cast<LONG>(huge.size())), AVIERR_BADFORMAT);
    // A compressor that is not installed.
    AVICOMPRESSOPTIONS options{};
    options.fccHandler = mmioFOURCC('N', 'O', 'N', 'E');
    PAVISTREAM compressed = nullptr;
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, stream, &options, nullptr), AVIERR_NOCOMPRESSOR);
    EXPECT_EQ(compressed, nullptr);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    EXPECT_EQ(AVIFileRelease(file), 0u); // a released file is no longer known
    EXPECT_EQ(platform::avifile::OpenObjectCount(), 0);
}

// The Huffman tables of huffyuv are the codec's private data: they follow the 40-byte header in
// the stream format (biSize covering both), where libavformat hands them to the decoder.
TEST(AviFile, CompressedStreamsCarryTheCodecDataInTheStreamFormat)
{
    const std::string path = reelo::test::UniqueScratchSubfolder("extradata") + "/huff.avi";
    PAVIFILE file = nullptr;
    PAVISTREAM raw = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateWithVideo(path, VideoInfo(25000, 1000, 32, 16), file, raw));
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = mmioFOURCC('H', 'F', 'Y', 'U');
    PAVISTREAM compressed = nullptr;
    const HRESULT made = AVIMakeCompressedStream(&compressed, raw, &options, nullptr);
    if (made == AVIERR_NOCOMPRESSOR) {
        AVIStreamRelease(raw);
        AVIFileRelease(file);
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    ASSERT_EQ(made, AVIERR_OK);
    std::vector<BYTE> frame;
    ASSERT_NO_FATAL_FAILURE(SetRgb24Format(compressed, 32, 16, 0x80, frame));
    ASSERT_EQ(
        AVIStreamWrite(compressed, 0, 1, frame.data(), static_cast<LONG>(frame.size()), 0, nullptr, nullptr),
        AVIERR_OK);
    // A frame shorter than the format says is refused.
    EXPECT_EQ(AVIStreamWrite(compressed, 1, 1, frame.data(), 10, 0, nullptr, nullptr), AVIERR_BADSIZE);
    AVIStreamRelease(compressed);
    AVIStreamRelease(raw);
    AVIFileRelease(file);

    const std::vector<BYTE> bytes = ReadWholeFile(path);
    size_t strf = 0;
    for (size_t at = 12; at + 4 < bytes.size(); ++at) {
        if (FourCC(bytes, at) == "strf") {
            strf = at;
            break;
        }
    }
    ASSERT_NE(strf, 0u);
    const DWORD formatSize = Le32(bytes, strf + 4);
    const DWORD biSize = Le32(bytes, strf + 8);
    EXPECT_GT(biSize, 40u);
    EXPECT_EQ(biSize, formatSize);
    EXPECT_EQ(FourCC(bytes, strf + 8 + 16), "HFYU");

    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    ASSERT_EQ(context->nb_streams, 1u);
    EXPECT_EQ(context->streams[0]->codecpar->codec_id, AV_CODEC_ID_HUFFYUV);
    EXPECT_EQ(static_cast<DWORD>(context->streams[0]->codecpar->extradata_size), biSize - 40);
    avformat_close_input(&context);
}

// A file whose index or headers cannot be written is no AVI file: it is removed, not left with
// sizes that claim a complete file.
TEST(AviFile, AFileThatCannotBeFinishedIsRemoved)
{
    const std::string path = reelo::test::UniqueScratchSubfolder("unfinished") + "/cut.avi";
    // Room for the header area, the movi list's header and one 96-byte frame chunk, not the index.
    const uint64_t limit = 12 + platform::avifile::AviRiffWriter::kHeaderArea + 12 + 8 + 96 + 8;
    platform::avifile::FailWritesPastForTests(path, limit);
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateWithVideo(path, VideoInfo(25, 1, 8, 4), file, stream));
    std::vector<BYTE> frame;
    ASSERT_NO_FATAL_FAILURE(SetRgb24Format(stream, 8, 4, 0x40, frame));
    EXPECT_EQ(
        AVIStreamWrite(stream, 0, 1, frame.data(), static_cast<LONG>(frame.size()), 0x10, nullptr, nullptr),
        AVIERR_OK);
    EXPECT_EQ(
        AVIStreamWrite(stream, 1, 1, frame.data(), static_cast<LONG>(frame.size()), 0x10, nullptr, nullptr),
        AVIERR_FILEWRITE);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    platform::avifile::FailWritesPastForTests("", 0);
    std::ifstream gone(path);
    EXPECT_FALSE(gone.good());
}
