/*
 * Finds the audio section of a footage file and loads its clip records into a CAudioIndex, and
 * asks a recorder for its audio array over a socket. ReadAudioSettings must run first: it probes
 * windows aligned to kAudioInfoAlignment for the section header, using a binary search and then a
 * linear scan. It then stores the channel name, the clip count and the offset of the first clip
 * record in the SourceChannelInfo. Load then walks the records from that offset, filling index
 * entries under the index lock. The file is either opened by path or lent through UseOpenFile, and
 * a lent handle is never closed here.
 */
#include "footage/audio/audio_index_loader.h"

#include "core/byte_order.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "footage/audio/audio_data_reader.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "link/net_socket.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr char kAudioChannelProblem[] = "Problem reading audio channel setting from file.";

// Offsets of the fields of a clip record.
constexpr size_t kClipStartOffset = 13;
constexpr size_t kClipEndOffset = 29;
constexpr size_t kClipSampleRateOffset = 45;
constexpr size_t kClipCodecOffset = 49;
constexpr size_t kClipBitsOffset = 53;
constexpr size_t kClipSizeOffset = 61;
constexpr size_t kClipPcmLengthOffset = 65;
constexpr size_t kClipChecksumOffset = 69;

// Both null and the invalid footage handle count as not open.
bool IsOpen(CVFSHandle* file)
{
    return file != nullptr && file != InvalidFootageHandle();
}

// Positions count from the start of the file, not from the current position.
bool SeekTo(CVFSHandle* file, LONGLONG position)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// Reads up to size bytes at the current position; the count read, or -1 when the read failed.
LONGLONG ReadSome(CVFSHandle* file, void* buffer, DWORD size)
{
    DWORD read = 0;
    if (!ReadFile(file, buffer, size, &read, nullptr)) {
        return -1;
    }
    // A short read near the end of the file is not a failure; callers compare the count with what
    // they need.
    return read;
}

// Rounds up to the next multiple of the alignment a: 0 stays 0, 1 becomes a, and a stays a.
// Callers reject a first above the LONGLONG maximum minus a, so the sum cannot overflow.
LONGLONG AlignUp(LONGLONG position)
{
    return (position + kAudioInfoAlignment - 1) / kAudioInfoAlignment * kAudioInfoAlignment;
}

void ShowInformation(LPCSTR text)
{
    const CString caption = LoadLangStringDefault(TextId::WarningCaption);
    AppMessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
}

// The channel name: the bytes up to the first zero (all 40 when there is none), trailing blanks
// removed.
CString DecodeChannelName(const BYTE* field)
{
    size_t length = 0;
    while (length < kNameFieldSize && field[length] != 0) {
        ++length;
    }
    // Blanks are stripped only after the cut at the first zero, so "AB  " followed by a zero gives
    // "AB".
    while (length > 0 && field[length - 1] == ' ') {
        --length;
    }
    return CString(reinterpret_cast<const char*>(field), static_cast<int>(length));
}

} // namespace

CAudioIndexLoader::CAudioIndexLoader() : m_hFile(InvalidFootageHandle()), m_hLentFile(InvalidFootageHandle())
{
}

CAudioIndexLoader::~CAudioIndexLoader()
{
    ReleaseFile();
}

// The lent handle is used by OpenFile in place of the path, and ReleaseFile never closes it. A
// null handle becomes the invalid one, so paths are opened again. A negative knownSize makes
// FileSize ask the file.
void CAudioIndexLoader::UseOpenFile(CVFSHandle* file, LONGLONG knownSize)
{
    ReleaseFile();
    m_hLentFile = file != nullptr ? file : InvalidFootageHandle();
    m_llLentSize = knownSize;
}

LONGLONG CAudioIndexLoader::FileSize(CVFSHandle* file) const
{
    if (file == m_hLentFile && m_llLentSize >= 0) {
        return m_llLentSize;
    }
    LARGE_INTEGER size{};
    // A failed size query gives 0. FindAudioInfo then returns 0, and ScanClipRecords stops at the
    // first record, since any clip then runs past the end.
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

bool CAudioIndexLoader::OpenFile(LPCSTR path)
{
    ReleaseFile();
    m_hFile = IsOpen(m_hLentFile) ? m_hLentFile : OpenFootageFile(path);
    return IsOpen(m_hFile);
}

void CAudioIndexLoader::ReleaseFile()
{
    // Comparing with the lent handle also skips the close when both handles are the invalid one.
    if (m_hFile != m_hLentFile) {
        CloseFootageFile(m_hFile);
    }
    m_hFile = InvalidFootageHandle();
}

void CAudioIndexLoader::SetThread(std::unique_ptr<NThread> thread)
{
    m_pThread = std::move(thread);
}

// Returns 1 when the window's bytes match the audio info marker, 0 when a clip marker lies
// anywhere in the bytes read, and -1 when neither is found or the seek or read fails. The header
// test comes first, so a window that starts with the header reports 1 even when clips follow in
// it.
int CAudioIndexLoader::ProbeAudioWindow(CVFSHandle* file, LONGLONG position)
{
    if (position < 0 || !SeekTo(file, position)) {
        return -1;
    }
    std::vector<BYTE> window(static_cast<size_t>(kAudioInfoAlignment));
    const LONGLONG read = ReadSome(file, window.data(), static_cast<DWORD>(window.size()));
    if (read <= 0) {
        return -1;
    }
    const auto end = window.begin() + read;
    if (MarkerMatches(window.data(), static_cast<size_t>(read), kMarkerAudioInfo)) {
        return 1;
    }
    // A clip record anywhere in the window: the window lies after the header.
    if (std::search(window.begin(), end, kMarkerAudioClip.begin(), kMarkerAudioClip.end()) != end) {
        return 0;
    }
    return -1;
}

// Binary search over aligned windows. The window at lo holds no marker and the window at hi holds
// clips, so the header lies in between. The result 0 means not found.
LONGLONG CAudioIndexLoader::FindAudioInfo(CVFSHandle* file, LONGLONG first, LONGLONG end)
{
    if (end <= 0 || first < 0 || first > std::numeric_limits<LONGLONG>::max() - kAudioInfoAlignment) {
        return 0;
    }
    // Windows before the header hold neither marker, windows after it hold clip records. The last
    // window may begin before the first one when the section is shorter than a window: it then
    // covers the header and its clips, and the header is still found at the first boundary.
    LONGLONG lo = AlignUp(first);
    // hi may be unaligned, or negative for a range shorter than a window; a negative position
    // probes as -1, giving 0.
    LONGLONG hi = end - kAudioInfoAlignment;
    if (ProbeAudioWindow(file, hi) == -1) {
        return 0;
    }
    if (ProbeAudioWindow(file, lo) == 1) {
        return lo;
    }
    // Example with lo 0 and hi 8a: the middle is 4a. If it probes -1, lo becomes 4a; if it probes
    // 0, hi becomes 4a. The loop ends once the two are one window apart or less.
    while (lo + kAudioInfoAlignment < hi) {
        const LONGLONG middle = AlignUp(lo + (hi - lo) / 2);
        const int probe = ProbeAudioWindow(file, middle);
        if (probe == 1) {
            return middle;
        }
        if (probe == -1) {
            lo = middle;
        } else {
            hi = middle;
        }
    }
    // Only the first lo was probed before, so both neighbours are tested here. When hi is
    // unaligned and the gap is not exactly one window, the result is 0, and ReadAudioSettings
    // falls back to the scan.
    if (lo + kAudioInfoAlignment == hi) {
        if (ProbeAudioWindow(file, lo) == 1) {
            return lo;
        }
        if (ProbeAudioWindow(file, hi) == 1) {
            return hi;
        }
    }
    return 0;
}

LONGLONG CAudioIndexLoader::ScanAudioInfo(CVFSHandle* file, LONGLONG first, LONGLONG end)
{
    if (end <= 0 || first < 0 || first > std::numeric_limits<LONGLONG>::max() - kAudioInfoAlignment) {
        return 0;
    }
    // Position 0 is never probed, since 0 is the not-found answer.
    for (LONGLONG position = std::max(AlignUp(first), kAudioInfoAlignment); position < end;
         position += kAudioInfoAlignment) {
        const int probe = ProbeAudioWindow(file, position);
        if (probe == 1) {
            return position;
        }
        if (probe == 0) {
            // Clip records before any header: the header is not in the range.
            break;
        }
    }
    return 0;
}

bool CAudioIndexLoader::ReadAudioSettings(LPCSTR path, SourceChannelInfo* channel, ULONGLONG rangeOffset,
                                          ULONGLONG rangeSize)
{
    if (!channel) {
        return false;
    }
    // valid is cleared before anything can fail, so every false return leaves it 0.
    channel->valid = 0;
    channel->kind = 1;
    if (!OpenFile(path)) {
        return false;
    }
    const LONGLONG limit = std::numeric_limits<LONGLONG>::max();
    LONGLONG first = 0;
    LONGLONG end = 0;
    // With both set, the range runs from rangeOffset to rangeOffset plus rangeSize, capped at the
    // LONGLONG maximum. For example, offset 1000 and size 500 give 1000 to 1500. Otherwise the
    // range runs from the section offset to the end of the file.
    if (rangeOffset != 0 && rangeSize != 0) {
        first = rangeOffset > ULONGLONG(limit) ? limit : LONGLONG(rangeOffset);
        end = rangeSize > ULONGLONG(limit - first) ? limit : first + LONGLONG(rangeSize);
    } else {
        first = channel->sectionOffset;
        end = FileSize(m_hFile);
    }
    LONGLONG header = FindAudioInfo(m_hFile, first, end);
    // The search relies on a clip record in every window after the header, and on the header's
    // window fitting in the range: a section that ends with a clip longer than a window, a section
    // followed by other data, or one smaller than a window at the end of the range defeats it.
    // Look at each window in turn before giving up.
    if (header <= 0) {
        header = ScanAudioInfo(m_hFile, first, end);
    }
    if (header <= 0) {
        ReleaseFile();
        return false;
    }

    BYTE name[kNameFieldSize] = {};
    // A name read shorter than the field is accepted; its remaining bytes stay zero.
    if (!SeekTo(m_hFile, header + LONGLONG(kMarkerAudioInfo.size())) ||
        ReadSome(m_hFile, name, sizeof name) <= 0) {
        ReleaseFile();
        ShowInformation(kAudioChannelProblem);
        return false;
    }
    BYTE count[4] = {};
    // The count, unlike the name, must be read in full.
    if (ReadSome(m_hFile, count, sizeof count) != LONGLONG(sizeof count)) {
        ReleaseFile();
        ShowInformation(LoadLangStringDefault(TextId::AudioClipCountProblem));
        return false;
    }
    channel->frameCount = LoadInt32LE(count);
    // Load takes frameCount as the number of records to read, and sectionOffset, now past the
    // header, as the position of the first clip record.
    channel->sectionOffset = header + LONGLONG(kAudioSectionHeaderSize);
    channel->thirdName = DecodeChannelName(name);
    channel->valid = 1;
    ReleaseFile();
    return channel->valid != 0;
}

// Expects the channel as filled by ReadAudioSettings.
bool CAudioIndexLoader::Load(LPCSTR path, CAudioIndex* index, SourceChannelInfo* channel, CWnd* window)
{
    if (!index || !channel) {
        return false;
    }
    m_pWindow = window;
    m_pIndex = index;
    m_nClipCount = channel->frameCount;
    if (!OpenFile(path)) {
        return false;
    }
    const CString text = LoadLangStringDefault(TextId::LoadAudioIndex);
    // The progress window is shown only over a window of the caller's.
    CProgressReporter progress(window != nullptr, window, text, std::max<LONG>(m_nClipCount, 0), TRUE, text);

    bool loaded = false;
    // m_qwPosition and the file position must agree when ScanClipRecords starts, as it derives
    // each clip offset from m_qwPosition.
    m_qwPosition = ULONGLONG(std::max<LONGLONG>(channel->sectionOffset, 0));
    if (SeekTo(m_hFile, LONGLONG(m_qwPosition))) {
        BOOL stopped = FALSE;
        const LONG read = ScanClipRecords(index, m_hFile, m_nClipCount, 0, m_nClipCount, &stopped, &progress);
        if (read > 0) {
            // The count is only raised here, after the scan. GetEntryCopy refuses numbers not
            // below the count, so readers cannot copy the new entries earlier unless the old count
            // already covered them. When nothing is read, the index keeps its old count and times.
            CScopedLock lock(index->GetLock());
            index->SetFirstTime(CDateTimeMs(100, 1, 1, 0, 0, 0, 0));
            index->SetLastTime(CDateTimeMs(9999, 12, 31, 0, 0, 0, 0));
            index->SetCount(read);
            loaded = true;
        }
    }
    ReleaseFile();
    return loaded;
}

bool CAudioIndexLoader::IsStopRequested(CProgressReporter* progress) const
{
    if (progress && progress->IsCancelled()) {
        return true;
    }
    // A wait of 0 polls the thread's stop request without blocking.
    return m_pThread && m_pThread->WaitForStop(0);
}

// Reads records one after another from the current file position and stores them from entry first
// on. It returns how many were stored; total is only shown in the progress window.
LONG CAudioIndexLoader::ScanClipRecords(CAudioIndex* index, CVFSHandle* file, int total, LONG first,
                                        LONG count, BOOL* stopped, CProgressReporter* progress)
{
    const LONGLONG size = FileSize(file);
    // No more records than entries an index can hold.
    const LONG wanted = std::clamp<LONG>(count, 0, std::max<LONG>(CAudioIndex::kMaxCapacity - first, 0));
    LONG done = 0;
    BYTE record[AudioClipRecordSize];
    for (; done < wanted; ++done) {
        *stopped = TRUE;
        if (IsStopRequested(progress)) {
            break;
        }
        if (ReadSome(file, record, sizeof record) != LONGLONG(sizeof record)) {
            break;
        }
        if (!MarkerMatches(record, sizeof record, kMarkerAudioClip)) {
            break;
        }
        const DWORD clipSize = LoadUInt32LE(record + kClipSizeOffset);
        // The clip's bytes follow its record directly; m_qwPosition is where the record starts.
        const LONGLONG clipOffset = LONGLONG(m_qwPosition) + LONGLONG(AudioClipRecordSize);
        // A clip whose bytes run past the end of the file is cut off: it ends the scan.
        if (clipOffset + LONGLONG(clipSize) > size) {
            break;
        }
        {
            // The lock covers GetEntry's possible re-allocation together with the writes to the
            // entry.
            CScopedLock lock(index->GetLock());
            CAudioClipEntry* entry = index->GetEntry(first + done);
            entry->m_start = DecodeTimeStamp(record + kClipStartOffset);
            entry->m_end = DecodeTimeStamp(record + kClipEndOffset);
            entry->m_dwCodec = LoadUInt32LE(record + kClipCodecOffset);
            entry->m_dwSampleRate = LoadUInt32LE(record + kClipSampleRateOffset);
            entry->m_nBitsPerSample = LoadInt32LE(record + kClipBitsOffset);
            entry->m_dwSize = clipSize;
            entry->m_dwPcmLength = LoadUInt32LE(record + kClipPcmLengthOffset);
            entry->m_dwChecksum = LoadUInt32LE(record + kClipChecksumOffset);
            entry->m_qwOffset = ULONGLONG(clipOffset);
        }
        // The next record starts right after this clip's bytes.
        m_qwPosition = ULONGLONG(clipOffset) + clipSize;
        if (!SeekTo(file, LONGLONG(m_qwPosition))) {
            // The entry is already stored, so it is counted even though the scan cannot go on.
            ++done;
            *stopped = FALSE;
            break;
        }
        if (progress) {
            // A local copy is passed, so total stays as given for the next record.
            int shownTotal = total;
            progress->Update(done + 1, &shownTotal, TRUE);
        }
        *stopped = FALSE;
    }
    return done;
}

// Sends a header giving the length of the rest, the tag, a four-character channel number, text1, a
// zero and text2, zero-filled to total. It then reads a decimal record count and that many
// fixed-size records. It returns the sum of last minus first plus one over all records, clamped to
// int, or 0 on failure. The entries are created with new and stay in the array until
// ClearAudioArray.
int RequestAudioArray(CPtrArray& array, LONG channel, LPCSTR text1, LPCSTR text2, CNetSocket* socket)
{
    ClearAudioArray(array);
    if (socket == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length1 = text1 != nullptr ? std::strlen(text1) : 0;
    const size_t length2 = text2 != nullptr ? std::strlen(text2) : 0;
    const size_t total = length1 + length2 + 128;
    if (total > kAudioMaxReplyLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char header[32];
    // Example: texts of 10 and 20 bytes give a total of 158. The ten-digit number in the header is
    // then 158 minus the header size, the bytes that follow it.
    std::snprintf(header, sizeof header, "[[%010u]]", static_cast<unsigned>(total - kAudioFrameHeaderSize));
    // A channel number of more than four digits would run into the texts: it is cut to four.
    char number[32];
    // The precision pads with zeros to at least four digits: 7 gives "0007" and 12345 gives
    // "12345", of which "1234" is sent.
    std::snprintf(number, sizeof number, "%.4ld", static_cast<long>(channel));
    std::string request;
    request.reserve(total);
    request.append(header, kAudioFrameHeaderSize);
    request.append("[AUDIOARRAY]", kAudioRequestTagSize);
    request.append(number, 4);
    request.append(text1 != nullptr ? text1 : "", length1);
    request.push_back('\0');
    request.append(text2 != nullptr ? text2 : "", length2);
    // The zero fill makes the request exactly total bytes, and the byte pushed between the texts
    // separates them.
    request.resize(total, '\0');
    // A partial send is treated as failure.
    if (socket->Send(request.data(), static_cast<int>(total), 0) != static_cast<int>(total)) {
        return 0;
    }
    // The extra zeroed byte ends the digits as a string for atol; text that is not a number gives
    // 0, so nothing is read further.
    char digits[kAudioReplyLengthSize + 1] = {};
    if (socket->Receive(digits, kAudioReplyLengthSize, 0) != static_cast<int>(kAudioReplyLengthSize)) {
        return 0;
    }
    const long count = std::atol(digits);
    if (count <= 0) {
        return 0;
    }
    // The product is formed in 64 bits, so a huge count cannot wrap before it is compared with the
    // limit.
    const unsigned long long bytes = static_cast<unsigned long long>(count) * kAudioArrayRecordSize;
    if (bytes > kAudioMaxReplyLength) {
        socket->Close();
        SetLastError(WSAEMSGSIZE);
        return 0;
    }
    std::vector<BYTE> records(static_cast<size_t>(bytes));
    if (socket->Receive(records.data(), static_cast<int>(bytes), 0) != static_cast<int>(bytes)) {
        return 0;
    }
    // Example: records spanning 1 to 10 and 5 to 5 add 10 and 1, giving 11. A record whose last is
    // below its first subtracts.
    long long sum = 0;
    for (long i = 0; i < count; ++i) {
        const BYTE* record = records.data() + static_cast<size_t>(i) * kAudioArrayRecordSize;
        auto* entry = new CAudioArrayEntry;
        entry->m_time1 = DecodeTimeStamp(record + 4);
        entry->m_time2 = DecodeTimeStamp(record + 20);
        entry->m_time3 = DecodeTimeStamp(record + 36);
        entry->m_time4 = DecodeTimeStamp(record + 52);
        entry->m_nFirst = LoadInt32LE(record + 68);
        entry->m_nLast = LoadInt32LE(record + 72);
        entry->m_dwValue1 = LoadUInt32LE(record + 76);
        entry->m_dwValue2 = LoadUInt32LE(record + 80);
        // The text ends at its zero, or at the end of the record.
        const char* text = reinterpret_cast<const char*>(record + 88);
        const size_t room = kAudioArrayRecordSize - 88;
        const void* end = std::memchr(text, 0, room);
        const size_t textLength =
            end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : room;
        entry->m_text = CString(text, static_cast<int>(textLength));
        array.Add(entry);
        sum += static_cast<long long>(entry->m_nLast) - entry->m_nFirst + 1;
    }
    if (sum > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (sum < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(sum);
}
