// CNotifyButton: a push button that tells its parent of a right click. A release of the right
// button over it becomes a WM_NOTIFY to the parent with the code NM_RCLICK, the button's own window
// and control id; then the button handles the release as any button does. The main window's sync
// button is one (its right click opens the sync popup).
#pragma once

#include "platform/ui/controls.h"

class CNotifyButton : public CButton {
public:
    void OnRButtonUp(UINT flags, CPoint point);

protected:
    DECLARE_MESSAGE_MAP()
};
