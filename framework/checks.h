// Loud preconditions: in a debug build (no NDEBUG), a call the framework
// cannot carry out says so on standard error before it returns as it always
// does: an id that no control of the dialog has, a control member that
// DDX_Control never bound (or bound to a control of another kind), a call on
// a window not made or already gone. A release build stays quiet.
//
//   FW_ASSERT(item, "GetDlgItem: the dialog has no control of id %d", nID);
#pragma once

#include <cstdarg>
#include <cstdio>

#if defined(NDEBUG)
// Never run, but compiled: what it names counts as used, its format checked.
#define FW_ASSERT(condition, ...) \
    (true ? (void)0 : ((condition) ? (void)0 : fw::Complain(__FILE__, __LINE__, __VA_ARGS__)))
#else
#define FW_ASSERT(condition, ...) ((condition) ? (void)0 : fw::Complain(__FILE__, __LINE__, __VA_ARGS__))
#endif

namespace fw {

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline void Complain(const char* file, int line, const char* format, ...) {
    std::fprintf(stderr, "Corvane framework: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, " (%s:%d)\n", file, line);
}

}  // namespace fw
