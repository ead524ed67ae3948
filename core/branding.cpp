/*
 * Reads reseller branding texts from files in the Windows folder and falls back to fixed or
 * language texts when a file is missing, unreadable or too large. Every file read goes through one
 * routine, which appends the name to the folder path, reads the whole file and cuts the text at
 * its first zero byte. Product names come from a table by installation kind. Kind 0 is settled by
 * a value under the recorder's registry key.
 */
#include "core/branding.h"

#include "core/key_path_tables.h"
#include "core/language_texts.h"
#include "core/settings_key.h"
#include "platform/mfc/file.h"
#include "platform/registry/registry.h"
#include "platform/win32/system_paths.h"

#include <vector>

namespace {

CString WindowsFolder()
{
    char folder[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryA(folder, sizeof(folder));
    // A return of 0 means failure, and a return at or above the buffer size means it was too
    // small. Both give an empty folder, so every branding read fails and each caller uses its
    // default.
    if (length == 0 || length >= sizeof(folder)) {
        return CString();
    }
    return CString(folder, static_cast<int>(length));
}

// Reads a whole branding file. False when it cannot be opened or read, or is too large to be a
// branding text; otherwise the text is the data up to its first zero byte.
bool ReadBrandingFile(LPCSTR fileName, CString& text)
{
    if (fileName == nullptr) {
        return false;
    }
    const CString folder = WindowsFolder();
    if (folder.IsEmpty()) {
        return false;
    }
    try {
        CFile file;
        if (!file.Open(folder + fileName, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
            return false;
        }
        const DWORD length = file.GetLength();
        if (length > kOemFileMaxBytes) {
            return false;
        }
        // The extra zero byte ends the text even when the file holds no zero byte.
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        const UINT read = length != 0 ? file.Read(buffer.data(), length) : 0;
        if (read != length) {
            return false;
        }
        buffer[read] = '\0';
        text = CString(buffer.data());
        return true;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return false;
}

CString ReadOrDefault(LPCSTR fileName, LPCSTR defaultText)
{
    CString text;
    return ReadBrandingFile(fileName, text) ? text : CString(defaultText);
}

// "HardwareDeviceDriver" of the recorder root key, read without creating the key.
CString HardwareDeviceDriver()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CSettingsKey::GetKeyPath(kSettingsKeyRecorderRootId), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return CString();
    }
    char buffer[256] = {};
    // One byte is held back because a registry string need not end in a zero, and the terminator
    // must still fit.
    DWORD size = sizeof(buffer) - 1;
    DWORD type = REG_NONE;
    const LONG result =
        RegQueryValueExA(key, "HardwareDeviceDriver", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return CString();
    }
    buffer[std::min<DWORD>(size, sizeof(buffer) - 1)] = '\0';
    return CString(buffer);
}

} // namespace

CString GetOemCompanyName()
{
    return ReadOrDefault(kOemCompanyFile, kBuiltInCompanyName);
}

CString GetOemServerProductName()
{
    return ReadOrDefault(kOemServerProductFile, "NOVIK");
}

CString GetOemClientProductName()
{
    return ReadOrDefault(kOemClientProductFile, "NOVIK Client");
}

CString ReadOemFile(LPCSTR fileName)
{
    return ReadOrDefault(fileName, "");
}

CString ReadOemCompanyFile()
{
    const CString folder = WindowsFolder();
    CFileFind find;
    // The existence check comes first. A file that exists but cannot be read, or is too large,
    // still yields the former company name.
    const BOOL found = !folder.IsEmpty() && find.FindFile(folder + kOemCompanyFile);
    find.Close();
    CString text;
    if (found && ReadBrandingFile(kOemCompanyFile, text)) {
        return text;
    }
    return CString(kBuiltInFormerCompanyName);
}

namespace {

// The product of each kind of installation: its branding file and its built-in name. Kind 0 (the
// server) is decided by the recorder's hardware; kind 5 has no product name.
struct OemProduct {
    int kind;
    LPCSTR file;
    TextId text;
};

// Each kind appears once. Kind 9 shares the server product file with kind 0 but always uses the
// SCANDESK text.
constexpr OemProduct kOemProducts[] = {
    {1, kOemClientProductFile, TextId::ClientProductName},
    {2, kOemQjxProductFile, TextId::QjxProductName},
    {3, kOemWardstoneProductFile, TextId::WardstoneProductName},
    {4, kOemZjProductFile, TextId::ZjProductName},
    {6, kOemKzwProductFile, TextId::KzwProductName},
    {7, kOemZposProductFile, TextId::ZposProductName},
    {8, kOemWardstoneJxProductFile, TextId::WardstoneJxProductName},
    {9, kOemServerProductFile, TextId::ScandeskProductName},
};

} // namespace

CString GetOemProductName(int kind)
{
    LPCSTR file = nullptr;
    TextId text = TextId::Count;
    if (kind == 0) {
        file = kOemServerProductFile;
        // The comparison ignores case. A missing key or value gives an empty string and so the
        // server text.
        text = HardwareDeviceDriver().CompareNoCase("SCANDESK") == 0 ? TextId::ScandeskProductName
                                                                     : TextId::ServerProductName;
    }
    // Kind 0 has no table entry, so the choice above stands. Kind 5, and any kind outside the
    // table, leaves file null.
    for (const OemProduct& product : kOemProducts) {
        if (product.kind == kind) {
            file = product.file;
            text = product.text;
        }
    }
    if (file == nullptr) {
        return CString();
    }
    CString name = ReadOemFile(file);
    // An empty branding file falls back to the language text, just as a missing one does.
    if (name.IsEmpty()) {
        name = LoadLangString(text);
    }
    return name;
}
