// The sizes of label texts in the fonts they are laid out in, kept from one paint to the next.
//
// Laying out a label measures the same texts again and again: every prefix of it while breaking it
// into lines, at each font size tried, at each narrower width and each shortened form, and the same
// labels every frame. A measurement depends only on the font (as created) and the text, so each is
// made once. Whole texts are kept, never a line's width summed from its words': the platform's
// widths come from glyph advances rounded to whole pixels, and a sum of rounded word widths may
// differ from the rounded width of the line by a pixel.
#pragma once

#include "platform/gdi/gdi.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

class CVALabelMetrics {
public:
    // Entries kept before the cache starts afresh: far more than the texts of a crowded picture's
    // labels at all their sizes, little enough to stay small with texts that change every frame.
    static constexpr size_t kMostEntries = 16384;

    // The cache of the calling thread: each feed draws on its own thread, so no lock is needed.
    static CVALabelMetrics& ForThisThread();

    // What tells a font apart from others in the cache: the LOGFONT it was created from.
    static std::string FontKey(const LOGFONTA& font);
    // The size GetTextExtentPoint32A gives for text with the font (of FontKey) selected, when it
    // was kept.
    bool Find(const std::string& fontKey, std::string_view text, SIZE& size);
    void Keep(const std::string& fontKey, std::string_view text, const SIZE& size);

    // How many sizes were kept (measured) since the thread's cache was made or cleared; for tests.
    size_t GetKeptCount() const { return m_kept; }
    // Starts afresh; what was laid out from the sizes kept (labels' lines and forms) is dropped too.
    void Clear();
    // How many times Clear was called on the thread's cache.
    size_t GetClearCount() const { return m_clears; }

private:
    std::unordered_map<std::string, SIZE> m_sizes;
    std::string m_key; // reused to look up without allocating
    size_t m_kept = 0;
    size_t m_clears = 0;
};
