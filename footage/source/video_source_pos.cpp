// CVideoSource: the point-of-sale text. The rows whose time matches the shown frame go to the text
// overlay, the heading is rebuilt from the visible columns, and the rows are written as a text
// file, plain or as the ".pos" text beside an exported copy, with the exported frame each row
// belongs to.
//
// Times are compared to the second, as the overlay shows them: two times match when they fall in
// the same second (which is when their date-and-time texts read the same).
#include "footage/source/video_source.h"

#include "core/language_module.h"
#include "core/scoped_lock.h"
#include "link/vfs.h"
#include "link/vfs_file.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Frame entry of a row no exported frame was found for: "-1" padded to 10 characters, so that a
// frame number of up to 10 digits replaces it in place.
constexpr char kUnmarkedFrame[] = "-1        ";
constexpr char kFrameTableTimeColumn[] = "TimeStamp";
constexpr char kFrameTableFrameColumn[] = "Frame";

// The whole second a date falls in, counted on the continuous time line.
LONGLONG SecondOf(DATE date)
{
    return static_cast<LONGLONG>(std::llround(COleDateTime::LinearFromDate(date) * 86400.0));
}

// A time cell read as a date and time (the user's default form or the usual numeric ones).
std::optional<COleDateTime> ReadPosTime(const CString& text)
{
    CString trimmed = text;
    trimmed.Trim();
    if (trimmed.IsEmpty()) {
        return std::nullopt;
    }
    COleDateTime time;
    if (!time.ParseDateTime(trimmed.GetString(), 0, LANG_USER_DEFAULT) ||
        time.GetStatus() != COleDateTime::valid) {
        return std::nullopt;
    }
    return time;
}

// What a time cell holds for the search: empty, a second, or no date at all.
struct PosTimeCell {
    bool empty = false;
    bool valid = false;
    LONGLONG second = 0;
};

// The time cells of one column read as seconds. Reading a date is the costly step, and the rows of
// a second (any number of them) mostly repeat one text: each distinct text is read once and
// remembered, up to a bound, so that walking the rows of a second costs a comparison per row. Moves
// the record set's cursor.
class PosTimeCells {
public:
    PosTimeCells(CTextRecordSet& text, int column) : m_text(text), m_column(column) {}

    PosTimeCell Read(int row)
    {
        m_text.SetPosition(row);
        std::string_view value = Trimmed(m_text.GetValuePointerByIndex(m_column));
        if (value.empty()) {
            PosTimeCell cell;
            cell.empty = true;
            return cell;
        }
        if (value == m_lastText) {
            return m_lastCell;
        }
        PosTimeCell cell;
        if (const auto found = m_read.find(value); found != m_read.end()) {
            cell = found->second;
        } else {
            if (const auto time = ReadPosTime(CString(value.data(), static_cast<int>(value.size())))) {
                cell.valid = true;
                cell.second = SecondOf(time->m_dt);
            }
            if (m_read.size() >= kRemembered) {
                m_read.clear();
            }
            m_read.emplace(std::string(value), cell);
        }
        m_lastText.assign(value);
        m_lastCell = cell;
        return cell;
    }

private:
    static constexpr size_t kRemembered = 4096;

    static std::string_view Trimmed(const char* value)
    {
        std::string_view view = value != nullptr ? value : "";
        const char* const kSpaces = " \t\r\n\v\f";
        const size_t first = view.find_first_not_of(kSpaces);
        if (first == std::string_view::npos) {
            return std::string_view();
        }
        return view.substr(first, view.find_last_not_of(kSpaces) - first + 1);
    }

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    CTextRecordSet& m_text;
    int m_column;
    std::string m_lastText;
    PosTimeCell m_lastCell;
    std::unordered_map<std::string, PosTimeCell, TextHash, std::equal_to<>> m_read;
};

CString PaddedTo(const CString& text, LONG width)
{
    if (width <= 0) {
        return CString();
    }
    if (text.GetLength() >= width) {
        return text.Left(width);
    }
    CString padded = text;
    while (padded.GetLength() < width) {
        padded += ' ';
    }
    return padded;
}

// Whether the rows run from earlier to later times: the first row with a time is earlier than the
// last row (compared as seconds; a last row without a readable time: no). Moves the cursor.
bool PosRowsAscending(PosTimeCells& cells, int rows)
{
    PosTimeCell first;
    for (int row = 0; row < rows; ++row) {
        first = cells.Read(row);
        if (!first.empty) {
            break;
        }
    }
    const PosTimeCell last = cells.Read(rows - 1);
    return first.valid && last.valid && first.second < last.second;
}

} // namespace

// ---- Building lines ----

CString CVideoSource::BuildPosLine(BOOL heading, BOOL exportForm)
{
    CString line;
    if (m_pPosText == nullptr) {
        return line;
    }
    const int columns = m_pPosText->GetColumnCount();
    int lastShown = -1;
    for (int c = 0; c < columns; ++c) {
        if (exportForm || (c < static_cast<int>(m_posColumnWidths.size()) && m_posColumnWidths[c] > 0)) {
            lastShown = c;
        }
    }
    for (int c = 0; c <= lastShown; ++c) {
        const LONG width = c < static_cast<int>(m_posColumnWidths.size()) ? m_posColumnWidths[c] : 0;
        if (!exportForm && width <= 0) {
            continue;
        }
        CString value;
        if (heading) {
            m_pPosText->GetColumnName(c, value);
        } else {
            m_pPosText->GetValueByIndex(c, value);
        }
        value.Trim();
        if (c == m_nPosTimeColumn && m_bPosTimeRaw != 1) {
            if (const auto time = ReadPosTime(value)) {
                value = time->Format(0, LANG_USER_DEFAULT);
            }
        }
        if (exportForm) {
            WrapRightToLeftMarks(value);
            line += value;
            line += CTextRecordSet::kFieldSeparator;
        } else {
            value = c == lastShown ? value : PaddedTo(value, width);
            WrapRightToLeftMarks(value);
            line += value;
        }
    }
    if (exportForm) {
        CString frame;
        if (m_pPosFrameTable != nullptr) {
            if (heading) {
                m_pPosFrameTable->GetColumnName(m_pPosFrameTable->GetColumnCount() - 1, frame);
            } else {
                m_pPosFrameTable->GetValueByName(kFrameTableFrameColumn, frame);
            }
        }
        frame.Trim();
        if (frame == "-1") {
            return CString();
        }
        WrapRightToLeftMarks(frame);
        line += frame;
        line += CTextRecordSet::kRowSeparator;
    }
    return line;
}

// ---- Finding the row of a time ----

int CVideoSource::FindPosRow(LONGLONG second)
{
    CTextRecordSet& text = *m_pPosText;
    const int rows = text.GetRowCount();
    const int column = m_nPosTimeColumn;
    if (rows <= 0 || column < 0) {
        return -1;
    }
    const int saved = text.GetPosition();
    PosTimeCells cells(text, column);
    // A row whose time cell is empty stands for the next row with a time (up to limit).
    auto timedRow = [&](int row, int limit, PosTimeCell* cell) {
        while (row <= limit) {
            *cell = cells.Read(row);
            if (!cell->empty) {
                return row;
            }
            ++row;
        }
        return -1;
    };

    const bool ascending = PosRowsAscending(cells, rows);

    int match = -1;
    int low = 0;
    int high = rows - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        PosTimeCell cell;
        const int row = timedRow(middle, high, &cell);
        if (row < 0) {
            high = middle - 1;
            continue;
        }
        if (!cell.valid) {
            break;
        }
        if (cell.second == second) {
            match = row;
            break;
        }
        if (ascending ? cell.second < second : cell.second > second) {
            low = row + 1;
        } else {
            high = middle - 1;
        }
    }

    if (match >= 0) {
        // Rows of one second lie together; the first of them leads, so that every row of the
        // second is shown whichever of them the search met.
        for (int row = match - 1; row >= 0; --row) {
            const PosTimeCell cell = cells.Read(row);
            if (cell.empty) {
                continue;
            }
            if (!cell.valid || cell.second != second) {
                break;
            }
            match = row;
        }
    }

    // The cursor ends on the match, or stays without one; a cursor on a row without a time moves
    // one row toward later times.
    int cursor = match >= 0 ? match : saved;
    if (cursor >= 0 && cursor < rows && cells.Read(cursor).empty) {
        cursor = ascending ? std::min(cursor + 1, rows - 1) : std::max(cursor - 1, 0);
    }
    text.SetPosition(cursor);
    return match;
}

BOOL CVideoSource::FindPosRowsBetween(LONGLONG after, LONGLONG upTo, int* first, int* last, bool* ascending)
{
    CTextRecordSet& text = *m_pPosText;
    const int rows = text.GetRowCount();
    const int column = m_nPosTimeColumn;
    if (rows <= 0 || column < 0 || upTo <= after) {
        return FALSE;
    }
    PosTimeCells cells(text, column);
    auto timedRow = [&](int row, PosTimeCell* cell) {
        for (; row < rows; ++row) {
            *cell = cells.Read(row);
            if (!cell->empty) {
                return row;
            }
        }
        return -1;
    };
    *ascending = PosRowsAscending(cells, rows);

    // The first row past every row that lies on the near side of the second, in table order: in
    // ascending rows the first one timed after it, in descending rows the first one timed at or
    // before it (rows past the end: rows). A row without a time goes with the next row that has
    // one; -1 when a time cell on the way does not read as a date.
    auto boundary = [&](LONGLONG second) {
        int low = 0;
        int high = rows;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            PosTimeCell cell;
            const int row = timedRow(middle, &cell);
            if (row < 0) {
                high = middle;
                continue;
            }
            if (!cell.valid) {
                return -1;
            }
            const bool nearSide = *ascending ? cell.second <= second : cell.second > second;
            if (nearSide) {
                low = std::min(row + 1, high);
            } else {
                high = middle;
            }
        }
        return low;
    };
    const int from = boundary(*ascending ? after : upTo);
    const int to = boundary(*ascending ? upTo : after);
    if (from < 0 || to < 0 || from >= to) {
        return FALSE;
    }
    *first = from;
    *last = to - 1;
    return TRUE;
}

BOOL CVideoSource::IsPosRowsAscending()
{
    CScopedLock lock(&m_lock);
    if (m_pPosText == nullptr || m_nPosTimeColumn < 0 || m_pPosText->GetRowCount() <= 0) {
        return FALSE;
    }
    CTextRecordSet& text = *m_pPosText;
    const int saved = text.GetPosition();
    PosTimeCells cells(text, m_nPosTimeColumn);
    const bool ascending = PosRowsAscending(cells, text.GetRowCount());
    text.SetPosition(saved);
    return ascending ? TRUE : FALSE;
}

// ---- The overlay ----

void CVideoSource::UpdatePosText(const CDateTimeMs& time, BOOL played)
{
    PosRowCallback callback = nullptr;
    void* owner = nullptr;
    DWORD sourceId = 0;
    LONG reportedRow = -1;
    {
        CScopedLock lock(&m_lock);
        if (m_pPosText == nullptr || m_pPosText->GetRowCount() <= 0 || m_pPosText->GetColumnCount() <= 0 ||
            m_nPosTimeColumn < 0 || time.GetStatus() != COleDateTime::valid) {
            return;
        }
        const LONGLONG second = SecondOf(time.GetDate());
        const bool lastValid = m_lastPosTime.GetStatus() == COleDateTime::valid;
        if (lastValid && SecondOf(m_lastPosTime.m_dt) == second) {
            return;
        }
        // Played on from an earlier second: the seconds in between were passed without a frame
        // of their own on screen, and their rows come with this frame.
        const bool passed = played && lastValid && SecondOf(m_lastPosTime.m_dt) < second - 1;
        const LONGLONG passedAfter = passed ? SecondOf(m_lastPosTime.m_dt) : 0;
        m_lastPosTime = time.GetOleDateTime();
        // The rows of a second are stamped with the second's start, so that every frame of the
        // second shows them (also one stepped back to within the second). Lines stamped from there
        // on were added on an earlier pass over these seconds (the feed moved back, or came back
        // after a seek): they go first, so that the rows of the second are shown once each, and no
        // row of a later second waits in the overlay for its time to come round again.
        const CDateTimeMs secondStart(time.GetOleDateTime(), 0);
        m_posOverlay.RemoveLinesFrom(secondStart);
        CTextRecordSet& text = *m_pPosText;
        const int rows = text.GetRowCount();
        // Of all the lines due, the overlay keeps only the newest NumLines: older rows would be
        // dropped again at the next draw, so only the newest are made into lines.
        const int kept = std::clamp<LONG>(m_posOverlay.GetNumLines(), 0, CTextOverlay::kMaxLines);

        // The rows of the second: the match and every following row whose time (or, for a row
        // without one, the time of the row after it) falls in the second.
        const int match = FindPosRow(second);
        const int cursor = text.GetPosition();
        int matchFirst = match;
        int matchLast = match - 1;
        if (match >= 0) {
            PosTimeCells cells(text, m_nPosTimeColumn);
            matchLast = match;
            while (matchLast + 1 < rows) {
                const int next = matchLast + 1;
                PosTimeCell cell = cells.Read(next);
                if (cell.empty && next + 1 < rows) {
                    cell = cells.Read(next + 1);
                }
                if (!cell.valid || cell.second != second) {
                    break;
                }
                matchLast = next;
            }
            matchFirst = std::max(match, matchLast - kept + 1);
        }
        const int room = kept - (matchLast - matchFirst + 1);

        // The newest rows of the passed seconds, oldest first, ahead of the second's own.
        int passedFirst = 0;
        int passedLast = -1;
        bool ascending = true;
        if (passed && room > 0 &&
            FindPosRowsBetween(passedAfter, second - 1, &passedFirst, &passedLast, &ascending)) {
            if (ascending) {
                passedFirst = std::max(passedFirst, passedLast - room + 1);
            } else {
                passedLast = std::min(passedLast, passedFirst + room - 1);
            }
            // Each row's second: a row without a time goes with the next row in table order.
            PosTimeCells cells(text, m_nPosTimeColumn);
            std::vector<LONGLONG> seconds(static_cast<size_t>(passedLast - passedFirst + 1));
            LONGLONG carried = second - 1;
            for (int row = passedLast; row >= passedFirst; --row) {
                const PosTimeCell cell = cells.Read(row);
                if (cell.valid) {
                    carried = cell.second;
                }
                seconds[static_cast<size_t>(row - passedFirst)] = carried;
            }
            // Each line is stamped with the start of its row's second, as if a frame of that
            // second had shown it (a step back then treats it as any other line), but no earlier
            // than the dwell time allows at this frame, which shows every one of them.
            const LONGLONG latestBack = std::max<LONGLONG>(
                0, static_cast<LONGLONG>(m_posOverlay.GetDwellTime()) - time.GetMilliseconds());
            auto addPassed = [&](int row) {
                const LONGLONG back = (second - seconds[static_cast<size_t>(row - passedFirst)]) * 1000;
                const CDateTimeMs stamp = secondStart.SubtractMs64(std::clamp<LONGLONG>(back, 0, latestBack));
                text.SetPosition(row);
                m_posOverlay.AddLine(BuildPosLine(FALSE, FALSE).GetString(), &stamp);
            };
            // Oldest first.
            if (ascending) {
                for (int row = passedFirst; row <= passedLast; ++row) {
                    addPassed(row);
                }
            } else {
                for (int row = passedLast; row >= passedFirst; --row) {
                    addPassed(row);
                }
            }
        }
        for (int row = matchFirst; row <= matchLast; ++row) {
            text.SetPosition(row);
            m_posOverlay.AddLine(BuildPosLine(FALSE, FALSE).GetString(), &secondStart);
        }

        // The list follows the newest line: the second's first row, or without one the first row
        // of the newest passed second.
        if (match >= 0) {
            reportedRow = match;
        } else if (passedLast >= passedFirst) {
            PosTimeCells cells(text, m_nPosTimeColumn);
            int newest = ascending ? passedLast : passedFirst;
            PosTimeCell newestCell = cells.Read(newest);
            for (int row = newest - 1; row >= 0; --row) {
                const PosTimeCell cell = cells.Read(row);
                if (cell.empty) {
                    continue;
                }
                if (!cell.valid || !newestCell.valid || cell.second != newestCell.second) {
                    break;
                }
                newest = row;
            }
            reportedRow = newest;
        }
        if (reportedRow < 0) {
            text.SetPosition(cursor);
            return;
        }
        text.SetPosition(reportedRow);
        callback = m_posRowCallback;
        owner = m_posRowOwner;
        sourceId = m_dwSourceId;
    }
    // The owner is told outside the source lock.
    if (callback != nullptr) {
        callback(owner, sourceId, reportedRow);
    }
}

void CVideoSource::RefreshPosHeading()
{
    CDateTimeMs current;
    {
        CScopedLock lock(&m_lock);
        m_posOverlay.Clear(FALSE);
        m_lastPosTime.SetStatus(COleDateTime::null);
        if (m_pPosText == nullptr) {
            m_posOverlay.SetHeaderText("");
            return;
        }
        CString heading = BuildPosLine(TRUE, FALSE);
        const int length = heading.GetLength();
        heading += "\r\n";
        for (int i = 0; i < length; ++i) {
            heading += '_';
        }
        m_posOverlay.SetHeaderText(heading.GetString());
        const ChannelPlayState* state = GetChannelState(kCurrentChannel);
        if (state == nullptr) {
            return;
        }
        current = state->timeStamp;
    }
    UpdatePosText(current);
}

CString CVideoSource::GetPosOverlayText()
{
    CScopedLock lock(&m_lock);
    if (m_pPosText == nullptr) {
        return CString();
    }
    const ChannelPlayState* state = GetChannelState(kCurrentChannel);
    if (state == nullptr) {
        return m_posOverlay.GetHeaderText();
    }
    const CDateTimeMs time = state->timeStamp;
    return m_posOverlay.ComposeText(&time);
}

// ---- Copies for other threads ----

BOOL CVideoSource::CopyPosRecords(std::vector<std::string>* columns, std::vector<bool>* visible,
                                  std::vector<std::vector<std::string>>* rows)
{
    CScopedLock lock(&m_lock);
    if (columns != nullptr) {
        columns->clear();
    }
    if (visible != nullptr) {
        visible->clear();
    }
    if (rows != nullptr) {
        rows->clear();
    }
    if (m_pPosText == nullptr) {
        return FALSE;
    }
    CTextRecordSet& text = *m_pPosText;
    const int count = text.GetColumnCount();
    for (int c = 0; c < count; ++c) {
        CString name;
        text.GetColumnName(c, name);
        if (columns != nullptr) {
            columns->emplace_back(name.GetString());
        }
        if (visible != nullptr) {
            visible->push_back(c < static_cast<int>(m_posColumnWidths.size()) && m_posColumnWidths[c] > 0);
        }
    }
    if (rows != nullptr) {
        // Cells are read by row index, not through the cursor, which stays where the overlay left it.
        const int saved = text.GetPosition();
        for (int r = 0; r < text.GetRowCount(); ++r) {
            text.SetPosition(r);
            std::vector<std::string> row;
            for (int c = 0; c < count; ++c) {
                CString value;
                text.GetValueByIndex(c, value);
                row.emplace_back(value.GetString());
            }
            rows->push_back(std::move(row));
        }
        text.SetPosition(saved);
    }
    return TRUE;
}

// ---- The frame table of an export ----

void CVideoSource::BuildPosFrameTable()
{
    CScopedLock lock(&m_lock);
    m_pPosFrameTable.reset();
    m_nPosFrameRow = 0;
    if (m_pPosText == nullptr || m_nPosTimeColumn < 0) {
        return;
    }
    CTextRecordSet& text = *m_pPosText;
    const int saved = text.GetPosition();
    std::string table = kFrameTableTimeColumn;
    table += CTextRecordSet::kFieldSeparator;
    table += kFrameTableFrameColumn;
    table += CTextRecordSet::kRowSeparator;
    for (int r = 0; r < text.GetRowCount(); ++r) {
        text.SetPosition(r);
        CString value;
        text.GetValueByIndex(m_nPosTimeColumn, value);
        table += value.GetString();
        table += CTextRecordSet::kFieldSeparator;
        table += kUnmarkedFrame;
        table += CTextRecordSet::kRowSeparator;
    }
    text.SetPosition(saved);
    auto frameTable = std::make_unique<CTextRecordSet>();
    if (frameTable->SetText(table.c_str()) && frameTable->Parse()) {
        frameTable->MoveFirst();
        m_pPosFrameTable = std::move(frameTable);
    }
}

void CVideoSource::MarkPosFrame(const CDateTimeMs& time, DWORD exportedFrame)
{
    CScopedLock lock(&m_lock);
    if (m_pPosFrameTable == nullptr || time.GetStatus() != COleDateTime::valid) {
        return;
    }
    CTextRecordSet& table = *m_pPosFrameTable;
    const LONGLONG second = SecondOf(time.GetDate());
    char number[16];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(exportedFrame));
    const int rows = table.GetRowCount();
    while (m_nPosFrameRow < rows) {
        table.SetPosition(m_nPosFrameRow);
        CString value;
        table.GetValueByName(kFrameTableTimeColumn, value);
        const auto rowTime = ReadPosTime(value);
        if (rowTime) {
            const LONGLONG rowSecond = SecondOf(rowTime->m_dt);
            if (rowSecond > second) {
                // Looked at again for the next frame.
                break;
            }
            CString frame;
            table.GetValueByName(kFrameTableFrameColumn, frame);
            if (rowSecond == second) {
                if (frame == kUnmarkedFrame) {
                    table.SetValue(kFrameTableFrameColumn, number);
                }
            } else if (exportedFrame >= 2) {
                // Between two exported frames: the row belongs to the copy, to no frame of it.
                table.SetValue(kFrameTableFrameColumn, "0");
            }
        }
        ++m_nPosFrameRow;
    }
}

// ---- The text file ----

BOOL CVideoSource::ExportPosText(LPCSTR path, BOOL withFrames)
{
    if (path == nullptr || *path == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string out;
    {
        CScopedLock lock(&m_lock);
        if (m_pPosText == nullptr || (withFrames && m_pPosFrameTable == nullptr)) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        CTextRecordSet& text = *m_pPosText;
        const int saved = text.GetPosition();
        const int rows = text.GetRowCount();
        if (withFrames) {
            CTextRecordSet& table = *m_pPosFrameTable;
            const int savedTable = table.GetPosition();
            out += BuildPosLine(TRUE, TRUE).GetString();
            out += "\r\n";
            for (int r = 0; r < rows && r < table.GetRowCount(); ++r) {
                text.SetPosition(r);
                table.SetPosition(r);
                const CString line = BuildPosLine(FALSE, TRUE);
                if (!line.IsEmpty()) {
                    out += line.GetString();
                    out += "\r\n";
                }
            }
            table.SetPosition(savedTable);
        } else {
            const CString heading = BuildPosLine(TRUE, FALSE);
            out += heading.GetString();
            out += "\r\n";
            out += std::string(static_cast<size_t>(heading.GetLength()), '_');
            out += "\r\n";
            for (int r = 0; r < rows; ++r) {
                text.SetPosition(r);
                out += BuildPosLine(FALSE, FALSE).GetString();
                out += "\r\n";
            }
        }
        text.SetPosition(saved);
    }

    // Written without the source lock: the file may lie on a recorder.
    CVFSFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite, &error)) {
        SetLastError(error.m_lOsError != 0 ? static_cast<DWORD>(error.m_lOsError) : ERROR_CANTOPEN);
        return FALSE;
    }
    try {
        file.Write(out.data(), static_cast<UINT>(out.size()));
        file.Close();
    } catch (CException* e) {
        e->Delete();
        file.Abort();
        // A text cut short must not pass for the rows of the copy.
        DeleteFile(path);
        return FALSE;
    }
    return TRUE;
}
