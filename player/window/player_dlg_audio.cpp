// CPlayerDlg: the Audio menu's manual alignment.
#include "player/dialogs/audio_alignment_dlg.h"
#include "player/window/player_dlg.h"

void CPlayerDlg::OnAudioAlignment()
{
    // The dialog keeps what it accepts as the preference "AudioAlignmentMilliSec"; the feeds read it
    // each time their audio starts, so nothing else changes here.
    CAudioAlignmentDlg dialog(this);
    dialog.DoModal();
}
