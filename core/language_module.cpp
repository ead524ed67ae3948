// The language module and the language-wide flags.
//
// Module file format (the files "Language.dll" and "LanEnglish.dll" hold it; the name is kept from
// the programs that share these settings). All numbers are little-endian:
//
//   offset  size  field
//   0       4     magic "RLST"
//   4       2     format version, 1
//   6       2     code page of the texts (1252 for Western languages, 1255 for Hebrew ...)
//   8       4     number of entries, at most 65536
//   12      ...   the entries, in strictly ascending id order, each:
//                   4  text id
//                   2  text length in bytes, 1 to 1000
//                   n  the text, 8-bit in the module's code page, without a zero byte
//
// The file ends right after the last entry and is at most 16 MiB long. Anything else (a short or
// long file, a bad magic or version, an id out of order, an empty or over-long text, a zero byte
// inside a text) makes the whole file invalid; it is then passed over as if it did not exist. The
// file is only ever read as data.
//
// Texts are stored 8-bit in the module's code page for both reading directions, so right-to-left
// modules read the same table (their texts are already in code page 1255).
#include "core/language_module.h"

#include "core/byte_order.h"
#include "core/key_path_tables.h"
#include "core/settings_key.h"
#include "platform/mfc/file.h"
#include "platform/registry/registry.h"
#include "platform/ui/common_dialogs.h"
#include "platform/win32/system_paths.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kMagic[4] = {'R', 'L', 'S', 'T'};
constexpr WORD kFormatVersion = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kEntryHeaderSize = 6;
constexpr DWORD kMaxEntries = 65536;
constexpr DWORD kMaxFileSize = 16u * 1024u * 1024u;

constexpr char kLanguagesKeyFormat[] = "SOFTWARE\\QRD Tech\\Languages\\%s";
constexpr char kLanguageModuleValue[] = "LanguageModule";
constexpr char kWindowsVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kLoadLibraryFail[] = "Loading Library Fail";
constexpr char kLoadStringErrorMarker[] = "LoadString error";

constexpr int kNoOverride = -1;
std::atomic<int> g_languageIdOverride{kNoOverride};

std::mutex& ModuleFolderLock()
{
    static std::mutex lock;
    return lock;
}
CString& ModuleFolderOverride()
{
    static auto* folder = new CString; // never destroyed: texts are loaded from any thread, also at exit
    return *folder;
}

LANGID SystemLanguageId()
{
    // Read once, at the first question, and kept for the life of the process.
    static const LANGID id = GetSystemDefaultLangID();
    return id;
}

void PutU32(std::string& out, DWORD value)
{
    BYTE bytes[4];
    StoreUInt32LE(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
void PutU16(std::string& out, WORD value)
{
    BYTE bytes[2];
    StoreUInt16LE(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A string value of an existing key under HKEY_LOCAL_MACHINE, read without creating anything;
// the default when the key or the value is missing or not a text.
CString ReadExistingString(LPCSTR keyPath, LPCSTR valueName, LPCSTR defaultValue)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return CString(defaultValue);
    }
    char buffer[1000] = {};
    DWORD size = sizeof(buffer) - 1;
    DWORD type = REG_NONE;
    const LONG result =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return CString(defaultValue);
    }
    buffer[std::min<DWORD>(size, sizeof(buffer) - 1)] = '\0';
    return CString(buffer);
}

CString ProgramFilesFolder(LPCSTR defaultValue)
{
    return ReadExistingString(kWindowsVersionKey, "ProgramFilesDir", defaultValue);
}

CString ReadRecorderRootString(LPCSTR valueName)
{
    return ReadExistingString(CSettingsKey::GetKeyPath(kSettingsKeyRecorderRootId), valueName, "");
}

bool ReadModuleFile(LPCSTR path, std::map<UINT, std::string>& table)
{
    if (path == nullptr || *path == '\0') {
        return false;
    }
    try {
        CFile file;
        if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
            return false;
        }
        const DWORD length = file.GetLength();
        if (length < kHeaderSize || length > kMaxFileSize) {
            return false;
        }
        std::vector<unsigned char> data(length);
        if (file.Read(data.data(), length) != length) {
            return false;
        }
        return language_module_detail::ParseStringTable(data.data(), data.size(), table);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return false;
}

void WrapWithMark(CString& text, char mark)
{
    if (!IsRightToLeft()) {
        return;
    }
    CString wrapped(mark);
    wrapped += text;
    wrapped += mark;
    text = wrapped;
}

} // namespace

// ---- Module file format ----

namespace language_module_detail {

bool ParseStringTable(const void* data, size_t size, std::map<UINT, std::string>& table)
{
    table.clear();
    if (data == nullptr || size < kHeaderSize || size > kMaxFileSize) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0 || LoadUInt16LE(bytes + 4) != kFormatVersion) {
        return false;
    }
    const DWORD count = LoadUInt32LE(bytes + 8);
    if (count > kMaxEntries) {
        return false;
    }
    std::map<UINT, std::string> parsed;
    size_t offset = kHeaderSize;
    bool first = true;
    UINT previousId = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (size - offset < kEntryHeaderSize) {
            return false;
        }
        const UINT id = LoadUInt32LE(bytes + offset);
        const WORD length = LoadUInt16LE(bytes + offset + 4);
        offset += kEntryHeaderSize;
        if ((!first && id <= previousId) || length == 0 || length > kLanguageModuleMaxTextChars ||
            size - offset < length) {
            return false;
        }
        const char* text = reinterpret_cast<const char*>(bytes + offset);
        if (std::memchr(text, '\0', length) != nullptr) {
            return false;
        }
        parsed.emplace_hint(parsed.end(), id, std::string(text, length));
        offset += length;
        previousId = id;
        first = false;
    }
    if (offset != size) {
        return false;
    }
    table = std::move(parsed);
    return true;
}

bool BuildStringTable(const std::map<UINT, std::string>& table, WORD codePage, std::string& image)
{
    image.clear();
    if (table.size() > kMaxEntries) {
        return false;
    }
    std::string out(kMagic, sizeof(kMagic));
    PutU16(out, kFormatVersion);
    PutU16(out, codePage);
    PutU32(out, static_cast<DWORD>(table.size()));
    for (const auto& [id, text] : table) {
        if (text.empty() || text.size() > static_cast<size_t>(kLanguageModuleMaxTextChars) ||
            text.find('\0') != std::string::npos) {
            return false;
        }
        PutU32(out, id);
        PutU16(out, static_cast<WORD>(text.size()));
        out += text;
    }
    if (out.size() > kMaxFileSize) {
        return false;
    }
    image = std::move(out);
    return true;
}

void SetModuleFolderForTesting(const CString& folder)
{
    std::lock_guard<std::mutex> guard(ModuleFolderLock());
    ModuleFolderOverride() = folder;
}

void SetLanguageIdForTesting(LANGID id)
{
    g_languageIdOverride.store(id);
}

void ResetLanguageIdForTesting()
{
    g_languageIdOverride.store(kNoOverride);
}

} // namespace language_module_detail

// ---- CLanguageModule ----

CLanguageModule::CLanguageModule() = default;

CLanguageModule::~CLanguageModule()
{
    Unload(FALSE);
}

BOOL CLanguageModule::Load()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return LoadLocked() ? TRUE : FALSE;
}

void CLanguageModule::Unload(BOOL reset)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_module.reset();
    m_path.Empty();
    if (reset) {
        m_tried = FALSE;
    }
}

CString CLanguageModule::GetPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

BOOL CLanguageModule::LoadString(CString& out, UINT id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!LoadLocked()) {
        out = kLoadLibraryFail;
        return FALSE;
    }
    const auto it = m_module->find(id);
    if (it == m_module->end()) {
        out.Format("LoadString error Resource ID: %ld", static_cast<long>(id));
        return FALSE;
    }
    out = it->second;
    return TRUE;
}

BOOL CLanguageModule::LoadFromFile(LPCSTR path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tried = TRUE;
    return TryPathLocked(CString(path)) ? TRUE : FALSE;
}

bool CLanguageModule::TryPathLocked(const CString& path)
{
    m_module.reset();
    m_path.Empty();
    auto table = std::make_unique<Table>();
    if (!ReadModuleFile(path, *table)) {
        return false;
    }
    // A file without the check text is not a module of this program family.
    if (table->find(kLanguageModuleCheckTextId) == table->end()) {
        return false;
    }
    m_module = std::move(table);
    m_path = path;
    return true;
}

bool CLanguageModule::TryRegistryValueLocked(const CString& folder)
{
    CString slashed(folder);
    slashed.Replace('\\', '/');
    CString keyPath;
    keyPath.Format(kLanguagesKeyFormat, slashed.GetString());
    const CString modulePath = ReadExistingString(keyPath, kLanguageModuleValue, "");
    return !modulePath.IsEmpty() && TryPathLocked(modulePath);
}

bool CLanguageModule::LoadLocked()
{
    if (m_module || m_tried) {
        return m_module != nullptr;
    }
    m_tried = TRUE;

    const CString moduleFolder = GetModuleFolder();
    if (TryPathLocked(moduleFolder + "\\Language.dll") || TryRegistryValueLocked(moduleFolder) ||
        TryPathLocked(moduleFolder + "\\Languages\\LanEnglish.dll")) {
        return true;
    }

    const CString appFolder = GetAppFolder(FALSE);
    CString appKeyFolder(appFolder);
    appKeyFolder.Replace('\\', '/');
    if (!appKeyFolder.IsEmpty() && appKeyFolder[appKeyFolder.GetLength() - 1] == '/') {
        appKeyFolder = appKeyFolder.Left(appKeyFolder.GetLength() - 1);
    }
    if (TryRegistryValueLocked(appKeyFolder)) {
        return true;
    }

    const CString rootValue = ReadRecorderRootString(kLanguageModuleValue);
    if (!rootValue.IsEmpty() && TryPathLocked(rootValue)) {
        return true;
    }

    CString programFiles = ProgramFilesFolder("C:\\Program Files");
    programFiles.Replace('\\', '/');
    if (TryRegistryValueLocked(programFiles + "/Novik")) {
        return true;
    }

    // Without an application folder this would name a file in the current folder: skipped.
    if (!appFolder.IsEmpty() && TryPathLocked(appFolder + "Languages\\LanEnglish.dll")) {
        return true;
    }
    return TryPathLocked(moduleFolder + "\\LanEnglish.dll");
}

// ---- The process-wide module and the text functions ----

CLanguageModule& GetLanguageModule()
{
    // Never destroyed: worker threads load texts through it, and may still do so while the process
    // ends.
    static auto* module = new CLanguageModule;
    return *module;
}

BOOL LoadLanguageModule()
{
    return GetLanguageModule().Load();
}

void UnloadLanguageModule()
{
    GetLanguageModule().Unload(TRUE);
}

CString GetLanguageModulePath()
{
    return GetLanguageModule().GetPath();
}

CString LoadLangString(UINT id)
{
    CString text;
    GetLanguageModule().LoadString(text, id);
    return text;
}

CString LoadLangStringDefault(UINT id, LPCSTR defaultText)
{
    CString text;
    if (!GetLanguageModule().LoadString(text, id)) {
        return CString(defaultText);
    }
    return text;
}

namespace {

// The printf conversion specifications of a format, in order ("%%" is none).
std::string Conversions(const char* format)
{
    std::string specs;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%') {
            continue;
        }
        const char* start = c++;
        while (*c != '\0' && std::strchr("-+ #0123456789.*lhzjtL", *c) != nullptr) {
            ++c;
        }
        if (*c == '\0') {
            specs.append(start);
            break;
        }
        if (*c != '%') {
            specs.append(start, c + 1);
            specs += '|';
        }
    }
    return specs;
}

} // namespace

CString FormatLangStringDefault(UINT id, LPCSTR defaultFormat, ...)
{
    const CString text = LoadLangStringDefault(id, defaultFormat);
    const char* format =
        Conversions(text.GetString()) == Conversions(defaultFormat) ? text.GetString() : defaultFormat;
    va_list args;
    va_start(args, defaultFormat);
    CString result;
    result.FormatV(format, args);
    va_end(args);
    return result;
}

CString GetLangString(UINT id, LPCSTR defaultText)
{
    CString text;
    if (!GetLanguageModule().LoadString(text, id) || text.Find(kLoadStringErrorMarker) >= 0) {
        return CString(defaultText);
    }
    return text;
}

int LoadLangStringToBuffer(UINT id, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const CString text = LoadLangString(id);
    const int written = std::snprintf(buffer, static_cast<size_t>(size), "%s", text.GetString());
    buffer[size - 1] = '\0';
    return written < 0 ? 0 : std::min(written, size - 1);
}

LANGID GetLanguageId()
{
    const int forced = g_languageIdOverride.load();
    return forced == kNoOverride ? SystemLanguageId() : static_cast<LANGID>(forced);
}

BOOL IsRightToLeft()
{
    return (GetLanguageId() & 0xFF) == 0x0D ? TRUE : FALSE;
}

int GetLangCharset()
{
    return IsRightToLeft() ? HEBREW_CHARSET : 0;
}

void WrapRightToLeftMarks(CString& text)
{
    WrapWithMark(text, static_cast<char>(0xFE));
}

void WrapLeftToRightMarks(CString& text)
{
    WrapWithMark(text, static_cast<char>(0xFD));
}

// ---- Folders and files ----

CString GetModuleFolder()
{
    {
        std::lock_guard<std::mutex> guard(ModuleFolderLock());
        if (!ModuleFolderOverride().IsEmpty()) {
            return ModuleFolderOverride();
        }
    }
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    path[MAX_PATH] = '\0';
    CString folder(path);
    const int cut = std::max(folder.ReverseFind('\\'), folder.ReverseFind('/'));
    return cut >= 0 ? folder.Left(cut) : CString();
}

CString GetAppFolder(BOOL browse)
{
    CString folder = ReadRecorderRootString("DevelopmentAppPath");
    if (folder.IsEmpty()) {
        folder = ReadRecorderRootString("AppPath");
    }
    if (folder.IsEmpty()) {
        const CString programFiles = ProgramFilesFolder("");
        if (!programFiles.IsEmpty()) {
            folder = programFiles + "\\Novik";
            CFileFind find;
            const BOOL exists = find.FindFile(folder);
            find.Close();
            if (!exists) {
                folder = browse ? BrowseForAppFolder() : CString();
            }
        } else if (browse) {
            folder = BrowseForAppFolder();
        }
    }
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\') {
        folder += '\\';
    }
    return folder;
}

CString BrowseForAppFolder()
{
    char displayName[MAX_PATH + 1] = {};
    BROWSEINFOA info{};
    info.hwndOwner = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = "Browse for Novik folder";
    PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&info);
    if (list == nullptr) {
        return CString();
    }
    char path[MAX_PATH + 1] = {};
    const BOOL ok = SHGetPathFromIDListA(list, path);
    CoTaskMemFree(const_cast<ITEMIDLIST*>(list));
    path[MAX_PATH] = '\0';
    return ok ? CString(path) : CString();
}

BOOL IsFileNewerThan(LPCSTR a, LPCSTR b)
{
    CFileStatus statusA;
    CFileStatus statusB;
    if (!CFile::GetStatus(a, statusA) || !CFile::GetStatus(b, statusB)) {
        return FALSE;
    }
    return (statusA.m_mtime - statusB.m_mtime).GetTimeSpan() > 60 ? TRUE : FALSE;
}
