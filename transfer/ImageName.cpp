// Whether an image's name names a device: the one rule both launches and
// both workers apply.
#include "transfer/ImageName.h"

#include <cctype>
#include <string>

bool IsDeviceName(LPCSTR path) {
    const std::string text = path ? path : "";
    if (text.rfind("\\\\.\\", 0) == 0 || text.rfind("//./", 0) == 0) return true;
    // A drive path after the \\?\ prefix is a file's, as the system resolves it; anything
    // else there (a volume, GLOBALROOT) is a device.
    if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("//?/", 0) == 0) {
        const std::string rest = text.substr(4);
        const bool drivePath = rest.size() >= 3 && std::isalpha((unsigned char)rest[0]) && rest[1] == ':' &&
                               (rest[2] == '\\' || rest[2] == '/');
        if (!drivePath && rest.rfind("UNC\\", 0) != 0) return true;
    }
    const size_t start = text.find_last_of("/\\:") == std::string::npos ? 0 : text.find_last_of("/\\:") + 1;
    // The system takes "nul.bin" and "NUL " for NUL too.
    std::string name = text.substr(start, text.find('.', start) == std::string::npos ? std::string::npos
                                                                                     : text.find('.', start) - start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = (char)std::toupper((unsigned char)c);
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : reserved)
        if (name == r) return true;
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
           name[3] <= '9';
}
