/*
 * Implements the message copying shared by the exception classes and the Afx throw helpers. Each
 * helper throws a newly allocated exception whose autoDelete stays TRUE, so the handler's Delete
 * frees it. Each GetErrorMessage override passes its text, or nullptr when it has none, through
 * CopyMessage.
 */
#include "platform/mfc/exceptions.h"

#include <cstring>

void CException::Delete()
{
    if (m_bAutoDelete) {
        delete this;
    }
}

// With no buffer (null or maxError 0), nothing is written and the result only says whether a
// message exists. Otherwise the text is cut to maxError - 1 characters: "Out of memory." with
// maxError 8 becomes "Out of " plus the NUL.
BOOL CException::CopyMessage(const char* message, LPTSTR error, UINT maxError, PUINT helpContext)
{
    if (helpContext != nullptr) {
        *helpContext = 0;
    }
    if (error == nullptr || maxError == 0) {
        return message != nullptr && message[0] != '\0';
    }
    if (message == nullptr || message[0] == '\0') {
        error[0] = '\0';
        return FALSE;
    }
    size_t length = std::strlen(message);
    if (length > maxError - 1) {
        length = maxError - 1;
    }
    std::memcpy(error, message, length);
    error[length] = '\0';
    return TRUE;
}

BOOL CException::GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext) const
{
    return CopyMessage(nullptr, error, maxError, helpContext);
}

CSimpleException::CSimpleException(const char* message, BOOL autoDelete) : CException(autoDelete)
{
    if (message != nullptr) {
        std::strncpy(m_szMessage, message, sizeof(m_szMessage) - 1);
        m_bInitialized = TRUE;
    }
}

BOOL CSimpleException::GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext) const
{
    return CopyMessage(m_bInitialized ? m_szMessage : nullptr, error, maxError, helpContext);
}

CMemoryException::CMemoryException(BOOL autoDelete) : CSimpleException("Out of memory.", autoDelete) {}

CNotSupportedException::CNotSupportedException(BOOL autoDelete)
    : CSimpleException("Unsupported operation was attempted.", autoDelete)
{
}

CInvalidArgException::CInvalidArgException(BOOL autoDelete)
    : CSimpleException("Encountered an improper argument.", autoDelete)
{
}

void AfxThrowMemoryException()
{
    throw new CMemoryException;
}

void AfxThrowNotSupportedException()
{
    throw new CNotSupportedException;
}

void AfxThrowInvalidArgException()
{
    throw new CInvalidArgException;
}

void AfxThrowUserException()
{
    throw new CUserException;
}
