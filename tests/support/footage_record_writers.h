// Test writers of the footage records that the program itself never writes: the file headers of
// types 2, 3, 5, 6 and 11, the type 11 section headers and the frame records of types 2, 5 and 11,
// plus stored frames with made-up payloads and a file writer. They run the record descriptions of
// footage/readers/footage_records.h, as the program's own writers of the type 7/8 and 12/13 headers and the
// type 7/8 frame records do; with those they compose whole footage files. (The tests that check
// fields at fixed offsets check the descriptions.)
#pragma once

#include "core/date_time_ms.h"
#include "footage/readers/footage_records.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reelo::test {

using Bytes = std::vector<BYTE>;

// A stored frame: a 40-byte frame header (biSize 40, the size, the four tag bytes, biSizeImage =
// payloadSize) followed by payloadSize pseudo-random bytes drawn from seed.
Bytes MakeStoredFrame(LONG width, LONG height, const char tag[4], DWORD payloadSize, uint32_t seed = 1);

// Type 2: "[[FILEINFO]]", count, site, camera (96 bytes).
void AppendFrameInfoFileHeader(Bytes& bytes, LONG frameCount, const char* siteName, const char* cameraName);
// Types 3 and 6: magic, "[[FILEINFO]]", count, site, camera, "[[IDX]]" (107 bytes); the embedded
// index follows.
void AppendIndexedFileHeader(Bytes& bytes, const char magic[4], LONG frameCount, const char* siteName,
                             const char* cameraName);
// Type 5: "MPHF", "[[FILEINFO]]", count, site, camera, quad camera (104 bytes).
void AppendMphfFileHeader(Bytes& bytes, LONG frameCount, const char* siteName, const char* cameraName,
                          LONG quadCamera);

// Type 11: "M430", "[[FILEINFO]]", count, "[[SECTIONSINFO]]", the carried word, N, the table.
void AppendM430FileHeader(Bytes& bytes, LONG frameCount, LONG sectionsWord,
                          const std::vector<M430Section>& sections);
// "[[VIDEO]]", header length, site, camera, quad, count (101 bytes).
void AppendM430VideoSection(Bytes& bytes, const M430VideoSection& section);
// "[[AUDIOINFO]]", channel name, clip count (57 bytes).
void AppendAudioSectionHeader(Bytes& bytes, const char* channelName, LONG clipCount);

// A whole frame record with its frame data; the lengths and the checksum are taken from the data
// (the checksum as the low 32 bits of the byte sum) unless keepChecksum is set.
void AppendFrameInfoFrame(Bytes& bytes, FrameInfoFrameRecord record, const Bytes& storedFrame,
                          bool keepChecksum = false);
void AppendMphfFrame(Bytes& bytes, MphfFrameRecord record, const Bytes& frame, bool keepChecksum = false);
void AppendM430Frame(Bytes& bytes, M430FrameRecord record, const Bytes& frame, bool keepChecksum = false);
// Types 7/8 through the program's own record writer (in memory).
void AppendMlhfFrame(Bytes& bytes, MlhfFrameRecord record, const Bytes& frame, bool keepChecksum = false);

// Writes the bytes to a new file (replacing one that exists); false on failure.
bool WriteBytesToFile(const std::string& path, const Bytes& bytes);
// The whole file, empty when it cannot be read.
Bytes ReadFileBytes(const std::string& path);

} // namespace reelo::test
