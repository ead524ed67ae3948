// CDecoreApi: binds one user of the external MPEG-2 decoder interface to an implementation of it.
//
// An external decoder library is looked for under the sixteen names MpegDec_0 .. MpegDec_9 and
// MpegDec_a .. MpegDec_f, in that order, and the first one that no one in the process has loaded
// yet is taken, so that every object holds a library copy (and with it a decoder state) of its
// own. Libraries are loaded only by their full path in the program's own folder, never by bare
// name through the library search path or from the current folder: a library planted there is
// never run. A library that does not export all 23 entries is freed again and the next name is
// tried. When no library can be bound the object makes a built-in decoder (CBuiltinDecore) of its
// own; two objects never share one.
//
// Looking for a free name and loading it are one step under a process-wide lock, and so is
// freeing a library, so objects made and destroyed on different threads never bind the same copy.
//
// The owner calls the 23 entries through the member functions below, which go to the bound
// library or to the object's own built-in decoder. An object that holds neither (after a failed
// Load) answers every entry with 0, null or nothing.
#pragma once

#include "codecs/decore/builtin_decore.h"
#include "codecs/decore/decore_interface.h"
#include "platform/win32/module.h"

#include <cstdint>
#include <memory>
#include <string>

class CDecoreApi {
public:
    // Load(), and LoadBuiltIn() when that binds no library.
    CDecoreApi();
    // Frees the library held (or the built-in decoder) and clears the entries.
    virtual ~CDecoreApi();
    CDecoreApi(const CDecoreApi&) = delete;
    CDecoreApi& operator=(const CDecoreApi&) = delete;

    // Drops what the object holds, then binds the first free library of the program folder that
    // exports every entry. False when none does; the object then holds nothing.
    bool Load();
    // Binds a built-in decoder of the object's own (freeing a library it holds).
    void LoadBuiltIn();

    // The library bound (null when none is, also when the built-in decoder is).
    HMODULE GetModule() const noexcept { return m_module; }
    // The object's own built-in decoder (null while a library is bound).
    CBuiltinDecore* GetBuiltIn() const noexcept { return m_builtin.get(); }

    // The library name of search position index 0 .. 15 ("MpegDec_0" .. "MpegDec_f"), without
    // folder or extension; empty outside that range.
    static std::string LibraryName(int index);
    static constexpr int kLibraryNameCount = 16;

    // The folder libraries are loaded from: the program's folder, or the one set for tests.
    // Empty when it is unknown (then no library is loaded).
    static std::string LibraryFolder();
    // Test seam: load libraries from folder instead (an absolute path); empty restores the
    // program's folder.
    static void SetLibraryFolderForTests(const std::string& folder);

    // The 23 entries of the interface.
    int GetPictureWidth();
    int GetPictureHeight();
    int GetFrameType();
    int GetUsedChannel();
    unsigned char* GetYUVBuffer();
    void SetUseChannelCount(int count);
    void MemAlloc();
    void MemFree();
    int Initialize(int planar);
    void Deinitialize();
    int StartStream(const char* path, int channel);
    int StartMemoryStream(unsigned char* buffer, int length, int channel);
    int EndStream();
    void SetRandomAccess(int numerator, int denominator);
    void SetRandomAccessbyOffset(uint32_t low, int32_t high);
    int PreDecoding1(int restart, int back);
    int PreDecoding2();
    int GetHeader();
    int DecodePicture();
    int64_t GetStartLoc();
    int64_t GetEndLoc();
    void AddRef();
    void RemoveRef();

private:
    // Frees the library or the built-in decoder held and clears the entries.
    void Release() noexcept;

    DecoreFunctionTable m_table;
    HMODULE m_module = nullptr;
    std::unique_ptr<CBuiltinDecore> m_builtin;
};

namespace codecs {
// Restores the library folder of CDecoreApi to the program's folder.
void ResetDecoreApiForTests();
} // namespace codecs
