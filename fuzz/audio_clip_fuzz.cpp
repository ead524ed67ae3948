// The audio clips of a footage file set. The first input byte chooses what the rest is: with its
// low bit clear a "Mem File" clip index image, loaded as the index beside an audio container;
// with it set an audio section ("[[AUDIOINFO]]" and its "[[AUDIOCLIP]]" records), placed behind
// 64 KiB of video bytes in a footage file (sections begin at 64 KiB boundaries) and found and
// indexed by the loader. Either way the clips of the index are then read from the file and
// checked as the player reads them.
#include "footage/audio/audio_data_reader.h"
#include "footage/audio/audio_index.h"
#include "footage/audio/audio_index_loader.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Far above any clip index or section a seed holds; bounds the work and the file of one input.
constexpr size_t kMaxInput = 256 * 1024;
constexpr size_t kSectionOffset = 64 * 1024;
// The clips read back per input, and the player's clip buffer.
constexpr LONG kMaxClipsRead = 32;
constexpr DWORD kClipBufferSize = 256 * 1024;

// The footage file: in the scratch folder the replay sets as the drive prefix, else in TMPDIR.
const std::string& FootagePath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("REELO_PREFIX");
        if (folder == nullptr || folder[0] == '\0' || access(folder, W_OK) != 0) {
            folder = std::getenv("TMPDIR");
        }
        return std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/audio_clip_fuzz." +
               std::to_string(getpid()) + ".mjp";
    }();
    return path;
}

// The video bytes before the section, then the input's section.
bool WriteFootage(const uint8_t* section, size_t size)
{
    std::FILE* file = std::fopen(FootagePath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    static const std::vector<BYTE> video(kSectionOffset, 0x5A);
    bool ok = std::fwrite(video.data(), 1, video.size(), file) == video.size();
    ok = ok && (size == 0 || std::fwrite(section, 1, size, file) == size);
    return std::fclose(file) == 0 && ok;
}

void ReadClips(CAudioIndex& index, DWORD mode)
{
    CAudioDataReader reader(FootagePath().c_str(), nullptr, mode);
    static std::vector<BYTE> buffer(kClipBufferSize);
    const LONG count = std::min(index.GetCount(), kMaxClipsRead);
    for (LONG i = 0; i < count; ++i) {
        const CAudioClipEntry* entry = index.GetEntry(i);
        (void)ReadAudioClip(&reader, buffer.data(), static_cast<DWORD>(buffer.size()), entry);
    }
    if (index.GetCount() > 0) {
        (void)FindAudioClipAt(index.GetFirstTime(), &index);
        (void)FindAudioClipAt(index.GetLastTime(), &index);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput) {
        return 0;
    }
    const bool section = (data[0] & 1) != 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    if (!section) {
        CAudioIndex index;
        if (index.LoadMemFile(restSize > 0 ? rest : nullptr, restSize) && WriteFootage(rest, restSize)) {
            ReadClips(index, 0); // offsets behind a WAV header
            ReadClips(index, 1);
        }
    } else if (WriteFootage(rest, restSize)) {
        CAudioIndexLoader loader;
        SourceChannelInfo channel;
        if (loader.ReadAudioSettings(FootagePath().c_str(), &channel, 0, 0)) {
            CAudioIndex index;
            if (loader.Load(FootagePath().c_str(), &index, &channel, nullptr)) {
                ReadClips(index, 1);
            }
        }
        // The header looked for in a range given by the file's directory.
        SourceChannelInfo ranged;
        (void)loader.ReadAudioSettings(FootagePath().c_str(), &ranged, kSectionOffset, restSize);
    }
    std::remove(FootagePath().c_str());
    return 0;
}
