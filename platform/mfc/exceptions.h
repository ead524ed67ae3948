// The MFC exception family. MFC code throws exceptions by pointer (`throw new CMemoryException`)
// and the handler owns what it caught: it catches `CException*` and ends with `e->Delete()`, which
// frees a heap exception. An exception made on the stack or as a static is constructed with
// autoDelete = FALSE and Delete leaves it alone.
#pragma once

#include "platform/win32/win_types.h"

typedef UINT* PUINT;

// The root of the MFC class tree, kept to what the program's classes rely on: a virtual destructor
// so that owners may delete through a base pointer.
class CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;

protected:
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

class CException : public CObject {
public:
    explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}
    ~CException() override = default;

    // Frees the exception when it was made on the heap (autoDelete set); otherwise does nothing.
    void Delete();

    // Copies the message, cut to fit with its NUL, into error (maxError characters including the
    // NUL). Returns FALSE, with an empty text, when the exception has no message. The help context
    // is always 0.
    virtual BOOL GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext = nullptr) const;

    BOOL m_bAutoDelete;

protected:
    // Writes message into the caller's buffer the way GetErrorMessage promises.
    static BOOL CopyMessage(const char* message, LPTSTR error, UINT maxError, PUINT helpContext);
};

// An exception whose message is a fixed text.
class CSimpleException : public CException {
public:
    explicit CSimpleException(BOOL autoDelete = TRUE) : CException(autoDelete) {}
    CSimpleException(const char* message, BOOL autoDelete = TRUE);

    BOOL GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext = nullptr) const override;

protected:
    char m_szMessage[128] = {};
    BOOL m_bInitialized = FALSE;
};

class CMemoryException : public CSimpleException {
public:
    explicit CMemoryException(BOOL autoDelete = TRUE);
};

class CNotSupportedException : public CSimpleException {
public:
    explicit CNotSupportedException(BOOL autoDelete = TRUE);
};

class CInvalidArgException : public CSimpleException {
public:
    explicit CInvalidArgException(BOOL autoDelete = TRUE);
};

// Thrown to abandon an operation after the user has already been told why; it has no message.
class CUserException : public CSimpleException {
public:
    explicit CUserException(BOOL autoDelete = TRUE) : CSimpleException(autoDelete) {}
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowUserException();
