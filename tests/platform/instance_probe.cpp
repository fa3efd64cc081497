// One start of a program that runs once per user and session, for the
// instance tests: a fresh process, as the program's next start is.
//
//   instance_probe <mutex name> <request> [nobody]
//
// It sends the request to the running instance, then creates the mutex, as
// the program does. Exit code: bit 0, the request reached an instance;
// bit 1, the mutex existed already; 4, no mutex; 99, it could not become
// the user nobody (asked for by "nobody", when started as root).
#include "platform/instance.h"
#include "platform/winapi.h"

#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    if (argc > 3 && std::string(argv[3]) == "nobody") {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return 99;
    }
    const bool reached = platform::ActivateOtherInstance(argv[1], argv[2]);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
    if (!mutex) return 4;
    return (reached ? 1 : 0) | (GetLastError() == ERROR_ALREADY_EXISTS ? 2 : 0);
}
