// The host's call table for a test that points some of its entries elsewhere: whatever the
// test changes is put back as it was when the scope ends, however the test ends.
#pragma once

#include "platform/posix_calls.h"

struct ScopedCalls {
    ScopedCalls() = default;
    ScopedCalls(const ScopedCalls&) = delete;
    ScopedCalls& operator=(const ScopedCalls&) = delete;
    ~ScopedCalls() {
        g_posix_calls = saved;
    }
    const PosixCalls saved = g_posix_calls;
};
