// The folder every test process works in: the drive prefix, the registry hives and the temporary
// folder all point below it, so that no test touches the user's own settings or files.
#pragma once

#include <string>

namespace reelo::test {

// The process's scratch folder (created before any test runs, removed after the last one).
const std::string& ScratchFolder();

// The path of name (a file or folder name, or a relative path) in the scratch folder; nothing is
// made.
std::string ScratchPath(const std::string& name);

// The folder name (a relative path) in the scratch folder, made with its parents when missing;
// what it already holds stays.
std::string ScratchSubfolder(const std::string& name);

// The same folder, emptied first: it holds nothing a test before put there.
std::string FreshScratchSubfolder(const std::string& name);

// A new folder of its own in the scratch folder, named prefix and six unique characters (empty,
// with a test failure, when it cannot be made).
std::string UniqueScratchSubfolder(const std::string& prefix);

// Where a test saves a picture it takes of a window: in the folder that REELO_TEST_PICTURES names
// (made when missing), for pictures to be kept and looked at, else in the scratch folder.
std::string TestPicturePath(const std::string& name);

// A folder on drive C: of the scratch prefix, by both of its names.
struct DriveFolder {
    std::string windows; // C:\<area>\<test name>
    std::string native;  // the same folder on this system
};

// The running test's own folder C:\<area>\<test name>, made empty.
DriveFolder FreshDriveFolderForTest(const std::string& area);

// Puts every subsystem's process-wide settings (hooks, responders, overrides) back as a fresh
// process has them. The test program does it after every test.
void ResetProcessStateForTests();

} // namespace reelo::test
