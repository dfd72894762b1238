// The C boundary: nothing thrown inside the library leaves an export.
#pragma once

#include <cstdint>

namespace tvk {

// Runs body() and returns its result; any exception (an allocation that
// failed, above all) becomes `failure`.
template <typename Body>
int32_t Guarded(int32_t failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace tvk
