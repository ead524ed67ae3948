#include "footage/audio/audio_data_reader.h"

#include "core/checksum.h"
#include "decode/audio_format.h"
#include "platform/mfc/exceptions.h"
#include "platform/mfc/file.h"
#include "platform/win32/last_error.h"

#include "link/net_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

CVFSHandle* const kInvalidFile = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

} // namespace

CAudioDataReader::CAudioDataReader(LPCSTR path, CNetSocket* connection, DWORD mode)
    : m_mode(mode), m_connection(connection)
{
    if (path != nullptr) {
        Open(path);
    }
}

CAudioDataReader::~CAudioDataReader()
{
    Close();
}

bool CAudioDataReader::Open(LPCSTR path)
{
    Close();
    if (path == nullptr) {
        return false;
    }
    m_path = path;
    if (m_connection != nullptr) {
        // Clips of a recorder are asked for by path; nothing is opened here.
        m_size = 1;
        return true;
    }
    CVFSHandle* file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, &m_vfsConnection);
    if (file == nullptr || file == kInvalidFile) {
        m_path.Empty();
        return false;
    }
    m_file = file;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file, &size, 0, &m_vfsConnection) && GetLastError() != 0) {
        Close();
        return false;
    }
    m_size = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) & 0xFFFFFFFFu);
    return true;
}

void CAudioDataReader::Close()
{
    if (m_file != nullptr) {
        CloseHandle(m_file, &m_vfsConnection);
        m_file = nullptr;
    }
    m_path.Empty();
    m_size = 0;
}

bool CAudioDataReader::IsOpen() const
{
    return m_file != nullptr || (m_connection != nullptr && !m_path.IsEmpty());
}

DWORD CAudioDataReader::GetSize() const
{
    return m_size;
}

CString CAudioDataReader::GetPath() const
{
    return m_path;
}

DWORD CAudioDataReader::GetMode() const
{
    return m_mode;
}

DWORD CAudioDataReader::ReadAt(BYTE* buffer, ULONGLONG offset, DWORD count, WORD formatTag)
{
    if (buffer == nullptr || count == 0) {
        return 0;
    }
    if (m_mode == 0) {
        // Clip offsets of a wave container count from the end of its WAV header.
        offset += GetWavHeaderSize(formatTag);
    }
    if (m_connection != nullptr && !m_path.IsEmpty()) {
        return RequestAudioClips(m_connection, m_path, offset, count, buffer);
    }
    if (m_file == nullptr || offset > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) {
        return 0;
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    if (!ReadFileEx(m_file, position, nullptr, FILE_BEGIN, buffer, count, &read, nullptr, 0,
                    &m_vfsConnection)) {
        return 0;
    }
    return read;
}

DWORD ReadAudioClip(CAudioDataReader* reader, BYTE* buffer, DWORD capacity, const CAudioClipEntry* entry)
{
    if (reader == nullptr || buffer == nullptr || entry == nullptr || entry->m_dwSize == 0 ||
        entry->m_dwPcmLength == 0) {
        return 0;
    }
    const DWORD size = entry->m_dwSize;
    if (size > capacity) {
        return 0; // the clip does not fit the buffer
    }
    const WORD tag = FormatTagFromAudioCodec(static_cast<int>(entry->m_dwCodec));
    if (tag == WAVE_FORMAT_MPEG) {
        // The bytes behind the clip complete the frame that straddles its end; they are read as far
        // as the buffer has room.
        const DWORD wanted = capacity - size >= kMpegClipReadExtra ? size + kMpegClipReadExtra : capacity;
        return reader->ReadAt(buffer, entry->m_qwOffset, wanted, tag);
    }
    const DWORD read = reader->ReadAt(buffer, entry->m_qwOffset, size, tag);
    if (read < size) {
        return 0;
    }
    if (static_cast<DWORD>(ByteSum(buffer, size) & 0xFFFFFFFFu) != entry->m_dwChecksum) {
        return 0;
    }
    return read;
}

bool LoadAudioIndex(CAudioIndex* index, LPCSTR containerPath, CNetSocket* socket)
{
    if (index == nullptr || containerPath == nullptr) {
        return false;
    }
    if (socket != nullptr) {
        return RequestAudioIndex(socket, index, containerPath);
    }
    bool loaded = false;
    try {
        index->Reset();
        const CString indexPath = GetAudioIndexPath(containerPath);
        if (!indexPath.IsEmpty()) {
            CFileException error;
            loaded = index->LoadMemFileFromPath(indexPath, nullptr, &error);
        }
    } catch (CException* e) {
        e->Delete();
        loaded = false;
    }
    return loaded;
}

namespace {

// Receives the 8-digit decimal length that opens every reply; -1 when it did not arrive whole or
// reads as more than a reply may hold (the connection is then closed: what follows cannot be
// trusted to start a reply).
long ReceiveReplyLength(CNetSocket* socket)
{
    char digits[kAudioReplyLengthSize + 1] = {};
    if (socket->Receive(digits, kAudioReplyLengthSize, 0) != static_cast<int>(kAudioReplyLengthSize)) {
        return -1;
    }
    const long length = std::atol(digits);
    if (length < 0 || static_cast<unsigned long>(length) > kAudioMaxReplyLength) {
        socket->Close();
        SetLastError(WSAEMSGSIZE);
        return -1;
    }
    return length;
}

// Sends the whole request; false when it did not go out whole.
bool SendRequest(CNetSocket* socket, const std::vector<char>& request)
{
    return socket->Send(request.data(), static_cast<int>(request.size()), 0) ==
           static_cast<int>(request.size());
}

void PutFrameHeader(std::vector<char>& request, size_t bodyLength, const char* tag)
{
    char header[kAudioFrameHeaderSize + 1];
    std::snprintf(header, sizeof header, "[[%010u]]", static_cast<unsigned>(bodyLength));
    std::memcpy(request.data(), header, kAudioFrameHeaderSize);
    std::memcpy(request.data() + kAudioFrameHeaderSize, tag, kAudioRequestTagSize);
}

} // namespace

bool RequestAudioIndex(CNetSocket* socket, CAudioIndex* index, LPCSTR containerPath)
{
    if (socket == nullptr || index == nullptr || containerPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A failed request leaves the index empty, as a failed load from a file does: the entries of
    // another container must not stand for this one's.
    index->Reset();
    const CString indexPath = GetAudioIndexPath(containerPath);
    const size_t n = static_cast<size_t>(indexPath.GetLength());
    if (n + 28 > kAudioMaxReplyLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<char> request(n + 28, '\0');
    PutFrameHeader(request, n + 14, "[AUDIOINDEX]");
    std::memcpy(request.data() + 26, static_cast<LPCSTR>(indexPath), n);
    if (!SendRequest(socket, request)) {
        return false;
    }
    const long length = ReceiveReplyLength(socket);
    if (length <= 0) {
        return false;
    }
    std::vector<BYTE> image(static_cast<size_t>(length));
    if (socket->Receive(image.data(), static_cast<int>(length), 0) != static_cast<int>(length)) {
        return false;
    }
    index->Reset();
    return index->LoadMemFile(image.data(), static_cast<DWORD>(length));
}

DWORD RequestAudioClips(CNetSocket* socket, LPCSTR path, ULONGLONG offset, DWORD count, BYTE* buffer)
{
    if (socket == nullptr || path == nullptr || buffer == nullptr || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The request's fields hold eight decimal digits each.
    if (offset >= kAudioMaxRequestField || count >= kAudioMaxRequestField) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = std::strlen(path);
    if (n + 46 > kAudioMaxReplyLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> request(n + 46, '\0');
    PutFrameHeader(request, n + 32, "[AUDIOCLIPS]");
    char field[16];
    std::snprintf(field, sizeof field, "%.8lu", static_cast<unsigned long>(offset));
    std::memcpy(request.data() + 26, field, 8);
    std::snprintf(field, sizeof field, "%.8lu", static_cast<unsigned long>(count));
    std::memcpy(request.data() + 34, field, 8);
    std::memcpy(request.data() + 42, path, n);
    if (!SendRequest(socket, request)) {
        return 0;
    }
    const long length = ReceiveReplyLength(socket);
    if (length <= 0) {
        return 0;
    }
    const DWORD wanted = static_cast<DWORD>(length);
    const DWORD kept = wanted < count ? wanted : count;
    if (socket->Receive(buffer, static_cast<int>(kept), 0) != static_cast<int>(kept)) {
        return 0;
    }
    // Bytes beyond the caller's count are received and dropped, so that the connection stays in
    // step for the next request.
    DWORD left = wanted - kept;
    std::vector<BYTE> scratch(left != 0 ? 65536 : 0);
    while (left != 0) {
        const DWORD part = left < scratch.size() ? left : static_cast<DWORD>(scratch.size());
        if (socket->Receive(scratch.data(), static_cast<int>(part), 0) != static_cast<int>(part)) {
            return 0;
        }
        left -= part;
    }
    return kept;
}
