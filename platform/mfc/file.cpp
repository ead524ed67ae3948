/*
 * Wraps Win32 file handles and directory searches in the MFC CFile and CFileFind interfaces.
 * Failing calls read GetLastError at once and throw a heap CFileException, whose OS code
 * OsErrorToException maps to a cause that picks its message text. CFileFind keeps two
 * WIN32_FIND_DATA buffers: the OS always writes the next entry into m_pNextInfo, and the getters
 * report m_pFoundInfo. FindNextFile swaps the two before fetching, so FindFile must come first and
 * an entry is readable only after the first FindNextFile. m_strRoot keeps the pattern's folder so
 * that GetFilePath can rebuild full paths.
 */
#include "platform/mfc/file.h"

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <cstdio>
#include <cstring>
#include <utility>

// Marks "no open file". Constructors, Abort and Close use it, and every handle test compares
// against it.
const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

// CFileException

CFileException::CFileException(int cause, LONG osError, LPCTSTR fileName)
    : CException(TRUE), m_cause(cause), m_lOsError(osError), m_strFileName(fileName)
{
}

// Win32 codes not listed here become genericException. "File exists" codes count as accessDenied,
// and NO_ERROR maps to none.
int CFileException::OsErrorToException(LONG osError)
{
    switch (osError) {
    case NO_ERROR:
        return none;
    case ERROR_FILE_NOT_FOUND:
        return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANNOT_MAKE:
        return accessDenied;
    case ERROR_INVALID_HANDLE:
        return invalidFile;
    case ERROR_DIR_NOT_EMPTY:
        return removeCurrentDir;
    case ERROR_NEGATIVE_SEEK:
        return badSeek;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
        return hardIO;
    case ERROR_SHARING_VIOLATION:
        return sharingViolation;
    case ERROR_LOCK_VIOLATION:
        return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF:
        return endOfFile;
    default:
        return genericException;
    }
}

// The handler owns the thrown pointer and must call Delete on it.
void CFileException::ThrowOsError(LONG osError, LPCTSTR fileName)
{
    throw new CFileException(OsErrorToException(osError), osError, fileName);
}

BOOL CFileException::GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext) const
{
    // The table is indexed directly by the cause value, so its order must follow the causes from
    // none to endOfFile.
    static const char* const kTexts[] = {
        "No error occurred.",
        "An unspecified error occurred while accessing %s.",
        "%s was not found.",
        "%s contains an incorrect path.",
        "%s could not be opened because there are too many open files.",
        "Access to %s was denied.",
        "An incorrect file handle was associated with %s.",
        "%s could not be removed because it is the current directory.",
        "%s could not be created because the directory is full.",
        "Seek failed on %s.",
        "A hardware I/O error was reported while accessing %s.",
        "A sharing violation occurred while accessing %s.",
        "A locking violation occurred while locking %s.",
        "Disk full while accessing %s.",
        "An attempt was made to access %s past its end.",
    };
    // A cause outside that range would index past the table, so it falls back to the generic text.
    int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
    // An empty name reads as "an unnamed file" in the %s slot, e.g. "Access to an unnamed file was
    // denied."
    const char* name = m_strFileName.IsEmpty() ? "an unnamed file" : m_strFileName.GetString();
    CString text;
    text.Format(kTexts[cause], name);
    return CopyMessage(text.GetString(), error, maxError, helpContext);
}

void AfxThrowFileException(int cause, LONG osError, LPCTSTR fileName)
{
    throw new CFileException(cause, osError, fileName);
}

// CFile

namespace {

// Must be called straight after the failing Win32 call, before anything else can reset the last
// error. An empty name is passed as nullptr.
[[noreturn]] void ThrowLastError(const CString& fileName)
{
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()),
                                 fileName.IsEmpty() ? nullptr : fileName.GetString());
}

// Returns the later of the last '\\' and '/', or -1 when there is neither. For "C:\\dir/a.txt" it
// returns 6, the '/'.
int LastSeparator(const CString& path)
{
    int backslash = path.ReverseFind('\\');
    int slash = path.ReverseFind('/');
    return backslash > slash ? backslash : slash;
}

} // namespace

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// Wraps a handle the caller still owns. m_bCloseOnDelete stays FALSE, so the destructor leaves it
// open.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}

// Open reports into the local error without throwing. A heap copy is thrown so that the handler's
// Delete can free it.
CFile::CFile(LPCTSTR fileName, UINT openFlags) : m_hFile(hFileNull), m_bCloseOnDelete(FALSE)
{
    CFileException error;
    if (!Open(fileName, openFlags, &error)) {
        throw new CFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
    }
}

// Only handles this object opened are closed. Abort is used because it never throws from a
// destructor.
CFile::~CFile()
{
    if (m_hFile != hFileNull && m_bCloseOnDelete) {
        Abort();
    }
}

// The low two bits choose access, and the value 3 gives no access. Bits 0x70 choose sharing.
// modeNoInherit clears handle inheritance. modeCreate gives CREATE_ALWAYS, which truncates, or
// OPEN_ALWAYS with modeNoTruncate; otherwise the file must exist.
void CFile::MapOpenFlags(UINT openFlags, DWORD& access, DWORD& shareMode, DWORD& creation,
                         SECURITY_ATTRIBUTES& security)
{
    switch (openFlags & 3) {
    case modeRead:
        access = GENERIC_READ;
        break;
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    case modeReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        access = 0;
        break;
    }
    switch (openFlags & 0x70) {
    case shareDenyWrite:
        shareMode = FILE_SHARE_READ;
        break;
    case shareDenyRead:
        shareMode = FILE_SHARE_WRITE;
        break;
    case shareDenyNone:
        shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default: // shareCompat, shareExclusive and undefined values
        shareMode = 0;
        break;
    }
    security.nLength = 12;
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = (openFlags & modeNoInherit) == 0 ? TRUE : FALSE;
    if ((openFlags & modeCreate) != 0) {
        creation = (openFlags & modeNoTruncate) != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
    } else {
        creation = OPEN_EXISTING;
    }
}

// An all-zero FILETIME becomes CTime(0) instead of being converted.
CTime CFile::TimeFromFileTime(const FILETIME& fileTime)
{
    if (fileTime.dwLowDateTime == 0 && fileTime.dwHighDateTime == 0) {
        return CTime(static_cast<time_t>(0));
    }
    return CTime(fileTime);
}

// Any open handle is closed first. The name is stored before the attempt, so it stays set after a
// failure. Failure returns FALSE, filling error when it is given, and never throws.
BOOL CFile::Open(LPCTSTR fileName, UINT openFlags, CFileException* error)
{
    if (m_hFile != hFileNull) {
        Abort();
    }
    m_strFileName = fileName;
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD creation = 0;
    SECURITY_ATTRIBUTES security;
    // Applies the mode, sharing and creation rules described at MapOpenFlags.
    MapOpenFlags(openFlags, access, shareMode, creation, security);
    HANDLE handle =
        CreateFileA(fileName, access, shareMode, &security, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            error->m_lOsError = static_cast<LONG>(GetLastError());
            error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_hFile = handle;
    // A handle opened here is owned, so the destructor will close it.
    m_bCloseOnDelete = TRUE;
    return TRUE;
}

// The caller owns the returned object, which closes its duplicated handle when deleted.
CFile* CFile::Duplicate() const
{
    HANDLE copy = nullptr;
    if (m_hFile == hFileNull || !DuplicateHandle(GetCurrentProcess(), m_hFile, GetCurrentProcess(), &copy, 0,
                                                 FALSE, DUPLICATE_SAME_ACCESS)) {
        // With no handle, DuplicateHandle is never called, so the error is set here and the
        // exception's cause becomes invalidFile.
        if (m_hFile == hFileNull) {
            SetLastError(ERROR_INVALID_HANDLE);
        }
        ThrowLastError(m_strFileName);
    }
    auto* file = new CFile(copy);
    file->m_bCloseOnDelete = TRUE;
    file->m_strFileName = m_strFileName;
    return file;
}

// Seeking by zero from the current position reports the position without moving it. Only the low
// 32 bits are returned.
DWORD CFile::GetPosition() const
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) {
        ThrowLastError(m_strFileName);
    }
    return static_cast<DWORD>(position.QuadPart);
}

// Returns the text after the last separator, or the whole stored name when there is no separator.
CString CFile::GetFileName() const
{
    int separator = LastSeparator(m_strFileName);
    return separator < 0 ? m_strFileName : m_strFileName.Mid(separator + 1);
}

// The dot must be past the first character, so ".profile" is kept whole, while "a.b.txt" gives
// "a.b".
CString CFile::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    return dot > 0 ? name.Left(dot) : name;
}

CString CFile::GetFilePath() const
{
    return m_strFileName;
}

void CFile::SetFilePath(LPCTSTR newName)
{
    m_strFileName = newName;
}

// from is passed unchanged to SetFilePointerEx as its move method. The new position is returned
// cut to LONG.
LONG CFile::Seek(LONG offset, UINT from)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, distance, &position, from)) {
        ThrowLastError(m_strFileName);
    }
    return static_cast<LONG>(position.QuadPart);
}

// Truncates or extends the file and leaves the file position at newLength.
void CFile::SetLength(DWORD newLength)
{
    LARGE_INTEGER distance;
    distance.QuadPart = newLength;
    if (!SetFilePointerEx(m_hFile, distance, nullptr, FILE_BEGIN) || !SetEndOfFile(m_hFile)) {
        ThrowLastError(m_strFileName);
    }
}

DWORD CFile::GetLength() const
{
    // Through Seek, so that a subclass's Seek is used: remember the position, seek to the end,
    // come back.
    CFile* self = const_cast<CFile*>(this);
    // The const_cast lets this const method call the non-const Seek. The saved position is
    // restored afterwards.
    DWORD position = GetPosition();
    DWORD length = static_cast<DWORD>(self->Seek(0, end));
    self->Seek(static_cast<LONG>(position), begin);
    return length;
}

// A zero count returns without calling the OS. Otherwise the result is the number of bytes read,
// fewer than count near the end of the file and 0 at its end.
UINT CFile::Read(void* buffer, UINT count)
{
    if (count == 0) {
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) {
        ThrowLastError(m_strFileName);
    }
    return read;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (count == 0) {
        return;
    }
    DWORD written = 0;
    if (!WriteFile(m_hFile, buffer, count, &written, nullptr)) {
        ThrowLastError(m_strFileName);
    }
    // A write that succeeds but stores fewer bytes is reported as diskFull, with OS error -1.
    if (written < count) {
        AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
    }
}

void CFile::LockRange(DWORD position, DWORD count)
{
    // Only 32-bit offsets and lengths are supported; the high halves are always 0.
    if (!LockFile(m_hFile, position, 0, count, 0)) {
        ThrowLastError(m_strFileName);
    }
}

void CFile::UnlockRange(DWORD position, DWORD count)
{
    if (!UnlockFile(m_hFile, position, 0, count, 0)) {
        ThrowLastError(m_strFileName);
    }
}

// Never throws. A failed CloseHandle is ignored, so Abort suits cleanup paths.
void CFile::Abort()
{
    if (m_hFile != hFileNull) {
        ::CloseHandle(m_hFile);
        m_hFile = hFileNull;
    }
    m_strFileName.Empty();
}

void CFile::Flush()
{
    if (m_hFile != hFileNull && !FlushFileBuffers(m_hFile)) {
        ThrowLastError(m_strFileName);
    }
}

// All state is reset before any throw, so the object ends up closed even when CloseHandle fails.
void CFile::Close()
{
    BOOL closed = TRUE;
    if (m_hFile != hFileNull) {
        closed = ::CloseHandle(m_hFile);
    }
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    // The name is moved out so that the exception can still carry it after the member has been
    // cleared.
    CString name = std::move(m_strFileName);
    // Empty leaves the member in a defined empty state after the move.
    m_strFileName.Empty();
    if (!closed) {
        ThrowLastError(name);
    }
}

// CFile keeps no buffer of its own. bufferCheck answers 0; any other command nulls the outputs and
// throws.
UINT CFile::GetBufferPtr(UINT command, UINT, void** bufferStart, void** bufferMax)
{
    if (command == bufferCheck) {
        return 0;
    }
    if (bufferStart != nullptr) {
        *bufferStart = nullptr;
    }
    if (bufferMax != nullptr) {
        *bufferMax = nullptr;
    }
    AfxThrowNotSupportedException();
}

BOOL CFile::GetStatus(CFileStatus& status) const
{
    status = CFileStatus();
    std::strncpy(status.m_szFullName, m_strFileName.GetString(), MAX_PATH - 1);
    // Without an open file only the stored name is filled in, and the result is still TRUE.
    if (m_hFile == hFileNull) {
        return TRUE;
    }
    FILETIME creation, access, write;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileTime(m_hFile, &creation, &access, &write) || !GetFileInformationByHandle(m_hFile, &info)) {
        return FALSE;
    }
    // The size joins the two 32-bit halves. The attribute keeps only its low 8 bits.
    status.m_size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.m_attribute = static_cast<BYTE>(info.dwFileAttributes & 0xFF);
    status.m_mtime = TimeFromFileTime(write);
    // A zero creation or access time falls back to the last write time.
    status.m_ctime =
        (creation.dwLowDateTime | creation.dwHighDateTime) != 0 ? TimeFromFileTime(creation) : status.m_mtime;
    status.m_atime =
        (access.dwLowDateTime | access.dwHighDateTime) != 0 ? TimeFromFileTime(access) : status.m_mtime;
    return TRUE;
}

BOOL CFile::GetStatus(LPCTSTR fileName, CFileStatus& status)
{
    status = CFileStatus();
    // A null name sets ERROR_INVALID_PARAMETER so that callers can read a reason from
    // GetLastError.
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char full[MAX_PATH] = {};
    // A full path that reaches the last byte of the buffer is rejected as too long.
    if (GetFullPathNameA(fileName, MAX_PATH, full, nullptr) == 0 || full[MAX_PATH - 1] != '\0') {
        return FALSE;
    }
    std::memcpy(status.m_szFullName, full, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(fileName, GetFileExInfoStandard, &data)) {
        return FALSE;
    }
    status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.m_attribute = static_cast<BYTE>(data.dwFileAttributes & 0xFF);
    status.m_mtime = TimeFromFileTime(data.ftLastWriteTime);
    const FILETIME& creation = data.ftCreationTime;
    const FILETIME& access = data.ftLastAccessTime;
    // The same fallbacks to the write time apply as in the handle-based GetStatus.
    status.m_ctime =
        (creation.dwLowDateTime | creation.dwHighDateTime) != 0 ? TimeFromFileTime(creation) : status.m_mtime;
    status.m_atime =
        (access.dwLowDateTime | access.dwHighDateTime) != 0 ? TimeFromFileTime(access) : status.m_mtime;
    return TRUE;
}

// Static. It throws with the old name when the move fails.
void CFile::Rename(LPCTSTR oldName, LPCTSTR newName)
{
    if (!MoveFileA(oldName, newName)) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), oldName);
    }
}

void CFile::Remove(LPCTSTR fileName)
{
    if (!DeleteFileA(fileName)) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
    }
}

// CFileFind

CFileFind::CFileFind()
    : m_pFoundInfo(nullptr), m_pNextInfo(nullptr), m_hContext(nullptr), m_bGotLast(FALSE),
      m_chDirSeparator('\\')
{
}

// Close frees both entry buffers and ends any open search.
CFileFind::~CFileFind()
{
    Close();
}

void CFileFind::Close()
{
    delete m_pFoundInfo;
    m_pFoundInfo = nullptr;
    delete m_pNextInfo;
    m_pNextInfo = nullptr;
    // Both nullptr and INVALID_HANDLE_VALUE mean there is no search to close.
    if (m_hContext != nullptr && m_hContext != INVALID_HANDLE_VALUE) {
        CloseContext();
    }
    m_hContext = nullptr;
}

void CFileFind::CloseContext()
{
    ::FindClose(static_cast<HANDLE>(m_hContext));
}

// Close runs first, so each call starts a fresh search. A null pattern searches "*.*".
BOOL CFileFind::FindFile(LPCTSTR name, DWORD)
{
    Close();
    m_pNextInfo = new WIN32_FIND_DATA();
    m_bGotLast = FALSE;
    if (name == nullptr) {
        name = "*.*";
    }
    // The pattern is kept in the next buffer until FindFirstFileA overwrites it with the first
    // entry.
    std::strncpy(m_pNextInfo->cFileName, name, MAX_PATH - 1);
    HANDLE handle = FindFirstFileA(name, m_pNextInfo);
    if (handle == INVALID_HANDLE_VALUE) {
        // The error is saved across Close so the caller sees FindFirstFileA's reason.
        DWORD error = GetLastError();
        Close();
        SetLastError(error);
        return FALSE;
    }
    m_hContext = handle;
    return SetRootFromPattern(name);
}

BOOL CFileFind::SetRootFromPattern(LPCTSTR name)
{
    char full[MAX_PATH] = {};
    DWORD length = GetFullPathNameA(name, MAX_PATH, full, nullptr);
    // A length of MAX_PATH or more means the path did not fit. The search just opened is then
    // closed.
    if (length == 0 || length >= MAX_PATH) {
        Close();
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    m_strRoot = full;
    TrimRootToFolder();
    return TRUE;
}

// Keeps the text before the last separator: "C:\\data\\*.txt" becomes "C:\\data". Without a
// separator the root is unchanged.
void CFileFind::TrimRootToFolder()
{
    int separator = LastSeparator(m_strRoot);
    if (separator >= 0) {
        m_strRoot = m_strRoot.Left(separator);
    }
}

// After the swap, the found buffer holds the entry fetched earlier. The other buffer is returned
// for the OS to overwrite.
WIN32_FIND_DATA* CFileFind::AdvanceFoundInfo()
{
    if (m_pFoundInfo == nullptr) {
        m_pFoundInfo = new WIN32_FIND_DATA();
    }
    std::swap(m_pFoundInfo, m_pNextInfo);
    return m_pNextInfo;
}

// Returns FALSE before FindFile. Otherwise the result says whether another entry waits. The entry
// just made current is readable even when the result is FALSE.
BOOL CFileFind::FindNextFile()
{
    if (m_hContext == nullptr) {
        return FALSE;
    }
    return FindNextFileA(static_cast<HANDLE>(m_hContext), AdvanceFoundInfo());
}

// Before any entry is current the length is 0. Otherwise the two 32-bit size halves are joined.
ULONGLONG CFileFind::GetLength() const
{
    if (m_pFoundInfo == nullptr) {
        return 0;
    }
    return (static_cast<ULONGLONG>(m_pFoundInfo->nFileSizeHigh) << 32) | m_pFoundInfo->nFileSizeLow;
}

CString CFileFind::GetFileName() const
{
    return m_pFoundInfo != nullptr ? CString(m_pFoundInfo->cFileName) : CString();
}

// A separator is added unless the root already ends with one: root "C:\\data" and name "a.txt"
// give "C:\\data\\a.txt".
CString CFileFind::GetFilePath() const
{
    CString path = m_strRoot;
    if (!path.IsEmpty() && path[path.GetLength() - 1] != '\\' && path[path.GetLength() - 1] != '/') {
        path += m_chDirSeparator;
    }
    return path + GetFileName();
}

CString CFileFind::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    return dot > 0 ? name.Left(dot) : name;
}

CString CFileFind::GetFileURL() const
{
    CString path = GetFilePath();
    return path.IsEmpty() ? path : CString("file://") + path;
}

CString CFileFind::GetRoot() const
{
    return m_strRoot;
}

namespace {

// A time of the entry found; FALSE before a find has found one.
BOOL FoundTime(const WIN32_FIND_DATA* found, FILETIME WIN32_FIND_DATA::*member, FILETIME* time)
{
    if (found == nullptr || time == nullptr) {
        return FALSE;
    }
    *time = found->*member;
    return TRUE;
}

// Goes through TimeFromFileTime, so a zero time gives CTime(0).
BOOL FoundTime(const WIN32_FIND_DATA* found, FILETIME WIN32_FIND_DATA::*member, CTime& time)
{
    if (found == nullptr) {
        return FALSE;
    }
    time = CFile::TimeFromFileTime(found->*member);
    return TRUE;
}

} // namespace

// Each time getter selects its FILETIME field by pointer-to-member and returns FALSE before an
// entry is current.
BOOL CFileFind::GetLastWriteTime(FILETIME* time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftLastWriteTime, time);
}

BOOL CFileFind::GetLastWriteTime(CTime& time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftLastWriteTime, time);
}

BOOL CFileFind::GetLastAccessTime(FILETIME* time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftLastAccessTime, time);
}

BOOL CFileFind::GetLastAccessTime(CTime& time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftLastAccessTime, time);
}

BOOL CFileFind::GetCreationTime(FILETIME* time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftCreationTime, time);
}

BOOL CFileFind::GetCreationTime(CTime& time) const
{
    return FoundTime(m_pFoundInfo, &WIN32_FIND_DATA::ftCreationTime, time);
}

// TRUE when any attribute bit in mask is set. FALSE before an entry is current.
BOOL CFileFind::MatchesMask(DWORD mask) const
{
    return m_pFoundInfo != nullptr && (m_pFoundInfo->dwFileAttributes & mask) != 0 ? TRUE : FALSE;
}

// Only directories named exactly "." or ".." count.
BOOL CFileFind::IsDots() const
{
    if (m_pFoundInfo == nullptr || !IsDirectory()) {
        return FALSE;
    }
    const char* name = m_pFoundInfo->cFileName;
    return (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) ? TRUE : FALSE;
}
