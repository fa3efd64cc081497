/*
 * Reads single entries under one root folder of the kernel's block tree or udev's database, using
 * plain file and directory calls. Each method builds its absolute path through Path, and a method
 * with an output pointer writes to it only when the read succeeds. ReadNumber and ReadDev parse
 * what ReadLine returns, so they share its trimming of trailing white space. Apart from the root,
 * no state is kept, so the calls can come in any order.
 */
#include "platform/linux/sysfs.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::blockdev {

// lstat, not stat, so a link whose target is missing still counts as present.
bool Sysfs::Exists(const std::string& relative) const {
    struct stat st;
    return ::lstat(Path(relative).c_str(), &st) == 0;
}

bool Sysfs::ReadLine(const std::string& relative, std::string* line) const {
    std::ifstream in(Path(relative));
    std::string text;
    // A file that cannot be opened and a file with no line both fail here.
    if (!in || !std::getline(in, text)) return false;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    *line = text;
    return true;
}

// An empty file succeeds with no lines. Only a file that cannot be opened fails.
bool Sysfs::ReadLines(const std::string& relative, std::vector<std::string>* lines) const {
    std::ifstream in(Path(relative));
    if (!in) return false;
    std::vector<std::string> all;
    for (std::string text; std::getline(in, text);) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        all.push_back(text);
    }
    *lines = std::move(all);
    return true;
}

bool Sysfs::ReadNumber(const std::string& relative, uint64_t* value) const {
    std::string line;
    if (!ReadLine(relative, &line) || line.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(line.c_str(), &end, 10);
    // strtoull skips leading spaces and accepts a sign, so the first character must be a digit;
    // *end must be the terminator, so trailing text is refused. "4096" passes, but "-1", " 7" and
    // "12 MB" all fail.
    if (*end != 0 || !std::isdigit(static_cast<unsigned char>(line[0]))) return false;
    *value = v;
    return true;
}

// A line matches only when it begins with key and "=", so the key must carry any prefix the file
// puts before the name, such as udev's "E:". The first matching line wins. A missing file never
// enters the loop and gives false.
bool Sysfs::ReadField(const std::string& relative, const std::string& key, std::string* value) const {
    std::ifstream in(Path(relative));
    const std::string prefix = key + "=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        *value = line.substr(prefix.size());
        return true;
    }
    return false;
}

bool Sysfs::ReadDev(const std::string& relative, dev_t* dev) const {
    std::string line;
    unsigned major = 0, minor = 0;
    char tail = 0;
    // The trailing %c catches anything after the minor number. "8:16" converts two fields and
    // passes, while "8:16x" converts three and fails.
    if (!ReadLine(relative, &line) || std::sscanf(line.c_str(), "%u:%u%c", &major, &minor, &tail) != 2) return false;
    *dev = makedev(major, minor);
    return true;
}

// A missing or unreadable folder gives an empty list, the same as an empty folder.
std::vector<std::string> Sysfs::List(const std::string& relative) const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(Path(relative).c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// realpath resolves every link on the way. If the target does not exist, it falls back to the raw
// text of the last link. If the entry is not a link either, the result is the absolute path
// itself.
std::string Sysfs::LinkTarget(const std::string& relative) const {
    const std::string link = Path(relative);
    char buffer[PATH_MAX];
    if (::realpath(link.c_str(), buffer)) return buffer;
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    return link;
}

}  // namespace platform::blockdev
