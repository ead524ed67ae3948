// The files of a cancelled export: what was written before the cancel is kept, but never under
// the name of a complete export (see CPendingExportFile::KeepAsPartial).
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "player/export/pending_export_file.h"

// "<name> (partial)<extension>" on the first attempt, "<name> (partial <attempt>)<extension>" from
// the second on.
CString PartialExportFileName(const CString& path, int attempt);

// Moves the closed file to the first partial name of namedAfter that no file has, replacing
// nothing. False when no such name could be had or the move failed (the last error says why).
bool MoveToPartialExportFileName(const CString& file, const CString& namedAfter, CString& partial);

// The lines added to "Export Cancelled": the partial files kept, or that the partly exported file
// was deleted; empty when there was nothing either way.
CString DescribePartialExportFiles(const CStringArray& kept, int deleted);

// The paragraphs that tell the operator what else the export's files came to (each begins with a
// blank line; empty when there is nothing): the chosen names that were not replaced because they
// are not regular files (a link named with the file it points to), and the files that took their
// names, replacing any earlier file, although the system could not confirm they are on the disk.
CString DescribeExportFileNotes(const CExportFileNotes& notes);
