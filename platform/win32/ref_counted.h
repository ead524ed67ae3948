#pragma once

#include "platform/win32/win_types.h"

#include <atomic>

namespace platform::win32 {

// AddRef and Release of a COM object of this layer (DirectDraw, DirectSound): the count starts at
// one for the creator, and the last Release deletes the object. `Object` is the class deriving
// from this one; one whose destructor is private makes this class its friend.
template <class Object, class Interface> class CRefCounted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0) {
            delete static_cast<Object*>(this);
        }
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace platform::win32
