#include "core/event_log.h"

#include <cstdio>

namespace {

void WriteLine(UINT category, const char* text, LPCSTR extraText)
{
    const bool hasExtra = extraText != nullptr && extraText[0] != '\0';
    if ((text == nullptr || text[0] == '\0') && !hasExtra) {
        return;
    }
    std::fprintf(stderr, "reelo error (category %u): %s%s%s\n", category, text != nullptr ? text : "",
                 (text != nullptr && text[0] != '\0' && hasExtra) ? " - " : "", hasExtra ? extraText : "");
}

} // namespace

void ReportExceptionError(CException* exception, UINT category, int /*repeatSeconds*/, LPCSTR extraText)
{
    char message[256] = {};
    if (exception != nullptr) {
        exception->GetErrorMessage(message, sizeof(message));
        exception->Delete();
    }
    WriteLine(category, message, extraText);
}

void ReportComError(HRESULT result, UINT category, int /*repeatSeconds*/, LPCSTR extraText)
{
    char message[64];
    std::snprintf(message, sizeof(message), "COM error 0x%08X", static_cast<unsigned>(result));
    WriteLine(category, message, extraText);
}

void ReportWin32Error(DWORD code, UINT category, int /*repeatSeconds*/, LPCSTR extraText)
{
    if (code == 0) {
        return;
    }
    char message[64];
    std::snprintf(message, sizeof(message), "Win32 Error %lu", static_cast<unsigned long>(code));
    WriteLine(category, message, extraText);
}
