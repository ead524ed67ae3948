// Test access to the stand-in decoder libraries (tests/decode/decore_libs): the folders they are
// built in, pointing the loader at one, and the fake's own calls on a library an object bound.
#pragma once

#include "codecs/decore/decore_api.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelo::test {

// The folder of one set of stand-in libraries: "pair" (MpegDec_0 and MpegDec_1), "partial"
// (MpegDec_0 without DECORE_DecodePicture, MpegDec_1 whole), "on_search_path" (MpegDec_0, in a
// folder on the test program's library run path).
inline std::string DecoreLibraryFolder(const char* set)
{
    return std::string(REELO_TEST_DECORE_LIBS) + "/" + set;
}

// Points the loader at a folder for its lifetime.
class ScopedDecoreLibraryFolder {
public:
    explicit ScopedDecoreLibraryFolder(const std::string& folder)
    {
        CDecoreApi::SetLibraryFolderForTests(folder);
    }
    ~ScopedDecoreLibraryFolder() { CDecoreApi::SetLibraryFolderForTests(std::string()); }
    ScopedDecoreLibraryFolder(const ScopedDecoreLibraryFolder&) = delete;
    ScopedDecoreLibraryFolder& operator=(const ScopedDecoreLibraryFolder&) = delete;
};

// What an object is bound to: the fake's name ("pair0", ...), "built-in", or "nothing".
inline std::string DecoreBinding(const CDecoreApi& api)
{
    if (api.GetModule() != nullptr) {
        using NameFunction = const char* (*)();
        auto name = reinterpret_cast<NameFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(api.GetModule(), "DecoreFake_Name")));
        return name != nullptr ? std::string(name()) : std::string("unknown library");
    }
    return api.GetBuiltIn() != nullptr ? "built-in" : "nothing";
}

// Whether the copy of MpegDec_<index> in a set's folder is loaded in the process.
inline bool IsDecoreLibraryLoaded(const char* set, int index)
{
    const std::string path = DecoreLibraryFolder(set) + "/" + CDecoreApi::LibraryName(index);
    return GetModuleHandleA(path.c_str()) != nullptr;
}

// The calls a fake library receives, in order. Attach to the library an object bound; the
// recorder must outlive the object (the fake records the calls of the object's destructor too).
class DecoreCallRecorder {
public:
    std::vector<std::string> calls;

    // Attaches to the bound fake and sets its results; false (with a test failure) when the
    // object holds no fake.
    bool Attach(const CDecoreApi& api, int startResult = 1, int preDecoding1Result = 1, int decodeResult = 1)
    {
        HMODULE module = api.GetModule();
        if (module == nullptr) {
            ADD_FAILURE() << "no library bound";
            return false;
        }
        using Sink = void (*)(void*, const char*);
        using AttachFunction = void (*)(Sink, void*);
        using ResultsFunction = void (*)(int, int, int);
        auto attach = Resolve<AttachFunction>(module, "DecoreFake_Attach");
        auto results = Resolve<ResultsFunction>(module, "DecoreFake_SetResults");
        m_setPicture = Resolve<PictureFunction>(module, "DecoreFake_SetPicture");
        if (attach == nullptr || results == nullptr || m_setPicture == nullptr) {
            ADD_FAILURE() << "the bound library is no fake";
            return false;
        }
        attach(&DecoreCallRecorder::Record, this);
        results(startResult, preDecoding1Result, decodeResult);
        m_setPicture(32, 16);
        return true;
    }

    // The size the fake's picture entries report (after Attach).
    void SetPicture(int width, int height)
    {
        if (m_setPicture != nullptr) {
            m_setPicture(width, height);
        }
    }

    // The calls recorded since the last Take, which empties the list.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

private:
    using PictureFunction = void (*)(int, int);

    template <class Function> static Function Resolve(HMODULE module, const char* name)
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }

    static void Record(void* context, const char* call)
    {
        static_cast<DecoreCallRecorder*>(context)->calls.emplace_back(call);
    }

    PictureFunction m_setPicture = nullptr;
};

} // namespace reelo::test
