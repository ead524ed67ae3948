// The folder every test process works in: the drive prefix, the registry hives and the temporary
// folder all point below it, so that no test touches the user's own settings or files.
#pragma once

#include <string>

namespace reelo::test {

// The process's scratch folder (created before any test runs, removed after the last one).
const std::string& ScratchFolder();

} // namespace reelo::test
