// CAudioDataReader: the bytes of stored audio clips, read from one data source: a footage file
// with embedded clips (offsets are file positions), a wave container of a recorder's audio folder
// (offsets count from the end of its WAV header), or a recorder over the network.
//
// ReadAudioClip reads one clip of the clip index into a caller's buffer and checks it. Every read
// is bounded by the caller's capacity: a clip that does not fit is refused, never cut into the
// buffer's neighbour.
#pragma once

#include "footage/audio/audio_index.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

class CNetSocket;

// MPEG audio clips are read this many bytes beyond their stored size, so that the frame that
// straddles the clip's end can be completed from the next clip's bytes.
inline constexpr DWORD kMpegClipReadExtra = 102400;

class CAudioDataReader {
public:
    // mode 0: the source is a wave container whose clip offsets count from the end of its WAV
    // header; any other mode: offsets are file positions. With a path the reader opens it.
    CAudioDataReader(LPCSTR path, CNetSocket* connection, DWORD mode);
    CAudioDataReader(const CAudioDataReader&) = delete;
    CAudioDataReader& operator=(const CAudioDataReader&) = delete;
    // Closes the file.
    virtual ~CAudioDataReader();

    // Closes first. With a connection only the path is kept (size 1); otherwise the file is opened
    // for reading and its size taken. False when it did not open.
    bool Open(LPCSTR path);
    void Close();
    // True while a file is open or a recorder path is kept.
    bool IsOpen() const;

    // The file size (low 32 bits) once open, 1 for a recorder source, 0 when not open.
    DWORD GetSize() const;
    CString GetPath() const;
    DWORD GetMode() const;

    // Reads count bytes at offset into buffer (which holds at least count bytes); in mode 0 the
    // offset is moved past the WAV header of the format tag. Returns the bytes read, 0 on failure.
    DWORD ReadAt(BYTE* buffer, ULONGLONG offset, DWORD count, WORD formatTag);

private:
    CVFSHandle* m_file = nullptr;
    CString m_path;
    DWORD m_mode = 0;
    DWORD m_size = 0;
    CNetSocket* m_connection = nullptr;
    CVFSConnection m_vfsConnection;
};

// Reads the stored bytes of the clip entry into buffer (capacity bytes) and returns the count
// read; 0 for a missing reader, buffer or entry, an entry of size or PCM length 0, a read that
// fails, and a clip that does not fit the buffer.
// MPEG audio (tag 80): size + kMpegClipReadExtra bytes are asked for, as far as the buffer has room
// (fewer arrive near the end of the source), and no checksum is tested; the answer is the count
// read, which a decoder may scan in full. Other codings: exactly size bytes, whose byte sum (low 32
// bits) must equal the entry's checksum.
DWORD ReadAudioClip(CAudioDataReader* reader, BYTE* buffer, DWORD capacity, const CAudioClipEntry* entry);

// Loads the clip index of an audio container into index: with a socket from the recorder
// (RequestAudioIndex), otherwise from the "Mem File" beside the container (GetAudioIndexPath).
// False when nothing was loaded; a failed load leaves the index empty.
bool LoadAudioIndex(CAudioIndex* index, LPCSTR containerPath, CNetSocket* socket);

// The recorder requests. Each request is one "[[nnnnnnnnnn]]" frame sent whole; each reply is 8
// decimal digits giving a length, then that many bytes.
//
// "[AUDIOINDEX]" asks for the clip index of the container ("Mem File" image, GetAudioIndexPath);
// the index is reset and loaded from it. False when the request did not go out whole, the reply
// did not arrive whole, or its length is 0; the index is then empty.
// "[AUDIOCLIPS]" asks for count bytes at offset of the path; the bytes go to buffer (count bytes
// at least) and the answer is the count received, 0 on failure. Offsets and counts must fit eight
// decimal digits; bytes the server sends beyond count are received and dropped.
// A reply length above kAudioMaxReplyLength is refused before anything is allocated or received,
// and the connection is closed (last error WSAEMSGSIZE). Time-outs and the stop event are those
// of the socket.
inline constexpr size_t kAudioFrameHeaderSize = 14;
inline constexpr size_t kAudioRequestTagSize = 12;
inline constexpr size_t kAudioReplyLengthSize = 8;
inline constexpr unsigned long kAudioMaxReplyLength = 64ul * 1024 * 1024;
inline constexpr ULONGLONG kAudioMaxRequestField = 100000000ull;
bool RequestAudioIndex(CNetSocket* socket, CAudioIndex* index, LPCSTR containerPath);
DWORD RequestAudioClips(CNetSocket* socket, LPCSTR path, ULONGLONG offset, DWORD count, BYTE* buffer);
