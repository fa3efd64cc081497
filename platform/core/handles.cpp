/*
 * Maps handle values to shared kernel objects in one process-wide table behind a single mutex.
 * AddHandle issues each value once, from 0x100 upward in steps of 4. LookupHandle shares the
 * object, and counts a miss on a value already issued as a stale lookup. RemoveHandle drops the
 * table's reference.
 */
#include "platform/core/handles.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Each AddHandle takes this value and moves it on by 4, so handles run 0x100, 0x104, 0x108,
    // and so on.
    uintptr_t next = 0x100;
    unsigned long long stale = 0;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto it = t.objects.find(value);
    if (it != t.objects.end()) return it->second;
    // Values are handed out in steps of 4 from 0x100 and never again.
    if (value >= 0x100 && value < t.next && value % 4 == 0) ++t.stale;
    return nullptr;
}

unsigned long long StaleHandleLookups() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.stale;
}

bool RemoveHandle(HANDLE handle) {
    // Declared before the guard, so it is destroyed after the guard unlocks: the object's
    // destructor runs without the table lock held.
    std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
    return true;
}

}  // namespace platform
