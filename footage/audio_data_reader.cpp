/*
 * Reads the bytes of audio clips and loads clip indexes for the player. With a recorder
 * connection, paths are asked of the recorder; otherwise a local file opens through the VFS calls.
 * ReadAudioClip turns an index entry into a read: MPEG clips are read with extra trailing bytes,
 * and all other clips must be read in full and match the entry's byte sum. LoadAudioIndex fills a
 * CAudioIndex from the container's side clip index file, or from the recorder when a socket is
 * given. Open runs Close first, and the destructor runs Close, so at most one file handle is held
 * at a time.
 */
#include "footage/audio_data_reader.h"

#include "core/checksum.h"
#include "decode/audio_format.h"
#include "platform/mfc/exceptions.h"
#include "platform/mfc/file.h"
#include "platform/win32/last_error.h"

#include <limits>

namespace {

// Open treats both this -1 handle and null as a failed open.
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
    // A FALSE result whose last error is 0 still counts as success; only a failure with a set
    // error closes the file again.
    if (!GetFileSizeEx(m_file, &size, 0, &m_vfsConnection) && GetLastError() != 0) {
        Close();
        return false;
    }
    // Only the low 32 bits of the size are kept, so a file of 4 GiB plus 10 bytes reports a size
    // of 10.
    m_size = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) & 0xFFFFFFFFu);
    return true;
}

void CAudioDataReader::Close()
{
    // m_file is null when nothing is open and in connection mode, so Close may run repeatedly.
    // Each call also empties the path and size, which makes IsOpen false in the connection case.
    if (m_file != nullptr) {
        CloseHandle(m_file, &m_vfsConnection);
        m_file = nullptr;
    }
    m_path.Empty();
    m_size = 0;
}

bool CAudioDataReader::IsOpen() const
{
    // A connection has no handle, so there a non-empty path counts as open.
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
    // An offset above the largest LONGLONG cannot go into the signed position and reads nothing.
    if (m_file == nullptr || offset > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) {
        return 0;
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    // The count actually read is returned, and near the end of the file it can be below count.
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
        // MPEG reads are returned as read, with no length or checksum check. When fewer than
        // kMpegClipReadExtra bytes of room remain after the clip, the whole capacity is requested
        // instead.
        return reader->ReadAt(buffer, entry->m_qwOffset, wanted, tag);
    }
    const DWORD read = reader->ReadAt(buffer, entry->m_qwOffset, size, tag);
    if (read < size) {
        return 0;
    }
    // The low 32 bits of the byte sum of the clip must equal the stored checksum. A mismatch, like
    // a short read, drops the whole clip as 0 bytes.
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
        // The index is emptied before the path is built, so a failed load leaves it empty rather
        // than holding its earlier clips.
        index->Reset();
        const CString indexPath = GetAudioIndexPath(containerPath);
        if (!indexPath.IsEmpty()) {
            CFileException error;
            loaded = index->LoadMemFileFromPath(indexPath, nullptr, &error);
        }
    } catch (CException* e) {
        // Only MFC exceptions are caught; each is deleted and the load counts as failed.
        e->Delete();
        loaded = false;
    }
    return loaded;
}

bool RequestAudioIndex(CNetSocket* /*socket*/, CAudioIndex* /*index*/, LPCSTR /*containerPath*/)
{
    // Nothing is sent: the recorder cannot be reached from this build, as the file-system calls
    // report for recorder paths.
    SetLastError(WSAEHOSTUNREACH);
    return false;
}

DWORD RequestAudioClips(CNetSocket* /*socket*/, LPCSTR /*path*/, ULONGLONG /*offset*/, DWORD /*count*/,
                        BYTE* /*buffer*/)
{
    // As with RequestAudioIndex, nothing is read: the last error is set and zero bytes are
    // reported.
    SetLastError(WSAEHOSTUNREACH);
    return 0;
}
