#include "footage/audio_data_reader.h"

CAudioDataReader::CAudioDataReader(LPCSTR path, CNetSocket* connection, DWORD mode)
    : m_mode(mode), m_connection(connection)
{
    if (path != nullptr)
        Open(path);
}

CAudioDataReader::~CAudioDataReader()
{
    Close();
}

bool CAudioDataReader::Open(LPCSTR)
{
    return false;
}

void CAudioDataReader::Close() {}

DWORD CAudioDataReader::GetSize() const
{
    return m_size;
}

CString CAudioDataReader::GetPath() const
{
    return m_path;
}

DWORD CAudioDataReader::GetMode() const
{
    return m_mode;
}

DWORD CAudioDataReader::ReadAt(BYTE*, ULONGLONG, DWORD, WORD)
{
    return 0;
}

DWORD ReadAudioClip(CAudioDataReader*, BYTE*, DWORD, const CAudioClipEntry*)
{
    return 0;
}

bool LoadAudioIndex(CAudioIndex*, LPCSTR, CNetSocket*)
{
    return false;
}

bool RequestAudioIndex(CNetSocket*, CAudioIndex*, LPCSTR)
{
    return false;
}

DWORD RequestAudioClips(CNetSocket*, LPCSTR, ULONGLONG, DWORD, BYTE*)
{
    return 0;
}
