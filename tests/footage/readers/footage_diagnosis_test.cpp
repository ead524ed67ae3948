// Why a file does not open as footage: detection's last error, and the diagnosis of files that
// are missing, not files at all, empty, of no known type, cut short or damaged in their header or
// first frame, with the reader's own open failing on the same files.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"

#include "footage/readers/footage_records.h"
#include "footage/source/video_source.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/last_error.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/qt_app.h"
#include "tests/support/special_files.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using reelo::test::Bytes;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// Each call returns the path of a fresh scratch subfolder under "diagnosis/" with the given name.
std::string CaseFolder(const std::string& name)
{
    return reelo::test::FreshScratchSubfolder("diagnosis/" + name);
}

// Options shared by every fixture here: four frames, a 64-byte opaque payload and no audio
// section.
FootageFixtureOptions SmallFootage()
{
    FootageFixtureOptions options;
    options.frameCount = 4;
    options.opaquePayloadSize = 64;
    options.withAudioSection = false;
    return options;
}

// The whole bytes of a fixture of a type, made once per type.
Bytes FixtureBytes(int fileType)
{
    // Each file type gets its own "source_" folder, so fixtures of different types do not
    // overwrite one another. The check is EXPECT, so a failed fixture still returns whatever bytes
    // the file holds.
    const std::string path = CaseFolder("source_" + std::to_string(fileType)) + "/clip.mjp";
    const FootageFixture fixture = reelo::test::MakeFootageOfType(fileType, path, SmallFootage());
    EXPECT_TRUE(fixture.ok) << fileType;
    return reelo::test::ReadFileBytes(path);
}

Bytes Cut(Bytes bytes, size_t length)
{
    // A length past the end leaves the bytes whole; Cut(mlhf, 50) keeps the first 50.
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

Bytes Patched(Bytes bytes, size_t offset, std::initializer_list<BYTE> patch)
{
    for (BYTE b : patch) {
        // at() throws std::out_of_range if the patch runs past the end; the bytes never grow.
        bytes.at(offset++) = b;
    }
    return bytes;
}

Bytes WithInt32(Bytes bytes, size_t offset, LONG value)
{
    // Writes a little-endian 32-bit value at offset. at() bounds-checks only that first byte's
    // position.
    StoreInt32LE(&bytes.at(offset), value);
    return bytes;
}

struct DiagnosisCase {
    const char* name;
    // The bytes are built by a function, so each case makes its file only when the loop reaches
    // it.
    std::function<Bytes()> file;
    int fileType;
    FootageProblem problem;
    DWORD error;
};

TEST(FootageDiagnosisTest, FilesOfKnownTypesThatCannotPlay)
{
    // Built once and captured by reference in the type 7 cases' lambdas.
    const Bytes mlhf = FixtureBytes(kFootageTypeMlhf);
    const size_t firstRecord = kQuadHeaderSize;
    // The first record follows the quad header, and its frame data follows the record. The
    // negative-length case writes into the record's last four bytes at firstData - 4.
    const size_t firstData = firstRecord + kMlhfFrameRecordSize;
    const DiagnosisCase cases[] = {
        {"whole type 7", [&] { return mlhf; }, 7, FootageProblem::None, ERROR_SUCCESS},
        {"whole type 8", [] { return FixtureBytes(kFootageTypeMph2); }, 8, FootageProblem::None,
         ERROR_SUCCESS},
        {"type 7 cut in the site name", [&] { return Cut(mlhf, 50); }, 7, FootageProblem::HeaderCut,
         ERROR_HANDLE_EOF},
        {"type 7 cut in the quad camera word", [&] { return Cut(mlhf, 102); }, 7, FootageProblem::HeaderCut,
         ERROR_HANDLE_EOF},
        {"type 7 header only", [&] { return Cut(mlhf, firstRecord); }, 7, FootageProblem::NoWholeFrame,
         ERROR_HANDLE_EOF},
        {"type 7 cut in the first record", [&] { return Cut(mlhf, firstRecord + 300); }, 7,
         FootageProblem::NoWholeFrame, ERROR_HANDLE_EOF},
        {"type 7 cut in the first frame's data", [&] { return Cut(mlhf, firstData + 10); }, 7,
         FootageProblem::NoWholeFrame, ERROR_HANDLE_EOF},
        {"type 7 first marker damaged", [&] { return Patched(mlhf, firstRecord + 2, {'X'}); }, 7,
         FootageProblem::FirstFrameDamaged, ERROR_INVALID_DATA},
        {"type 7 first frame length negative", [&] { return WithInt32(mlhf, firstData - 4, -5); }, 7,
         FootageProblem::FirstFrameDamaged, ERROR_INVALID_DATA},
        // Headers of the types whose readers are still to come are checked all the same.
        {"type 3 cut before [[IDX]]", [] { return Cut(FixtureBytes(kFootageTypeMjim), 104); }, 3,
         FootageProblem::HeaderCut, ERROR_HANDLE_EOF},
        {"type 3 without [[IDX]]", [] { return Patched(FixtureBytes(kFootageTypeMjim), 101, {'X'}); }, 3,
         FootageProblem::HeaderDamaged, ERROR_INVALID_DATA},
        {"type 12 without [[VIDEOINFO]]", [] { return Patched(FixtureBytes(kFootageTypeQjx1), 134, {'X'}); },
         12, FootageProblem::HeaderDamaged, ERROR_INVALID_DATA},
        {"type 11 cut in the section table", [] { return Cut(FixtureBytes(kFootageTypeM430), 50); }, 11,
         FootageProblem::HeaderCut, ERROR_HANDLE_EOF},
        {"type 11 with a negative section count",
         [] { return WithInt32(FixtureBytes(kFootageTypeM430), 40, -1); }, 11, FootageProblem::HeaderDamaged,
         ERROR_INVALID_DATA},
        {"type 2 with a damaged first frame header",
         [] { return WithInt32(FixtureBytes(kFootageTypeFrameInfo), kFrameInfoHeaderSize + 37 + 4, 0); }, 2,
         FootageProblem::FirstFrameDamaged, ERROR_INVALID_DATA},
        {"type 5 cut in the first frame",
         [] { return Cut(FixtureBytes(kFootageTypeMphf), kQuadHeaderSize + 50); }, 5,
         FootageProblem::NoWholeFrame, ERROR_HANDLE_EOF},
        {"whole type 11", [] { return FixtureBytes(kFootageTypeM430); }, 11, FootageProblem::None,
         ERROR_SUCCESS},
        {"whole type 3", [] { return FixtureBytes(kFootageTypeMjim); }, 3, FootageProblem::None,
         ERROR_SUCCESS},
    };
    for (const DiagnosisCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = CaseFolder("known") + "/clip.mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, c.file()));
        // Seeding the last error with 12345 means every expected code, ERROR_SUCCESS for whole
        // files included, must be set by the diagnosis itself.
        SetLastError(12345);
        // Starting at -1 shows the diagnosis writes the detected type even for files it finds a
        // problem in.
        int fileType = -1;
        EXPECT_EQ(DiagnoseFootageFile(path.c_str(), &fileType), c.problem);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(fileType, c.fileType);
        const std::string text = GetFootageProblemText(c.problem);
        // The text is empty exactly when there is no problem.
        EXPECT_EQ(text.empty(), c.problem == FootageProblem::None) << text;
    }
}

TEST(FootageDiagnosisTest, PathsThatAreNoFootageFile)
{
    const std::string folder = CaseFolder("paths");
    fs::create_directories(folder + "/folder.mjp");
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/empty.mjp", {}));
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/short.mjp", {'M', 'L', 'H'}));
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/text.mjp", Bytes(100, 'x')));
    // Opening a FIFO can block until a writer appears, which is why the checks below run through
    // ReturnsWithoutWaiting.
    ASSERT_TRUE(reelo::test::MakeFifo(folder + "/pipe.mjp"));
    struct PathCase {
        std::string path;
        FootageProblem problem;
        DWORD error;
    };
    // A missing file and a missing parent folder give different errors. A 3-byte file counts as of
    // unknown type rather than empty; only zero bytes give Empty.
    const PathCase cases[] = {
        {folder + "/missing.mjp", FootageProblem::NotFound, ERROR_FILE_NOT_FOUND},
        {folder + "/no/such/folder/clip.mjp", FootageProblem::NotFound, ERROR_PATH_NOT_FOUND},
        {folder + "/folder.mjp", FootageProblem::Folder, ERROR_ACCESS_DENIED},
        {folder + "/pipe.mjp", FootageProblem::NotAFile, ERROR_BAD_FILE_TYPE},
        {folder + "/empty.mjp", FootageProblem::Empty, ERROR_HANDLE_EOF},
        {folder + "/short.mjp", FootageProblem::UnknownType, ERROR_INVALID_DATA},
        {folder + "/text.mjp", FootageProblem::UnknownType, ERROR_INVALID_DATA},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Detection leaves the reason in the last error; the diagnosis names it. Both run on a
        // thread of their own, so that an open waiting on the FIFO fails the test instead of
        // hanging it.
        int detected = -1;
        DWORD detectionError = 0;
        FootageProblem problem = FootageProblem::None;
        DWORD diagnosisError = 0;
        EXPECT_TRUE(reelo::test::ReturnsWithoutWaiting(folder + "/pipe.mjp", [&] {
            SetLastError(12345);
            detected = DetectFootageFileType(c.path.c_str());
            detectionError = GetLastError();
            problem = DiagnoseFootageFile(c.path.c_str());
            diagnosisError = GetLastError();
        }));
        // Detection and diagnosis must leave the same last error for each path, and detection
        // reports kFootageTypeNone in every case.
        EXPECT_EQ(detected, kFootageTypeNone);
        EXPECT_EQ(detectionError, c.error);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(diagnosisError, c.error);
        EXPECT_STRNE(GetFootageProblemText(problem), "");
    }
    // Nothing was made on the way: no Index folder, no missing folder.
    EXPECT_FALSE(fs::exists(folder + "/no"));
    EXPECT_FALSE(fs::exists(folder + "/INDEX"));
    EXPECT_FALSE(fs::exists(folder + "/Index"));
    // A null path is diagnosed as not found.
    EXPECT_EQ(DiagnoseFootageFile(nullptr), FootageProblem::NotFound);
}

// Every problem has its own text, and the texts the factory already gives are kept.
TEST(FootageDiagnosisTest, ProblemTexts)
{
    const FootageProblem problems[] = {
        FootageProblem::NotFound,
        FootageProblem::Folder,
        FootageProblem::NotAFile,
        FootageProblem::AccessDenied,
        FootageProblem::InUse,
        FootageProblem::ReadError,
        FootageProblem::Empty,
        FootageProblem::UnknownType,
        FootageProblem::NoReader,
        FootageProblem::HeaderCut,
        FootageProblem::HeaderDamaged,
        FootageProblem::NoWholeFrame,
        FootageProblem::FirstFrameDamaged,
    };
    std::set<std::string> texts;
    for (FootageProblem problem : problems) {
        const std::string text = GetFootageProblemText(problem);
        EXPECT_FALSE(text.empty());
        // insert returns false in second for a text already in the set, so two problems sharing a
        // text fail here.
        EXPECT_TRUE(texts.insert(text).second) << text;
    }
    EXPECT_STREQ(GetFootageProblemText(FootageProblem::None), "");
    // The text for UnknownType matches the factory's reason for type 0.
    EXPECT_STREQ(GetFootageProblemText(FootageProblem::UnknownType), GetFootageReaderUnavailableReason(0));
    // A type without a reader says so as the diagnosis does; a type with one has nothing to say.
    for (int type = kFootageTypeRawFrames; type <= kFootageTypeLast; ++type) {
        SCOPED_TRACE(type);
        // Whether the factory makes a reader decides the expected reason: empty, or the NoReader
        // text.
        std::unique_ptr<CVideoSource> reader(CreateFootageReader(type));
        EXPECT_STREQ(GetFootageReaderUnavailableReason(type),
                     reader != nullptr ? "" : GetFootageProblemText(FootageProblem::NoReader));
    }
}

// The files whose open fails in the export file reader are the ones the diagnosis finds a problem
// in; a file the diagnosis passes opens.
TEST(FootageDiagnosisTest, AgreesWithTheReadersOpen)
{
    reelo::test::EnsureQtApp();
    // Answers IDOK to any modal request so Open never waits on a dialog; the previous responder is
    // put back at the end.
    platform::ui::ModalResponder previous =
        platform::ui::SetModalResponder([](const platform::ui::ModalRequest&) { return IDOK; });
    const Bytes mlhf = FixtureBytes(kFootageTypeMlhf);
    // A whole file, one cut in the header, the header alone, one cut 10 bytes into the first
    // frame's data, and one with its first marker damaged.
    const Bytes files[] = {mlhf, Cut(mlhf, 50), Cut(mlhf, kQuadHeaderSize),
                           Cut(mlhf, kQuadHeaderSize + kMlhfFrameRecordSize + 10),
                           Patched(mlhf, kQuadHeaderSize + 2, {'X'})};
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        const std::string path = CaseFolder("agree") + "/clip.mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, files[i]));
        int fileType = 0;
        const FootageProblem problem = DiagnoseFootageFile(path.c_str(), &fileType);
        const DWORD diagnosed = GetLastError();
        // The type the diagnosis found picks the reader; every file here is type 7, so a reader
        // exists.
        std::unique_ptr<CVideoSource> reader(CreateFootageReader(fileType));
        ASSERT_NE(reader, nullptr);
        reader->SetNoWindowMode(TRUE);
        // Seeding ERROR_FILE_NOT_FOUND catches a failed Open that leaves the last error untouched:
        // the check below would then see that code.
        SetLastError(ERROR_FILE_NOT_FOUND);
        const BOOL opened = reader->Open(path.c_str());
        // Open must succeed exactly when the diagnosis finds no problem.
        EXPECT_EQ(opened != FALSE, problem == FootageProblem::None) << GetFootageProblemText(problem);
        if (!opened) {
            // The failed open says why, as the diagnosis does: never "file not found" for a file
            // that is there.
            EXPECT_EQ(GetLastError(), diagnosed);
            EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
    }
    platform::ui::SetModalResponder(previous);
}

} // namespace
