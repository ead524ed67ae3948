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

// A new folder of its own in the scratch folder, named prefix and six unique characters.
std::string UniqueScratchSubfolder(const std::string& prefix);

// Puts every subsystem's process-wide settings (hooks, responders, overrides) back as a fresh
// process has them. The test program does it after every test.
void ResetProcessStateForTests();

} // namespace reelo::test
