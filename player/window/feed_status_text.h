// CFeedStatusText: the status text under a feed's video. Its text comes from the feed's playback
// thread and may grow (a warning joins it once the feed's index has loaded); when a new text needs
// more lines than the control's height holds, the control asks its parent to lay the feeds out
// again (WM_STATUS_TEXT_ROOM), so that no line of it is cut. It asks once for each height: a text
// the layout cannot give all its lines (a very small window) does not ask at every frame.
#pragma once

#include "platform/ui/controls.h"

class CFeedStatusText : public CStatic {
public:
    // The height in pixels the current text takes at a width (0 for an empty text).
    int NeededHeight(int width) const;
    // The parent laid the feeds out knowing that the text needs height pixels: a later text asks
    // again only when it needs more than that and more than the control holds.
    void RoomGiven(int height) { m_knownHeight = height; }

    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);

protected:
    DECLARE_MESSAGE_MAP()

private:
    int m_knownHeight = 0;
};
