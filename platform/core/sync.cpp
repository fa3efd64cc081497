// Threads, events and waits, in-process on the standard library. The named
// mutex is in instance.cpp.
#include "platform/backend.h"
#include "platform/core/handles.h"
#include "platform/instance.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Something that can be waited for: signalled or not.
class Waiter : public KernelObject {
public:
    bool Waitable() const override { return true; }

    // True when signalled within the time; an auto-reset object is consumed.
    bool Wait(DWORD milliseconds) {
        // Set and Wait both take lock_, so checking and clearing signalled_ happen as one step. If
        // notify_all wakes two waiters on an auto-reset object, the first to lock clears the flag;
        // the second's predicate then fails and it keeps waiting.
        std::unique_lock<std::mutex> guard(lock_);
        auto ready = [this] { return signalled_; };
        if (milliseconds == 0) {
            // A poll: no timed wait, which would cost the timer's slack.
            if (!signalled_) return false;
        } else if (milliseconds == INFINITE) {
            cv_.wait(guard, ready);
        } else if (!cv_.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
            return false;
        }
        // A manual-reset object stays signalled here, so every later wait also succeeds until
        // Set(false).
        if (!manual_) signalled_ = false;
        return true;
    }
    void Set(bool on) {
        std::lock_guard<std::mutex> guard(lock_);
        signalled_ = on;
        // Clearing wakes no one, because no waiter can go on while the flag is false.
        if (on) cv_.notify_all();
    }

protected:
    // Protected: only Event and Thread construct a Waiter, each choosing its reset mode and
    // initial state.
    explicit Waiter(bool manual, bool initial) : manual_(manual), signalled_(initial) {}

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

class Event : public Waiter {
public:
    Event(bool manual, bool initial) : Waiter(manual, initial) {}
};

// A thread is signalled once its routine has returned.
class Thread : public Waiter {
public:
    // Manual-reset and unsignalled: once set after the routine returns, it stays set, so any
    // number of waits on a finished thread succeed.
    Thread() : Waiter(true, false) {}

    void Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter, std::shared_ptr<Thread> self) {
        // The lambda holds self, so the Thread outlives a closed handle until its routine has
        // returned and Set has run. The thread first waits at the gate while suspend_ is nonzero,
        // so a suspended thread runs nothing until Resume brings the count to zero.
        std::thread([routine, parameter, self] {
            {
                std::unique_lock<std::mutex> guard(self->gate_);
                self->gateCv_.wait(guard, [&] { return self->suspend_ == 0; });
            }
            DWORD code = routine(parameter);
            {
                std::lock_guard<std::mutex> guard(self->gate_);
                // exitCode_ and running_ change together under gate_, so ExitCode never sees a
                // finished thread without its code.
                self->exitCode_ = code;
                self->running_ = false;
            }
            self->Set(true);
        }).detach();
    }
    // CreateThread calls this before Start, so no other thread reads suspend_ yet. Nothing ever
    // raises the count, so it only holds 0 or 1.
    void SetSuspended(bool on) { suspend_ = on ? 1 : 0; }
    DWORD Resume() {
        std::lock_guard<std::mutex> guard(gate_);
        // Returns the count before the call. With CREATE_SUSPENDED, the first ResumeThread returns
        // 1 and lets the routine start; a second returns 0 and changes nothing.
        DWORD previous = suspend_;
        if (suspend_ > 0) --suspend_;
        gateCv_.notify_all();
        return previous;
    }
    bool ExitCode(DWORD* code) {
        std::lock_guard<std::mutex> guard(gate_);
        *code = running_ ? STILL_ACTIVE : exitCode_;
        return true;
    }

private:
    std::mutex gate_;
    std::condition_variable gateCv_;
    DWORD suspend_ = 0;
    bool running_ = true;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Named events live in one process-wide namespace.
std::mutex g_namesLock;
// The map does not keep events alive: once every handle to a named event is closed, the next
// CreateEventA for that name builds a fresh one.
std::map<std::string, std::weak_ptr<Event>> g_namedEvents;

// Both CreateThread and GetCurrentThreadId take ids from here on any thread, hence atomic. Ids
// start at 1000 and none is handed out twice.
std::atomic<DWORD> g_nextThreadId{1000};
// Zero means this thread has no id yet.
thread_local DWORD t_threadId = 0;

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    thread->SetSuspended((dwCreationFlags & CREATE_SUSPENDED) != 0);
    DWORD id = g_nextThreadId++;
    if (lpThreadId) *lpThreadId = id;
    HANDLE handle = AddHandle(thread);
    auto routine = lpStartAddress;
    // The new thread learns its id before the routine runs.
    thread->Start(
        [](LPVOID p) -> DWORD {
            // A capture-less lambda is used because Start takes a plain routine pointer. The heap
            // pair carries the routine, its parameter and the id, and is freed before the routine
            // runs.
            auto* call = static_cast<std::pair<LPTHREAD_START_ROUTINE, std::pair<LPVOID, DWORD>>*>(p);
            auto routineCopy = call->first;
            LPVOID parameter = call->second.first;
            t_threadId = call->second.second;
            delete call;
            return routineCopy(parameter);
        },
        new std::pair<LPTHREAD_START_ROUTINE, std::pair<LPVOID, DWORD>>(routine, {lpParameter, id}), thread);
    return handle;
}

DWORD ResumeThread(HANDLE hThread) {
    auto thread = LookupAs<Thread>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return (DWORD)-1;
    }
    return thread->Resume();
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = LookupAs<Thread>(hThread);
    // A null output pointer is also reported as an invalid handle.
    if (!thread || !lpExitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return thread->ExitCode(lpExitCode) ? TRUE : FALSE;
}

DWORD GetCurrentThreadId() {
    // Threads not started by CreateThread, such as the main thread, get an id from the same
    // counter on first call, so no two threads share one.
    if (t_threadId == 0) t_threadId = g_nextThreadId++;
    return t_threadId;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    std::shared_ptr<Event> event;
    bool existed = false;
    if (lpName && *lpName) {
        std::lock_guard<std::mutex> guard(g_namesLock);
        // For a new name, operator[] inserts an empty slot; lock() on it then gives null, so an
        // event is created and stored.
        auto& slot = g_namedEvents[lpName];
        event = slot.lock();
        existed = event != nullptr;
        // A live event is shared as it is: the reset-mode and initial-state arguments of later
        // calls are ignored.
        if (!event) {
            event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
            slot = event;
        }
    } else {
        event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
    }
    // Each call gets its own handle, even to a shared named event.
    HANDLE handle = AddHandle(event);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE hEvent) {
    auto event = LookupAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto event = LookupAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set(false);
    return TRUE;
}

namespace {
std::mutex g_pumpLock;
std::function<void(platform::WaitPhase)> g_waitPump;
std::thread::id g_pumpThread;
}  // namespace

// Records the calling thread: only infinite waits made on that same thread run the pump.
void platform::SetWaitPump(std::function<void(WaitPhase)> pump) {
    std::lock_guard<std::mutex> guard(g_pumpLock);
    g_waitPump = std::move(pump);
    g_pumpThread = std::this_thread::get_id();
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto object = LookupAs<Waiter>(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::function<void(platform::WaitPhase)> pump;
    if (dwMilliseconds == INFINITE) {
        std::lock_guard<std::mutex> guard(g_pumpLock);
        // The pump is copied under the lock and called without it, so replacing it does not affect
        // a wait already under way.
        if (g_waitPump && g_pumpThread == std::this_thread::get_id()) pump = g_waitPump;
    }
    if (pump) {
        pump(platform::WaitPhase::Start);
        while (!object->Wait(10)) pump(platform::WaitPhase::Pump);
        pump(platform::WaitPhase::End);
        return WAIT_OBJECT_0;
    }
    // Timed waits, waits on other threads and waits with no pump block here directly; a timeout
    // gives WAIT_TIMEOUT.
    return object->Wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

namespace {
std::mutex g_tickLock;
platform::TickSource g_tickSource;
}  // namespace

void platform::SetTickSource(TickSource source) {
    std::lock_guard<std::mutex> guard(g_tickLock);
    g_tickSource = std::move(source);
}

ULONGLONG GetTickCount64() {
    platform::TickSource source;
    {
        std::lock_guard<std::mutex> guard(g_tickLock);
        // Copied out so the source runs without g_tickLock held.
        source = g_tickSource;
    }
    if (source) return source();
    // The steady clock never goes backwards, but its epoch is unspecified, so only differences
    // between values mean anything.
    return (ULONGLONG)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Sleep(DWORD dwMilliseconds) {
    // Zero gives up the rest of the time slice without sleeping.
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
