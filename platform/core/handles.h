// The process's handle table.
#pragma once

#include "platform/backend.h"

#include <memory>

namespace platform {

// Values are never reused, so a stale handle can never reach a newer object.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);
// How many lookups found a handle that had been closed: a use after close,
// which tests expect never to see.
unsigned long long StaleHandleLookups();

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform
