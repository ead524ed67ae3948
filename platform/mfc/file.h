// The MFC file classes over the platform file calls: CFile (a file handle with exceptions for
// failures), CFileStatus, CFileException (thrown by pointer, released with Delete()) and CFileFind
// (a folder search with its found record).
//
// Positions and lengths of CFile are the 32-bit values of the classic interface; CFileStatus
// carries the full 64-bit size.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/exceptions.h"
#include "platform/mfc/ole_date_time.h"
#include "platform/win32/file_api.h"
#include "platform/win32/win_types.h"

class CFileException : public CException {
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, LONG osError = -1, LPCTSTR fileName = nullptr);

    // The cause that a Win32 error code stands for (genericException for codes without one).
    static int OsErrorToException(LONG osError);
    [[noreturn]] static void ThrowOsError(LONG osError, LPCTSTR fileName = nullptr);

    // "<what happened>" with the file name when there is one.
    BOOL GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext = nullptr) const override;

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, LPCTSTR fileName = nullptr);

struct CFileStatus {
    CTime m_ctime;        // creation time
    CTime m_mtime;        // last modification time
    CTime m_atime;        // last access time
    ULONGLONG m_size = 0; // length in bytes
    BYTE m_attribute = 0; // low byte of the file attributes
    char m_szFullName[MAX_PATH] = {};
};

class CFile : public CObject {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };
    enum BufferCommand : UINT { bufferRead, bufferWrite, bufferCommit, bufferCheck };

    static const HANDLE hFileNull;

    CFile();
    // Wraps an open handle; the object does not close it on destruction.
    explicit CFile(HANDLE hFile);
    // Opens at once; throws CFileException when the open fails.
    CFile(LPCTSTR fileName, UINT openFlags);
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual DWORD GetPosition() const;
    virtual CString GetFileName() const;
    virtual CString GetFileTitle() const;
    virtual CString GetFilePath() const;
    virtual void SetFilePath(LPCTSTR newName);

    // False (with the cause in *error when given) when the open fails.
    virtual BOOL Open(LPCTSTR fileName, UINT openFlags, CFileException* error = nullptr);
    // A second CFile on the same open file (the caller owns it).
    virtual CFile* Duplicate() const;
    virtual LONG Seek(LONG offset, UINT from);
    virtual void SetLength(DWORD newLength);
    virtual DWORD GetLength() const;
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual void LockRange(DWORD position, DWORD count);
    virtual void UnlockRange(DWORD position, DWORD count);
    // Closes without throwing.
    virtual void Abort();
    virtual void Flush();
    virtual void Close();
    // Direct buffer access exists only for memory files: bufferCheck answers 0, anything else
    // throws CNotSupportedException.
    virtual UINT GetBufferPtr(UINT command, UINT count = 0, void** bufferStart = nullptr,
                              void** bufferMax = nullptr);

    void SeekToBegin() { Seek(0, begin); }
    DWORD SeekToEnd() { return static_cast<DWORD>(Seek(0, end)); }

    BOOL GetStatus(CFileStatus& status) const;
    static BOOL GetStatus(LPCTSTR fileName, CFileStatus& status);
    static void Rename(LPCTSTR oldName, LPCTSTR newName);
    static void Remove(LPCTSTR fileName);

    // Splits an open flag word into the platform's CreateFile arguments.
    static void MapOpenFlags(UINT openFlags, DWORD& access, DWORD& shareMode, DWORD& creation,
                             SECURITY_ATTRIBUTES& security);
    // The times of a FILETIME as CTime; a zero FILETIME gives CTime(0).
    static CTime TimeFromFileTime(const FILETIME& fileTime);

    HANDLE m_hFile;

protected:
    BOOL m_bCloseOnDelete;
    CString m_strFileName;
};

class CFileFind : public CObject {
public:
    CFileFind();
    ~CFileFind() override;
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search ("*.*" in the current folder for null). True when something was found; the
    // first match becomes current after the first FindNextFile.
    virtual BOOL FindFile(LPCTSTR name = nullptr, DWORD unused = 0);
    // Makes the next match current; false when the current one is the last (it stays readable).
    virtual BOOL FindNextFile();
    void Close();

    ULONGLONG GetLength() const;
    virtual CString GetFileName() const;
    virtual CString GetFilePath() const;
    virtual CString GetFileTitle() const;
    virtual CString GetFileURL() const;
    virtual CString GetRoot() const;
    virtual BOOL GetLastWriteTime(FILETIME* time) const;
    virtual BOOL GetLastWriteTime(CTime& time) const;
    virtual BOOL GetLastAccessTime(FILETIME* time) const;
    virtual BOOL GetLastAccessTime(CTime& time) const;
    virtual BOOL GetCreationTime(FILETIME* time) const;
    virtual BOOL GetCreationTime(CTime& time) const;
    virtual BOOL MatchesMask(DWORD mask) const;
    // "." or "..".
    virtual BOOL IsDots() const;

    BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
    BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
    BOOL IsSystem() const { return MatchesMask(FILE_ATTRIBUTE_SYSTEM); }
    BOOL IsArchived() const { return MatchesMask(FILE_ATTRIBUTE_ARCHIVE); }
    BOOL IsNormal() const { return MatchesMask(FILE_ATTRIBUTE_NORMAL); }
    BOOL IsTemporary() const { return MatchesMask(FILE_ATTRIBUTE_TEMPORARY); }

protected:
    virtual void CloseContext();

    // The folder of a local search pattern, without its trailing separator, into m_strRoot; on
    // failure the search is closed and ERROR_INVALID_NAME set.
    BOOL SetRootFromPattern(LPCTSTR name);
    // Makes the entry read ahead the current one and returns the buffer for the next read.
    WIN32_FIND_DATA* AdvanceFoundInfo();
    // The root without its last path element.
    void TrimRootToFolder();

    WIN32_FIND_DATA* m_pFoundInfo;
    WIN32_FIND_DATA* m_pNextInfo;
    void* m_hContext; // the search: a platform find handle here, a subclass's own record there
    BOOL m_bGotLast;
    CString m_strRoot;
    char m_chDirSeparator;
};
