/*
 * Binds each CDecoreApi object either to a decoder library loaded for it alone or to a
 * CBuiltinDecore of its own, and forwards the 23 interface entries to whichever one it holds. The
 * constructor tries Load and falls back to LoadBuiltIn. Both begin with Release, so an object
 * never holds a library and a built-in decoder at the same time. One process-wide mutex covers
 * reading the folder, checking whether a copy is already loaded, the load itself and each
 * FreeLibrary, so two objects cannot pick the same name. A folder set for tests replaces the
 * program folder for every later Load.
 */
#include "codecs/decore/decore_api.h"

#include <cstdio>
#include <mutex>
#include <new>

namespace {

// Guards the name search with the load, the freeing of libraries and the folder for tests.
std::mutex& LoaderLock()
{
    // A function-local static is built on its first call, so the mutex is ready even for objects
    // constructed during the static initialization of other files.
    static std::mutex lock;
    return lock;
}

// Set only by tests; empty means the program's folder.
std::string& FolderForTests()
{
    static std::string folder;
    return folder;
}

// The cast goes through a plain function pointer to turn GetProcAddress's generic result into the
// table's typed pointer. On a missing export, entry is set to null.
template <class Function> bool ResolveEntry(HMODULE module, const char* name, Function& entry)
{
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return entry != nullptr;
}

// All 23 entries of the library, in the table's order; false when any is missing.
bool ResolveTable(HMODULE module, DecoreFunctionTable& table)
{
    // The && chain stops at the first name that is not exported and leaves the later entries
    // untouched. The caller then throws the whole table away, so a partial table never reaches
    // m_table.
    const char* const* names = kDecoreEntryNames;
    return ResolveEntry(module, names[0], table.GetPictureWidth) &&
           ResolveEntry(module, names[1], table.GetPictureHeight) &&
           ResolveEntry(module, names[2], table.GetFrameType) &&
           ResolveEntry(module, names[3], table.GetUsedChannel) &&
           ResolveEntry(module, names[4], table.GetYUVBuffer) &&
           ResolveEntry(module, names[5], table.SetUseChannelCount) &&
           ResolveEntry(module, names[6], table.MemAlloc) && ResolveEntry(module, names[7], table.MemFree) &&
           ResolveEntry(module, names[8], table.Initialize) &&
           ResolveEntry(module, names[9], table.Deinitialize) &&
           ResolveEntry(module, names[10], table.StartStream) &&
           ResolveEntry(module, names[11], table.StartMemoryStream) &&
           ResolveEntry(module, names[12], table.EndStream) &&
           ResolveEntry(module, names[13], table.SetRandomAccess) &&
           ResolveEntry(module, names[14], table.SetRandomAccessbyOffset) &&
           ResolveEntry(module, names[15], table.PreDecoding1) &&
           ResolveEntry(module, names[16], table.PreDecoding2) &&
           ResolveEntry(module, names[17], table.GetHeader) &&
           ResolveEntry(module, names[18], table.DecodePicture) &&
           ResolveEntry(module, names[19], table.GetStartLoc) &&
           ResolveEntry(module, names[20], table.GetEndLoc) &&
           ResolveEntry(module, names[21], table.AddRef) && ResolveEntry(module, names[22], table.RemoveRef);
}

// Both callers already hold LoaderLock, and this function does not take it again; std::mutex is
// not recursive, so locking here would deadlock.
std::string FolderLocked()
{
    const std::string& forTests = FolderForTests();
    return forTests.empty() ? platform::win32::ProgramFolder() : forTests;
}

} // namespace

CDecoreApi::CDecoreApi()
{
    // Load has already released everything, so on false the object holds nothing; LoadBuiltIn then
    // gives every entry a target.
    if (!Load()) {
        LoadBuiltIn();
    }
}

CDecoreApi::~CDecoreApi()
{
    Release();
}

void CDecoreApi::Release() noexcept
{
    // Freeing under the same lock as the search orders this FreeLibrary against any Load that is
    // checking or loading the same name.
    if (m_module != nullptr) {
        std::lock_guard<std::mutex> guard(LoaderLock());
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    // The table is cleared after freeing so that no entry points into an unloaded library or a
    // destroyed built-in decoder.
    m_builtin.reset();
    m_table = DecoreFunctionTable{};
}

std::string CDecoreApi::LibraryName(int index)
{
    if (index < 0 || index >= kLibraryNameCount) {
        return std::string();
    }
    char name[16];
    // Index 3 gives "MpegDec_3". Index 12 gives 'a' + 2 = 'c', which makes "MpegDec_c". The nine
    // characters and the terminator fit in the 16-byte buffer.
    if (index < 10) {
        std::snprintf(name, sizeof name, "MpegDec_%d", index);
    } else {
        std::snprintf(name, sizeof name, "MpegDec_%c", static_cast<char>('a' + (index - 10)));
    }
    return name;
}

std::string CDecoreApi::LibraryFolder()
{
    std::lock_guard<std::mutex> guard(LoaderLock());
    return FolderLocked();
}

void CDecoreApi::SetLibraryFolderForTests(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(LoaderLock());
    FolderForTests() = folder;
}

bool CDecoreApi::Load()
{
    // Release comes first, so a second Load frees whatever was held before, and the object is
    // empty if the search finds nothing.
    Release();
    try {
        std::lock_guard<std::mutex> guard(LoaderLock());
        // The folder is read under the same lock as the loads, so a test that changes it cannot
        // split one search across two folders.
        const std::string folder = FolderLocked();
        // Only a full path keeps the platform's library search (and the current folder) out.
        if (folder.empty() || folder.front() != '/') {
            return false;
        }
        for (int i = 0; i < kLibraryNameCount; ++i) {
            // No extension is added; folder /p and index 0 give /p/MpegDec_0.
            const std::string path = folder + "/" + LibraryName(i);
            // A name that is already loaded is skipped rather than loaded again, because a second
            // LoadLibraryA of the same path only raises its reference count and would share that
            // copy's decoder state.
            if (GetModuleHandleA(path.c_str()) != nullptr) {
                continue; // another user holds this copy
            }
            HMODULE module = LoadLibraryA(path.c_str());
            // A name missing from the folder, or one that fails to load, simply moves the search
            // to the next index.
            if (module == nullptr) {
                continue;
            }
            DecoreFunctionTable table;
            // A library that lacks any entry is unloaded again before the next name is tried, so
            // it does not stay mapped.
            if (!ResolveTable(module, table)) {
                FreeLibrary(module);
                continue;
            }
            // The module and its table are stored only once every entry has resolved, and still
            // under the lock.
            m_table = table;
            m_module = module;
            return true;
        }
    } catch (const std::bad_alloc&) {
        // A name or path that cannot be formed ends the search.
    }
    // This is reached when the folder is empty or not absolute, when all sixteen names are taken
    // or unusable, or when building a path ran out of memory; Release has already left the object
    // empty.
    return false;
}

void CDecoreApi::LoadBuiltIn()
{
    Release();
    m_builtin = std::make_unique<CBuiltinDecore>();
}

// Each entry goes to the library when one is bound, else to the object's built-in decoder.
int CDecoreApi::GetPictureWidth()
{
    // m_module is tested before m_builtin, but Load and LoadBuiltIn each release first, so at most
    // one is set and the order matters only for an object holding nothing.
    return m_module ? m_table.GetPictureWidth() : m_builtin ? m_builtin->GetPictureWidth() : 0;
}

int CDecoreApi::GetPictureHeight()
{
    return m_module ? m_table.GetPictureHeight() : m_builtin ? m_builtin->GetPictureHeight() : 0;
}

int CDecoreApi::GetFrameType()
{
    return m_module ? m_table.GetFrameType() : m_builtin ? m_builtin->GetFrameType() : 0;
}

int CDecoreApi::GetUsedChannel()
{
    return m_module ? m_table.GetUsedChannel() : m_builtin ? m_builtin->GetUsedChannel() : 0;
}

unsigned char* CDecoreApi::GetYUVBuffer()
{
    return m_module ? m_table.GetYUVBuffer() : m_builtin ? m_builtin->GetYUVBuffer() : nullptr;
}

void CDecoreApi::SetUseChannelCount(int count)
{
    if (m_module) {
        m_table.SetUseChannelCount(count);
    } else if (m_builtin) {
        m_builtin->SetUseChannelCount(count);
    }
}

void CDecoreApi::MemAlloc()
{
    if (m_module) {
        m_table.MemAlloc();
    } else if (m_builtin) {
        m_builtin->MemAlloc();
    }
}

void CDecoreApi::MemFree()
{
    if (m_module) {
        m_table.MemFree();
    } else if (m_builtin) {
        m_builtin->MemFree();
    }
}

int CDecoreApi::Initialize(int planar)
{
    return m_module ? m_table.Initialize(planar) : m_builtin ? m_builtin->Initialize(planar) : 0;
}

void CDecoreApi::Deinitialize()
{
    if (m_module) {
        m_table.Deinitialize();
    } else if (m_builtin) {
        m_builtin->Deinitialize();
    }
}

int CDecoreApi::StartStream(const char* path, int channel)
{
    // With nothing bound, this returns -1, the same value StartStream reports for a file that does
    // not open.
    return m_module    ? m_table.StartStream(path, channel)
           : m_builtin ? m_builtin->StartStream(path, channel)
                       : -1;
}

int CDecoreApi::StartMemoryStream(unsigned char* buffer, int length, int channel)
{
    // With nothing bound, this returns 0, the same value StartMemoryStream gives when it refuses
    // its arguments.
    return m_module    ? m_table.StartMemoryStream(buffer, length, channel)
           : m_builtin ? m_builtin->StartMemoryStream(buffer, length, channel)
                       : 0;
}

int CDecoreApi::EndStream()
{
    return m_module ? m_table.EndStream() : m_builtin ? m_builtin->EndStream() : 0;
}

void CDecoreApi::SetRandomAccess(int numerator, int denominator)
{
    if (m_module) {
        m_table.SetRandomAccess(numerator, denominator);
    } else if (m_builtin) {
        m_builtin->SetRandomAccess(numerator, denominator);
    }
}

void CDecoreApi::SetRandomAccessbyOffset(uint32_t low, int32_t high)
{
    if (m_module) {
        m_table.SetRandomAccessbyOffset(low, high);
    } else if (m_builtin) {
        m_builtin->SetRandomAccessbyOffset(low, high);
    }
}

int CDecoreApi::PreDecoding1(int restart, int back)
{
    return m_module    ? m_table.PreDecoding1(restart, back)
           : m_builtin ? m_builtin->PreDecoding1(restart, back)
                       : 0;
}

int CDecoreApi::PreDecoding2()
{
    return m_module ? m_table.PreDecoding2() : m_builtin ? m_builtin->PreDecoding2() : 0;
}

int CDecoreApi::GetHeader()
{
    return m_module ? m_table.GetHeader() : m_builtin ? m_builtin->GetHeader() : 0;
}

int CDecoreApi::DecodePicture()
{
    return m_module ? m_table.DecodePicture() : m_builtin ? m_builtin->DecodePicture() : 0;
}

int64_t CDecoreApi::GetStartLoc()
{
    return m_module ? m_table.GetStartLoc() : m_builtin ? m_builtin->GetStartLoc() : 0;
}

int64_t CDecoreApi::GetEndLoc()
{
    return m_module ? m_table.GetEndLoc() : m_builtin ? m_builtin->GetEndLoc() : 0;
}

void CDecoreApi::AddRef()
{
    if (m_module) {
        m_table.AddRef();
    } else if (m_builtin) {
        m_builtin->AddRef();
    }
}

void CDecoreApi::RemoveRef()
{
    if (m_module) {
        m_table.RemoveRef();
    } else if (m_builtin) {
        m_builtin->RemoveRef();
    }
}

namespace codecs {

void ResetDecoreApiForTests()
{
    // With an empty folder, FolderLocked falls back to ProgramFolder for later loads; objects that
    // are already bound keep their library.
    CDecoreApi::SetLibraryFolderForTests(std::string());
}

} // namespace codecs
