/*
 * Keeps the AVI export's codec choice under the current user's registry key and matches it against
 * the installed video codecs that EnumerateVideoCodecs lists. Only codecs whose lower-case name
 * contains one of a fixed set of substrings are offered. When the saved name matches no installed
 * codec, GetSavedCodecName makes the first offered codec the saved choice and writes all four
 * values for it.
 */
#include "player/export/saved_codec.h"

#include "core/registry_key.h"
#include "player/export/video_codec.h"

#include <algorithm>
#include <cctype>

namespace {

// The name read when none is stored; it is lower-cased before it is matched.
constexpr const char* kDefaultCodecName = "Microsoft MPEG-4 Video Codec V3";
// Matched as lower-case substrings, so a codec listed as "Xvid MPEG-4 Codec" is offered through
// "xvid mpeg-4".
constexpr const char* kOfferedNames[] = {"huff", "microsoft video 1", "cinepak",
                                         "microsoft mpeg-4 video codec v3", "xvid mpeg-4"};

CString Lower(const CString& text)
{
    CString lower = text;
    lower.MakeLower();
    return lower;
}

// The recorder root of the current user, where the codec choice lives.
class CCodecChoiceKey : public CRegistryKey {
public:
    // Each reader and writer opens its own key instance, so nothing is cached between calls.
    CCodecChoiceKey() : CRegistryKey(0, KEY_ALL_ACCESS, HKEY_CURRENT_USER) {}
};

} // namespace

bool IsOfferedCodecName(const CString& name)
{
    const CString lower = Lower(name);
    for (const char* offered : kOfferedNames) {
        if (lower.Find(offered) >= 0) {
            return true;
        }
    }
    return false;
}

// The three arrays stay parallel, each entry added to all of them or none, and entries are
// appended to whatever codecs already holds.
void GetOfferedVideoCodecs(OfferedCodecs& codecs)
{
    CStringArray names;
    CDWordArray handlers;
    CDWordArray flags;
    EnumerateVideoCodecs(names, handlers, flags);
    for (INT_PTR i = 0; i < names.GetSize(); ++i) {
        if (IsOfferedCodecName(names[i])) {
            codecs.names.Add(names[i]);
            codecs.handlers.Add(handlers[i]);
            codecs.qualityFlags.Add(flags[i]);
        }
    }
}

CString GetSavedCodecName()
{
    CCodecChoiceKey key;
    char buffer[260] = {};
    key.ReadString("DefaultCodecName", kDefaultCodecName, buffer, sizeof(buffer));
    const CString saved = Lower(CString(buffer));
    CStringArray names;
    CDWordArray handlers;
    CDWordArray flags;
    EnumerateVideoCodecs(names, handlers, flags);
    if (!saved.IsEmpty()) {
        for (INT_PTR i = 0; i < names.GetSize(); ++i) {
            // Both sides are lower case, so a saved "cinepak" matches an installed "Cinepak
            // Codec"; the first codec in list order wins.
            if (Lower(names[i]).Find(saved.GetString()) >= 0) {
                return names[i];
            }
        }
    }
    for (INT_PTR i = 0; i < names.GetSize(); ++i) {
        if (IsOfferedCodecName(names[i])) {
            // The new choice is saved lower-cased with its handler, its quality flag reduced to 0
            // or 1, and the quality already stored (clamped to 100).
            key.WriteString("DefaultCodecName", Lower(names[i]).GetString());
            key.WriteDWord("DefaultCodecFcc", handlers[i]);
            key.WriteDWord("DefaultCodecQualitySupport", flags[i] != 0 ? 1u : 0u);
            key.WriteDWord("DefaultCodecQuality", GetSavedCodecQuality());
            return names[i];
        }
    }
    return CString();
}

DWORD GetSavedCodecFcc()
{
    CCodecChoiceKey key;
    // When no handler is stored, the default is the four-character code "MP43".
    return key.ReadDWord("DefaultCodecFcc", mmioFOURCC('M', 'P', '4', '3'));
}

DWORD GetSavedCodecQuality()
{
    CCodecChoiceKey key;
    // Stored values above 100 read as 100, so 250 gives 100.
    return std::min<DWORD>(key.ReadDWord("DefaultCodecQuality", 100), 100);
}

BOOL GetSavedCodecQualitySupport()
{
    CCodecChoiceKey key;
    // Only a stored 1 counts as TRUE; 0, 2 or a missing value give FALSE.
    return key.ReadDWord("DefaultCodecQualitySupport", 0) == 1 ? TRUE : FALSE;
}

void SaveCodecChoice(const CString& name, DWORD handler, DWORD quality, BOOL qualitySupport)
{
    CCodecChoiceKey key;
    key.WriteString("DefaultCodecName", name.GetString());
    key.WriteDWord("DefaultCodecFcc", handler);
    // The quality is also clamped to 100 when written.
    key.WriteDWord("DefaultCodecQuality", std::min<DWORD>(quality, 100));
    key.WriteDWord("DefaultCodecQualitySupport", qualitySupport ? 1u : 0u);
}
