#include "analytics/model/va_label_metrics.h"

#include <cstring>

CVALabelMetrics& CVALabelMetrics::ForThisThread()
{
    thread_local CVALabelMetrics metrics;
    return metrics;
}

std::string& CVALabelMetrics::MakeKey(std::string& key, const LOGFONTA& font, std::string_view text)
{
    // Field by field, and the face name only up to its end, so that padding and what follows the
    // name's terminator never tell two equal fonts apart.
    key.clear();
    const auto append = [&key](const auto& field) {
        key.append(reinterpret_cast<const char*>(&field), sizeof field);
    };
    append(font.lfHeight);
    append(font.lfWidth);
    append(font.lfEscapement);
    append(font.lfOrientation);
    append(font.lfWeight);
    for (const BYTE field :
         {font.lfItalic, font.lfUnderline, font.lfStrikeOut, font.lfCharSet, font.lfOutPrecision,
          font.lfClipPrecision, font.lfQuality, font.lfPitchAndFamily}) {
        append(field);
    }
    const size_t nameLength = strnlen(font.lfFaceName, sizeof font.lfFaceName);
    key.append(font.lfFaceName, nameLength);
    key.push_back('\0');
    key.append(text);
    return key;
}

bool CVALabelMetrics::Find(const LOGFONTA& font, std::string_view text, SIZE& size)
{
    const auto found = m_sizes.find(MakeKey(m_key, font, text));
    if (found == m_sizes.end()) {
        return false;
    }
    size = found->second;
    return true;
}

void CVALabelMetrics::Keep(const LOGFONTA& font, std::string_view text, const SIZE& size)
{
    if (m_sizes.size() >= kMostEntries) {
        m_sizes.clear();
    }
    std::string key;
    m_sizes.insert_or_assign(std::move(MakeKey(key, font, text)), size);
    ++m_kept;
}

void CVALabelMetrics::Clear()
{
    m_sizes.clear();
    m_kept = 0;
}
