// Atomic operations on 32-bit values shared between threads. Every operation is a full barrier,
// as on Windows, and arithmetic wraps around.
#pragma once

#include "platform/win32/win_types.h"

// Adds one and returns the new value.
inline LONG InterlockedIncrement(LONG volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

// Subtracts one and returns the new value.
inline LONG InterlockedDecrement(LONG volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

// Stores the value and returns the one it replaced.
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Stores exchange when the target holds comparand; returns the value the target held before.
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand; // on failure the builtin stored the value it found there
}

// Adds the value and returns the value the addend held before.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value)
{
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
