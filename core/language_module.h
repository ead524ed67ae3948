// The language module: operator texts by numeric id, the right-to-left flag and the font charset.
//
// Every operator-visible text is asked for by its id together with a built-in English default.
// The texts of one language live in a language module file, found once per process by a fixed
// search (program folder, registry values "LanguageModule", "Languages" folders). A module file is
// a plain string table of our own, never code; its layout is described in language_module.cpp.
//
// The right-to-left flag and the charset follow the system language: Hebrew (primary language
// 0x0D) turns right-to-left layout on and selects HEBREW_CHARSET (177) for fonts.
#pragma once

#include "platform/gdi/gdi.h" // the font charsets
#include "platform/mfc/cstring.h"
#include "platform/win32/system_info.h"
#include "platform/win32/win_types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// A module without this text is not accepted as a language module.
inline constexpr UINT kLanguageModuleCheckTextId = 10390;

// The longest text a module entry may hold, in characters (longer entries make the file invalid).
inline constexpr int kLanguageModuleMaxTextChars = 1000;

// One language module: loaded at the first text request, searched for at most once until Unload
// with reset. Safe for concurrent text requests.
class CLanguageModule {
public:
    CLanguageModule();
    virtual ~CLanguageModule();

    CLanguageModule(const CLanguageModule&) = delete;
    CLanguageModule& operator=(const CLanguageModule&) = delete;

    // Whether a module is loaded; searches on the first call (or the first after Unload(TRUE)).
    BOOL Load();
    // Frees the module; with reset, the next request searches again.
    void Unload(BOOL reset);
    // The path the module was loaded from ("" when none is loaded).
    CString GetPath() const;
    // The text of the id. Without a module: "Loading Library Fail"; without the id:
    // "LoadString error Resource ID: <id>". Both answer FALSE.
    BOOL LoadString(CString& out, UINT id);

    // Loads one module file directly (the search uses it for each candidate path). FALSE when the
    // file is missing, not a valid string table, or lacks the check text.
    BOOL LoadFromFile(LPCSTR path);

private:
    using Table = std::map<UINT, std::string>;
    bool LoadLocked();
    bool TryPathLocked(const CString& path);
    bool TryRegistryValueLocked(const CString& folder);

    mutable std::mutex m_lock;
    std::unique_ptr<Table> m_module; // the loaded string table, null when none
    BOOL m_tried = FALSE;
    CString m_path;
};

// The process-wide module.
CLanguageModule& GetLanguageModule();
BOOL LoadLanguageModule();
void UnloadLanguageModule(); // with reset
CString GetLanguageModulePath();

// The text of the id, or the error text of CLanguageModule::LoadString.
CString LoadLangString(UINT id);
// The text of the id, or the default.
CString LoadLangStringDefault(UINT id, LPCSTR defaultText);
// The text of the id when the module has it (and it is no error text), else the default.
CString GetLangString(UINT id, LPCSTR defaultText);
// The text of the id used as a printf format with the arguments: the module's text when it takes
// the same conversions, in order, as the built-in default format, else the default, so that a
// translation can never read other arguments than the ones given.
CString FormatLangStringDefault(UINT id, LPCSTR defaultFormat, ...);
// LoadLangString into a caller's buffer of size bytes, always terminated (truncated when long).
// Answers the number of characters written, not counting the terminator.
int LoadLangStringToBuffer(UINT id, LPSTR buffer, int size);

// The system language id read at start-up, and the flags derived from it.
LANGID GetLanguageId();
BOOL IsRightToLeft();
int GetLangCharset(); // HEBREW_CHARSET in right-to-left mode, else 0 (ANSI_CHARSET)

// Puts the code-page 1255 right-to-left mark (0xFE) around the text in right-to-left mode.
void WrapRightToLeftMarks(CString& text);
// The same with the left-to-right mark (0xFD).
void WrapLeftToRightMarks(CString& text);

// The program's folder, without a trailing separator.
CString GetModuleFolder();
// The application folder ("DevelopmentAppPath", then "AppPath" of the recorder key, then the
// "Novik" folder under the program-files folder), with a trailing backslash; "" when none. With
// browse, the operator is asked to pick it when it cannot be found.
CString GetAppFolder(BOOL browse);
// The folder picked in the folder browser; "" when cancelled.
CString BrowseForAppFolder();
// TRUE when file a was modified more than 60 seconds after file b.
BOOL IsFileNewerThan(LPCSTR a, LPCSTR b);

namespace language_module_detail {

// The string table of a module file image; false when the image is not a valid module file.
bool ParseStringTable(const void* data, size_t size, std::map<UINT, std::string>& table);
// A module file image of the texts (ids 1 to 0xFFFFFFFF; texts of 1 to 1000 bytes, no zero byte).
// False when a text does not fit the format.
bool BuildStringTable(const std::map<UINT, std::string>& table, WORD codePage, std::string& image);

// Replaces the program's folder in the module search (an empty folder restores it); for tests.
void SetModuleFolderForTesting(const CString& folder);

// Replaces the system language id (and so the right-to-left flag and charset); for tests.
void SetLanguageIdForTesting(LANGID id);
// Goes back to the system's language id.
void ResetLanguageIdForTesting();

} // namespace language_module_detail
