// CVFSFile and CVFSFileFind: the MFC file classes over the file-system calls (link/vfs.h), so that
// code written against CFile and CFileFind works on local paths and "||" recorder paths alike.
#pragma once

#include "link/vfs.h"
#include "platform/mfc/file.h"

class CVFSFile : public CFile {
public:
    // A closed file.
    explicit CVFSFile(CVFSConnection* pConnection = nullptr);
    // Wraps a handle that stays its giver's: it is not closed on destruction.
    CVFSFile(CVFSHandle* hFile, CVFSConnection* pConnection);
    // Opens at once; throws CFileException (the platform error and the path) when the open fails.
    CVFSFile(LPCTSTR fileName, UINT openFlags, CVFSConnection* pConnection);
    ~CVFSFile() override;

    DWORD GetPosition() const override;
    void SetFilePath(LPCTSTR newName) override;
    BOOL Open(LPCTSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
    LONG Seek(LONG offset, UINT from) override;
    void SetLength(DWORD newLength) override;
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    void LockRange(DWORD position, DWORD count) override;
    void UnlockRange(DWORD position, DWORD count) override;
    void Abort() override;
    void Flush() override;
    void Close() override;

    virtual ULONGLONG GetPosition64() const;
    // Times, size (all 64 bits), attribute byte and name; without a handle only the name. False when
    // the times or the size cannot be read.
    virtual BOOL GetStatus(CFileStatus& status) const;
    // The open handle, or -1 when closed.
    virtual CVFSHandle* GetVFSHandle() const;

    // MoveFile with the default port and no connection; throws from the last error.
    static void Rename(LPCTSTR oldName, LPCTSTR newName);

protected:
    [[noreturn]] void ThrowLastError() const;
    // The holder every call goes through: the caller's when one was given, else the file's own, so
    // that all requests for one remote file share one connection.
    CVFSConnection* Connection() const;

    CVFSConnection* m_pConnection;
    CVFSHandle* m_pHandle;
    mutable CVFSConnection m_ownConnection; // its socket is deleted with the object
};

class CVFSFileFind : public CFileFind {
public:
    explicit CVFSFileFind(CVFSConnection* pConnection = nullptr);
    ~CVFSFileFind() override;

    BOOL FindFile(LPCTSTR name = nullptr, DWORD unused = 0) override;
    BOOL FindNextFile() override;

protected:
    void CloseContext() override;
    // The caller's holder when one was given, else the search's own.
    CVFSConnection* Connection();

    CVFSConnection* m_pConnection;
    CVFSConnection m_ownConnection; // its socket is deleted with the object
};
