// Writers of audio clip layouts for tests: "[[AUDIOINFO]]" audio sections with their
// "[[AUDIOCLIP]]" records, and "Mem File" clip index images of both entry sizes (including
// damaged ones, for the refusal paths). Whole footage files are composed from these and the other
// record writers.
#pragma once

#include "core/date_time_ms.h"
#include "footage/audio/audio_index.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace reelo::test {

// One clip of an audio section.
struct AudioClipSpec {
    CDateTimeMs start;
    CDateTimeMs end;
    DWORD sampleRate = 8000;
    DWORD codec = 0;
    LONG bitsPerSample = 16;
    DWORD channels = 1; // the record's unread field
    DWORD pcmLength = 0;
    std::vector<BYTE> bytes;
};

// n clips of the given size, each lengthMs long, back to back from start, with distinct bytes.
std::vector<AudioClipSpec> MakeAudioClips(const CDateTimeMs& start, int n, size_t size, int lengthMs = 1000,
                                          DWORD codec = 0);

// A 73-byte "[[AUDIOCLIP]]" record followed by the clip's bytes; the checksum is the byte sum.
std::vector<BYTE> BuildAudioClipRecord(const AudioClipSpec& clip);

// The 57-byte "[[AUDIOINFO]]" header. The name is written as given, truncated to 40 bytes and
// zero-padded (its text may end with blanks; 40 characters leave no zero byte).
std::vector<BYTE> BuildAudioInfoHeader(const std::string& name, LONG clipCount);

// Pads the file with filler bytes up to the next multiple of 65,536 at or after minimumOffset
// (at least 65,536), then appends the header and one record per clip. Returns the header's offset.
// kCountTheClips writes the number of clips as the clip count.
inline constexpr LONG kCountTheClips = -0x7FFFFFFF - 1;
LONGLONG AppendAudioSection(std::vector<BYTE>& file, const std::string& name,
                            const std::vector<AudioClipSpec>& clips, LONGLONG minimumOffset = 0,
                            LONG clipCount = kCountTheClips, BYTE filler = 0x5A);

// The offset of clip record i within a section appended by AppendAudioSection.
LONGLONG AudioClipRecordOffset(LONGLONG headerOffset, const std::vector<AudioClipSpec>& clips, size_t i);

// A "Mem File" image of the version (-2: 88-byte entries, -1: 80-byte entries) with a zero fill of
// 40 bytes behind the entries, a correct checksum word and digest.
struct MemFileContents {
    LONG totalA = 0;
    LONG totalB = 0;
    CDateTimeMs first;
    CDateTimeMs last;
    std::vector<CAudioClipEntry> entries;
};
std::vector<BYTE> BuildMemFileImage(const MemFileContents& contents, LONG version = -2);

// Offsets within an image.
inline constexpr size_t kMemFilePayloadOffset = 12;
// Recomputes the payload's checksum word and the digest after a test changed payload bytes.
void FixMemFileChecks(std::vector<BYTE>& image);

} // namespace reelo::test
