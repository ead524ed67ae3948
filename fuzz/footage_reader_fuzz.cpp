// Feeds arbitrary bytes to the footage readers as the player opens and plays footage. The first
// byte chooses the file type (1 + byte % 13; for type 11, an odd byte / 13 makes each section index
// only its first records at once and the rest on its loader thread, in small batches); the next
// four give the length of the footage file (little endian, cut to what follows); the bytes after
// them are the footage, and the rest the side index file (left absent when nothing remains).
// The reader of the chosen type is made by the factory and opens the file without windows; then,
// for each video channel, its first frames are shown one after the other, a middle frame is jumped
// to and frames are verified, all while any loader thread may still be indexing. The loaders are
// stopped before the reader is released. FOOTAGE_READER_FUZZ_TYPES (a comma-separated list of
// types) keeps a run to those types.
// Every reader must stay inside the file, allocate only what the file bounds, and end.
#include "codecs/decore/decore_api.h"
#include "core/scoped_lock.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/m430_file_reader.h"
#include "footage/source/video_source.h"
#include "fuzz/process_folder.h"
#include "platform/ui/modal_responder.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Frames shown in order from the first, per channel; channels looked at.
constexpr LONG kShownFrames = 24;
constexpr int kChannels = 4;
constexpr size_t kLengthBytes = 4;

// A folder of this process's own (with the registry and the drive prefix): the footage file and,
// beside it, the index folder the readers look in for a side index ("Index", the name in upper
// case, ".MJP" as ".IDX").
const fs::path& Folder()
{
    return reelo::fuzz::ProcessFolder("footage_reader_fuzz");
}

const std::string& FootagePath()
{
    static const std::string path = (Folder() / "clip.mjp").string();
    return path;
}

const std::string& IndexPath()
{
    static const std::string path = (Folder() / "Index" / "CLIP.IDX").string();
    return path;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// Shows frame n of channel c as playback does: the play state's current frame, the frame's state
// (rate, time, event), then the frame read (with the frames it depends on) and decoded.
void ShowFrame(CVideoSource& source, int channel, LONG frame)
{
    {
        CScopedLock lock(source.GetLock());
        ChannelPlayState* state = source.GetChannelState(channel);
        if (state == nullptr) {
            return;
        }
        state->currentFrame = frame;
    }
    source.UpdateFrameState(frame, channel);
    source.DecodeCurrentFrame(channel);
}

LONG CountFrames(CVideoSource& source, CVideoIndex* index)
{
    CScopedLock lock(source.GetLock());
    return index->GetCount();
}

void PlayChannel(CVideoSource& source, int channel, std::vector<BYTE>& buffer)
{
    CVideoIndex* index = source.GetVideoIndex(channel);
    if (index == nullptr) {
        return;
    }
    const LONG shown = std::min(CountFrames(source, index), kShownFrames);
    for (LONG n = 0; n < shown; ++n) {
        ShowFrame(source, channel, n);
    }
    // A jump: the decoder starts again, the frame is read from its key frame on.
    const LONG count = CountFrames(source, index);
    const LONG middle = count / 2;
    source.ResetChannelDecoder(channel);
    ShowFrame(source, channel, middle);
    if (count > 0) {
        ShowFrame(source, channel, count - 1);
    }
    for (const LONG n : {LONG{0}, middle, count - 1, count}) {
        source.VerifyFrame(n, index, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
}

// The types FOOTAGE_READER_FUZZ_TYPES names ("12,13"), to fuzz one family of readers at a time;
// every type when it is not set.
const std::vector<int>& FuzzedTypes()
{
    static const std::vector<int> types = [] {
        std::vector<int> list;
        const char* text = std::getenv("FOOTAGE_READER_FUZZ_TYPES");
        while (text != nullptr && *text != '\0') {
            char* end = nullptr;
            const long type = std::strtol(text, &end, 10);
            if (end == text) {
                break;
            }
            if (type >= 1 && type <= kFootageTypeLast) {
                list.push_back(static_cast<int>(type));
            }
            text = *end == ',' ? end + 1 : end;
        }
        return list;
    }();
    return types;
}

// The type the first byte chooses (1 + byte % 13); a type outside the fuzzed ones is replaced by
// one of them.
int ChooseType(uint8_t choice)
{
    const int type = 1 + choice % kFootageTypeLast;
    const std::vector<int>& types = FuzzedTypes();
    if (types.empty() || std::find(types.begin(), types.end(), type) != types.end()) {
        return type;
    }
    return types[choice % types.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = [] {
        std::error_code ignored;
        fs::create_directories(Folder() / "Index", ignored);
        // The program's folder holds no MPEG-4 decoder library, so every frame decoder binds the
        // built-in decoder. A library folder that is no full path is never searched: the decoders
        // bind the built-in one all the same, without the search of 16 library names (each through
        // the path mapping) for every frame decoder made, which is no part of what an input reaches.
        CDecoreApi::SetLibraryFolderForTests("no-decoder-libraries");
        // Damaged footage shows message boxes; answer them without a person.
        platform::ui::SetModalResponder([](const platform::ui::ModalRequest&) { return IDOK; });
        (void)FootagePath();
        (void)IndexPath();
        return true;
    }();
    (void)prepared;

    if (size < 1 + kLengthBytes) {
        return 0;
    }
    const int fileType = ChooseType(data[0]);
    size_t footageLength = 0;
    for (size_t b = 0; b < kLengthBytes; ++b) {
        footageLength |= static_cast<size_t>(data[1 + b]) << (8 * b);
    }
    const uint8_t* footage = data + 1 + kLengthBytes;
    const size_t rest = size - 1 - kLengthBytes;
    footageLength = std::min(footageLength, rest);
    if (!WriteBytes(FootagePath(), footage, footageLength)) {
        return 0;
    }
    std::error_code ignored;
    if (footageLength < rest) {
        if (!WriteBytes(IndexPath(), footage + footageLength, rest - footageLength)) {
            return 0;
        }
    } else {
        fs::remove(IndexPath(), ignored);
    }

    static std::vector<BYTE> buffer(1 << 20);
    std::unique_ptr<CVideoSource> source(CreateFootageReader(fileType));
    if (source == nullptr) {
        return 0;
    }
    source->SetNoWindowMode(TRUE);
    if (fileType == kFootageTypeM430 && (data[0] / kFootageTypeLast) % 2 == 1) {
        static_cast<CM430FileReader*>(source.get())->SetRecordBatches(2, 3);
    }
    if (source->Open(FootagePath().c_str())) {
        const int channels = std::min(source->GetChannelCount(), kChannels);
        for (int c = 0; c < channels; ++c) {
            PlayChannel(*source, c, buffer);
        }
    }
    // Background loaders end before the reader goes.
    source->StopIndexLoad();
    source.reset();
    return 0;
}
