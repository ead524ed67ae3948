/*
 * Adapts the MFC CFile and CFileFind interfaces to the file-system calls, passing each call a
 * connection holder and turning a failure into a CFileException that carries the platform error
 * and the path. CVFSFile keeps a null handle while closed and shows -1 through GetVFSHandle.
 * CVFSFileFind opens its search in FindFile, steps with FindNextFile and closes it through
 * CloseContext.
 */
#include "link/vfs_file.h"

#include "link/net_socket.h"
#include "platform/win32/last_error.h"

#include <cstring>
#include <utility>

namespace {

// The value shown to callers for a closed file, and accepted as closed when a handle is wrapped.
CVFSHandle* const kInvalidVFSHandle = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

} // namespace

// CVFSFile

CVFSFile::CVFSFile(CVFSConnection* pConnection) : m_pConnection(pConnection), m_pHandle(nullptr) {}

CVFSFile::CVFSFile(CVFSHandle* hFile, CVFSConnection* pConnection)
    : m_pConnection(pConnection), m_pHandle(hFile == kInvalidVFSHandle ? nullptr : hFile)
{
    // A wrapped handle is never closed by this object, neither by its destructor nor by a later
    // Open.
    m_bCloseOnDelete = FALSE;
}

CVFSFile::CVFSFile(LPCTSTR fileName, UINT openFlags, CVFSConnection* pConnection)
    : m_pConnection(pConnection), m_pHandle(nullptr)
{
    CFileException error;
    if (!Open(fileName, openFlags, &error)) {
        // Heap-allocated, as MFC code catches CException pointers and calls Delete.
        throw new CFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
    }
}

CVFSFile::~CVFSFile()
{
    // A failed close cannot leave a destructor; its exception is deleted and dropped.
    if (m_pHandle != nullptr && m_bCloseOnDelete) {
        try {
            Close();
        } catch (CException* e) {
            e->Delete();
        }
    }
    // Only the socket of the object's own holder is deleted; a caller's holder is left to its
    // caller.
    delete m_ownConnection.m_pSocket;
    m_ownConnection.m_pSocket = nullptr;
}

CVFSConnection* CVFSFile::Connection() const
{
    return m_pConnection != nullptr ? m_pConnection : &m_ownConnection;
}

void CVFSFile::ThrowLastError() const
{
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()),
                                 m_strFileName.IsEmpty() ? nullptr : m_strFileName.GetString());
}

BOOL CVFSFile::Open(LPCTSTR fileName, UINT openFlags, CFileException* error)
{
    if (m_pHandle != nullptr) {
        if (m_bCloseOnDelete) {
            CloseHandle(m_pHandle, Connection()); // errors ignored
        }
        m_pHandle = nullptr; // a wrapped handle stays open for its giver
    }
    m_bCloseOnDelete = FALSE;
    m_strFileName = fileName;
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD creation = 0;
    SECURITY_ATTRIBUTES security;
    // access, shareMode, creation and security are all derived from the MFC open flags.
    MapOpenFlags(openFlags, access, shareMode, creation, security);
    CVFSHandle* handle = CreateFile(fileName, access, shareMode, &security, creation, FILE_ATTRIBUTE_NORMAL,
                                    nullptr, 0, Connection());
    if (handle == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            error->m_lOsError = static_cast<LONG>(GetLastError());
            error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_pHandle = handle;
    m_bCloseOnDelete = TRUE;
    return TRUE;
}

UINT CVFSFile::Read(void* buffer, UINT count)
{
    if (count == 0) {
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(m_pHandle, buffer, count, &read, nullptr, 0, Connection())) {
        ThrowLastError();
    }
    return read;
}

void CVFSFile::Write(const void* buffer, UINT count)
{
    if (count == 0) {
        return;
    }
    DWORD written = 0;
    if (!WriteFile(m_pHandle, buffer, count, &written, nullptr, 0, Connection())) {
        ThrowLastError();
    }
    // A short write counts as a full disk, with -1 as the OS error.
    if (written < count) {
        AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
    }
}

LONG CVFSFile::Seek(LONG offset, UINT from)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    if (!SetFilePointerEx(m_pHandle, distance, &position, from, 0, Connection())) {
        ThrowLastError();
    }
    // Only the low 32 bits are returned. Example: a position of 5 GiB (0x140000000) returns
    // 0x40000000.
    return static_cast<LONG>(static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF));
}

ULONGLONG CVFSFile::GetPosition64() const
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    if (!SetFilePointerEx(m_pHandle, zero, &position, FILE_CURRENT, 0, Connection())) {
        ThrowLastError();
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

DWORD CVFSFile::GetPosition() const
{
    return static_cast<DWORD>(GetPosition64());
}

void CVFSFile::SetLength(DWORD newLength)
{
    LARGE_INTEGER distance;
    distance.QuadPart = newLength;
    // The pointer is left at the new end after the call.
    if (!SetFilePointerEx(m_pHandle, distance, nullptr, FILE_BEGIN, 0, Connection()) ||
        !SetEndOfFile(m_pHandle, 0, Connection())) {
        ThrowLastError();
    }
}

void CVFSFile::Flush()
{
    if (m_pHandle != nullptr && !FlushFileBuffers(m_pHandle, 0, Connection())) {
        ThrowLastError();
    }
}

void CVFSFile::Close()
{
    BOOL closed = TRUE;
    DWORD error = NO_ERROR;
    if (m_pHandle != nullptr) {
        closed = CloseHandle(m_pHandle, Connection());
        // Read before anything else can change the last error.
        error = GetLastError();
    }
    // The object is closed even when the server close fails; the exception follows.
    m_pHandle = nullptr;
    m_bCloseOnDelete = FALSE;
    CString name = std::move(m_strFileName);
    // Leaves the name empty whatever the move left in it.
    m_strFileName.Empty();
    if (!closed) {
        CFileException::ThrowOsError(static_cast<LONG>(error), name.IsEmpty() ? nullptr : name.GetString());
    }
}

void CVFSFile::Abort()
{
    if (m_pHandle != nullptr) {
        CloseHandle(m_pHandle, Connection());
        m_pHandle = nullptr;
    }
    m_strFileName.Empty();
}

void CVFSFile::LockRange(DWORD position, DWORD count)
{
    if (!LockFile(m_pHandle, position, 0, count, 0, 0, Connection())) {
        ThrowLastError();
    }
}

void CVFSFile::UnlockRange(DWORD position, DWORD count)
{
    if (!UnlockFile(m_pHandle, position, 0, count, 0, 0, Connection())) {
        ThrowLastError();
    }
}

void CVFSFile::SetFilePath(LPCTSTR newName)
{
    m_strFileName = newName;
}

CVFSHandle* CVFSFile::GetVFSHandle() const
{
    return m_pHandle != nullptr ? m_pHandle : kInvalidVFSHandle;
}

BOOL CVFSFile::GetStatus(CFileStatus& status) const
{
    status = CFileStatus();
    // The status was zeroed, so the copy keeps its terminator for names of MAX_PATH characters or
    // more.
    std::strncpy(status.m_szFullName, m_strFileName.GetString(), MAX_PATH - 1);
    if (m_pHandle == nullptr) {
        return TRUE;
    }
    // A connection of its own, so that these requests do not disturb the file's connection.
    CVFSConnection connection;
    FILETIME creation = {};
    FILETIME access = {};
    FILETIME write = {};
    BOOL timesRead = GetFileTime(m_pHandle, &creation, &access, &write, 0, &connection);
    // The whole 64-bit size: files of 4 GiB and more are common among recordings.
    DWORD high = 0;
    DWORD low = GetFileSize(m_pHandle, &high, 0, &connection);
    // INVALID_FILE_SIZE with last error 0 is a real size whose low part is 0xFFFFFFFF, not a
    // failure.
    BOOL sizeRead = !(low == INVALID_FILE_SIZE && GetLastError() != static_cast<DWORD>(NO_ERROR));
    if (sizeRead) {
        status.m_size = (static_cast<ULONGLONG>(high) << 32) | low;
    }
    if (!m_strFileName.IsEmpty()) {
        DWORD attributes = GetFileAttributes(m_strFileName, 0, &connection);
        status.m_attribute = attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<BYTE>(attributes & 0xFF);
    }
    status.m_mtime = TimeFromFileTime(write);
    // A zero creation or access time is replaced by the write time.
    status.m_ctime =
        (creation.dwLowDateTime | creation.dwHighDateTime) != 0 ? TimeFromFileTime(creation) : status.m_mtime;
    status.m_atime =
        (access.dwLowDateTime | access.dwHighDateTime) != 0 ? TimeFromFileTime(access) : status.m_mtime;
    delete connection.m_pSocket;
    return timesRead && sizeRead ? TRUE : FALSE;
}

void CVFSFile::Rename(LPCTSTR oldName, LPCTSTR newName)
{
    if (!MoveFile(oldName, newName, 0, nullptr)) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), oldName);
    }
}

// CVFSFileFind

CVFSFileFind::CVFSFileFind(CVFSConnection* pConnection) : m_pConnection(pConnection) {}

CVFSFileFind::~CVFSFileFind()
{
    // The base's destructor can no longer reach this class's CloseContext: close here.
    Close();
    delete m_ownConnection.m_pSocket;
    m_ownConnection.m_pSocket = nullptr;
}

CVFSConnection* CVFSFileFind::Connection()
{
    return m_pConnection != nullptr ? m_pConnection : &m_ownConnection;
}

void CVFSFileFind::CloseContext()
{
    ::FindClose(static_cast<CVFSHandle*>(m_hContext), Connection());
}

BOOL CVFSFileFind::FindFile(LPCTSTR name, DWORD)
{
    Close();
    // The search's info buffer is made before the call, so a failure can release it through Close.
    m_pNextInfo = new WIN32_FIND_DATA();
    m_bGotLast = FALSE;
    if (name == nullptr) {
        name = "*.*";
    }
    std::strncpy(m_pNextInfo->cFileName, name, MAX_PATH - 1);
    CVFSHandle* handle = ::FindFirstFile(name, m_pNextInfo, 0, Connection());
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Close may change the last error; the search's own error is put back for the caller.
        Close();
        SetLastError(error);
        return FALSE;
    }
    m_hContext = handle;
    // For any path but a "||" recorder path, the root comes from the pattern as CFileFind builds
    // it.
    if (name[0] != '|' || name[1] != '|') {
        return SetRootFromPattern(name);
    }
    m_strRoot = name; // a recorder path is taken as it stands
    TrimRootToFolder();
    return TRUE;
}

BOOL CVFSFileFind::FindNextFile()
{
    if (m_hContext == nullptr) {
        return FALSE;
    }
    return ::FindNextFile(static_cast<CVFSHandle*>(m_hContext), AdvanceFoundInfo(), 0, Connection());
}
