// A failure record for a call whose cause a test does not look at: an empty one at each call.
#pragma once

#include "platform/failure.h"

inline Failure& failure_record() {
    thread_local Failure failure;
    return failure;
}

inline Failure& any_failure() {
    failure_record() = no_failure();
    return failure_record();
}

// The record that the last any_failure() gave, as the calls since have filled it.
inline Failure& last_failure() {
    return failure_record();
}
