#include "analytics/model/va_label_metrics.h"

#include <cstring>
#include <utility>

CVALabelMetrics& CVALabelMetrics::ForThisThread()
{
    thread_local CVALabelMetrics metrics;
    return metrics;
}

std::string CVALabelMetrics::FontKey(const LOGFONTA& font)
{
    // Field by field, and the face name only up to its end, so that padding and what follows the
    // name's terminator never tell two equal fonts apart; the name's terminator ends the key.
    std::string key;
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
    key.append(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    key.push_back('\0');
    return key;
}

bool CVALabelMetrics::Find(const std::string& fontKey, std::string_view text, SIZE& size)
{
    m_key.assign(fontKey).append(text);
    const auto found = m_sizes.find(m_key);
    if (found == m_sizes.end()) {
        return false;
    }
    size = found->second;
    return true;
}

void CVALabelMetrics::Keep(const std::string& fontKey, std::string_view text, const SIZE& size)
{
    if (m_sizes.size() >= kMostEntries) {
        m_sizes.clear();
    }
    std::string key(fontKey);
    key.append(text);
    m_sizes.insert_or_assign(std::move(key), size);
    ++m_kept;
}

void CVALabelMetrics::Clear()
{
    m_sizes.clear();
    m_kept = 0;
    ++m_clears;
}
