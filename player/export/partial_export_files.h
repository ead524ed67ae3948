// The files of a cancelled export: what was written before the cancel is kept, but never under
// the name of a complete export.
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

// "<name> (partial)<extension>" on the first attempt, "<name> (partial <attempt>)<extension>" from
// the second on.
CString PartialExportFileName(const CString& path, int attempt);

// Moves each closed file of a cancelled export to a name that says it is partial, never replacing
// a file of that name; paths that do not exist (an output that failed and was removed) are passed
// over. A file that cannot be renamed, or every file when the export wrote nothing, is deleted
// instead. kept receives the partial names; returns the number of files deleted.
int SetAsidePartialExportFiles(const CStringArray& paths, bool wroteAnything, CStringArray& kept);

// The lines added to "Export Cancelled": the partial files kept, or that the partly exported file
// was deleted; empty when there was nothing either way.
CString DescribePartialExportFiles(const CStringArray& kept, int deleted);
