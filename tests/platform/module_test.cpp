#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/system_paths.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using CosFunction = double (*)(double);

CosFunction AsCos(FARPROC proc)
{
    return reinterpret_cast<CosFunction>(reinterpret_cast<void*>(proc));
}

TEST(ModuleTest, LoadsASystemLibraryAndResolvesItsFunctions)
{
    HMODULE math = LoadLibraryA("libm.so.6");
    ASSERT_NE(math, nullptr);
    FARPROC cosine = GetProcAddress(math, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(AsCos(cosine)(0.0), 1.0);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(math, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(math, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(7))), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    EXPECT_EQ(GetModuleHandleA("libm.so.6"), math); // loaded, so found without loading again
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(math, path, sizeof(path)), 0u);
    EXPECT_NE(std::string(path).find("libm"), std::string::npos);
    EXPECT_TRUE(FreeLibrary(math));
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234))));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ModuleTest, MissingLibrariesFail)
{
    for (const char* name : {"udt.dll", "H264Decoder.dll", "MpegDec_0", "C:\\Vendor\\RADERUZO.dll"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
        EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;
    }
    EXPECT_EQ(LoadLibraryExA("Language.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(ModuleTest, WindowsNamesMapToSharedObjectsInTheGivenFolder)
{
    // A copy of the maths library stands in for a vendor library "VendorMath.dll".
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info), 0);
    std::string folder = reelo::test::ScratchPath("prefix/drive_c/Vendor");
    fs::create_directories(folder);
    fs::copy_file(info.dli_fname, folder + "/libVendorMath.so", fs::copy_options::overwrite_existing);

    HMODULE vendor = LoadLibraryA("C:\\VENDOR\\vendormath.dll");
    ASSERT_NE(vendor, nullptr);
    FARPROC cosine = GetProcAddress(vendor, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(AsCos(cosine)(0.0), 1.0);
    EXPECT_TRUE(FreeLibrary(vendor));
}

// The path of the maths library this process runs with, copied below to stand for vendor libraries.
std::string MathsLibraryPath()
{
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info), 0);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

// A library folder is looked at again on every load: libraries put there or taken away while the
// process runs are seen by the next call, and names are matched as paths are (exactly first, then
// the one entry equal ignoring case; none when two are).
TEST(ModuleTest, LibrariesComingAndGoingInAFolderAreSeenByTheNextLoad)
{
    const std::string maths = MathsLibraryPath();
    ASSERT_FALSE(maths.empty());
    const std::string folder = reelo::test::FreshScratchSubfolder("module_listing");
    const std::string name = folder + "/ListedMath.dll";
    const auto put = [&](const char* fileName) {
        fs::copy_file(maths, folder + "/" + fileName, fs::copy_options::overwrite_existing);
    };
    const auto loads = [&] {
        SetLastError(0);
        HMODULE module = LoadLibraryA(name.c_str());
        if (module == nullptr) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
            EXPECT_EQ(GetModuleHandleA(name.c_str()), nullptr);
            return false;
        }
        EXPECT_EQ(GetModuleHandleA(name.c_str()), module); // loaded, so found in place
        EXPECT_NE(GetProcAddress(module, "cos"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
        return true;
    };

    EXPECT_FALSE(loads()); // the folder is empty (and its listing now known)
    put("LIBLISTEDMATH.SO");
    EXPECT_TRUE(loads()) << "a library put in the folder after a look";
    fs::remove(folder + "/LIBLISTEDMATH.SO");
    EXPECT_FALSE(loads()) << "a library taken away";

    put("liblistedmath.so");
    put("libLISTEDmath.so");
    EXPECT_FALSE(loads()) << "two names equal ignoring case, neither exact";
    put("libListedMath.so");
    EXPECT_TRUE(loads()) << "the exact name";
    fs::remove(folder + "/libListedMath.so");
    fs::remove(folder + "/libLISTEDmath.so");
    EXPECT_TRUE(loads()) << "one name equal ignoring case left";

    // A name Windows forbids is not looked for, even where a file of that name exists.
    put("libOdd?Name.so");
    EXPECT_EQ(LoadLibraryA((folder + "/Odd?Name.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleA((folder + "/Odd?Name.dll").c_str()), nullptr);
    // A folder that does not exist holds nothing; a file is no folder.
    EXPECT_EQ(LoadLibraryA((folder + "/missing/ListedMath.dll").c_str()), nullptr);
    EXPECT_EQ(LoadLibraryA((folder + "/liblistedmath.so/ListedMath.dll").c_str()), nullptr);
}

TEST(ModuleTest, BuiltinKernel32AndTheProgram)
{
    HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(LoadLibraryA("kernel32.dll"), kernel32);
    EXPECT_EQ(GetProcAddress(kernel32, "SetFilePointerEx"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SetFilePointerEx)));
    EXPECT_EQ(GetProcAddress(kernel32, "GetVersionExA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(kernel32));

    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    char fromHandle[4096];
    char fromNull[4096];
    ASSERT_GT(GetModuleFileNameA(program, fromHandle, sizeof(fromHandle)), 0u);
    ASSERT_GT(GetModuleFileNameA(nullptr, fromNull, sizeof(fromNull)), 0u);
    EXPECT_STREQ(fromHandle, fromNull);
}

} // namespace
