// Placeholder until the decoder itself is in: every stream is refused and nothing decodes.
#include "codecs/decore/builtin_decore.h"

struct CBuiltinDecore::State {
    int users = 0;
};

CBuiltinDecore::CBuiltinDecore() : m_state(std::make_unique<State>()) {}
CBuiltinDecore::~CBuiltinDecore() = default;

int CBuiltinDecore::GetPictureWidth()
{
    return 0;
}
int CBuiltinDecore::GetPictureHeight()
{
    return 0;
}
int CBuiltinDecore::GetFrameType()
{
    return 0;
}
int CBuiltinDecore::GetUsedChannel()
{
    return 0;
}
unsigned char* CBuiltinDecore::GetYUVBuffer()
{
    return nullptr;
}
void CBuiltinDecore::SetUseChannelCount(int) {}
void CBuiltinDecore::MemAlloc() {}
void CBuiltinDecore::MemFree() {}
int CBuiltinDecore::Initialize(int)
{
    return 1;
}
void CBuiltinDecore::Deinitialize() {}
int CBuiltinDecore::StartStream(const char*, int)
{
    return -1;
}
int CBuiltinDecore::StartMemoryStream(unsigned char*, int, int)
{
    return 0;
}
int CBuiltinDecore::EndStream()
{
    return 0;
}
void CBuiltinDecore::SetRandomAccess(int, int) {}
void CBuiltinDecore::SetRandomAccessbyOffset(uint32_t, int32_t) {}
int CBuiltinDecore::PreDecoding1(int, int)
{
    return 0;
}
int CBuiltinDecore::PreDecoding2()
{
    return 0;
}
int CBuiltinDecore::GetHeader()
{
    return 0;
}
int CBuiltinDecore::DecodePicture()
{
    return 0;
}
int64_t CBuiltinDecore::GetStartLoc()
{
    return 0;
}
int64_t CBuiltinDecore::GetEndLoc()
{
    return 0;
}
void CBuiltinDecore::AddRef()
{
    ++m_state->users;
}
void CBuiltinDecore::RemoveRef()
{
    --m_state->users;
}
