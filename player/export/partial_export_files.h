// The files of a cancelled or failed export: what was written before the end is kept, but never
// under the name of a complete export (see CPendingExportFile::KeepAsPartial); and what else the
// operator is told of an export's files.
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

// What the end of an export left that the operator is told besides whole files under their names
// and partial files.
struct CExportFileNotes {
    // Chosen names that were not replaced because they are not regular files (a folder, a device,
    // a pipe or a socket, or a link to one), as chosen.
    CStringArray refused;
    // Files that took their names, replacing any earlier file, whose folder could not be flushed:
    // the system could not confirm that the rename is on the disk.
    CStringArray unconfirmed;

    bool IsEmpty() const { return refused.GetSize() == 0 && unconfirmed.GetSize() == 0; }
    void Append(const CExportFileNotes& other);
    void Clear();
};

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
