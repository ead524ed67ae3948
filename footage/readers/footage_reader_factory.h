// The reader factory: one reader class for each footage type. It sits above the readers, which
// know nothing of it; detection and the file helpers they use live below them (footage_file_type.h).
#pragma once

#include "footage/readers/footage_file_type.h"

class CVideoSource;

// A new reader for types 1 to 13, constructed and not yet opened, owned by the caller; null for 0
// and any number above 13. Types 7 and 8 get a CMlhfFileReader, 2 a CFrameInfoFileReader, 5 a
// CMphfFileReader, 3 a CMjimFileReader, 6 a CMpimFileReader and 11 a CM430FileReader; a type whose reader
// class is not part of this build answers null with the last error ERROR_NOT_SUPPORTED
// (GetFootageReaderUnavailableReason says why).
CVideoSource* CreateFootageReader(int fileType);
