// The rig's files, programs, guest and machines (tests/vm/vm_rig.h).
#include "tests/vm/vm_rig.h"

// Declared here so both spawns can hand the rig's own environment to the child; posix_spawn takes
// it explicitly.
extern char** environ;

namespace vmrig {

// Reads the whole file in binary mode, so bytes come back unchanged; nothing only when the file
// cannot be opened.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Parent folders are made first, so callers can write into run folders that do not exist yet; an
// existing file is truncated.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sizes are compared before std::mismatch, so mismatch never walks past the end of y. For example
// "abc" against "abd" gives "first difference at byte 2".
std::string Difference(const fs::path& a, const fs::path& b) {
    const auto x = ReadFile(a), y = ReadFile(b);
    if (!x) return a.string() + " cannot be read";
    if (!y) return b.string() + " cannot be read";
    if (x->size() != y->size()) return "sizes " + std::to_string(x->size()) + " and " + std::to_string(y->size());
    const auto at = std::mismatch(x->begin(), x->end(), y->begin());
    if (at.first == x->end()) return "";
    return "first difference at byte " + std::to_string(at.first - x->begin());
}

// The same seed always gives the same bytes, so a case can rebuild an image and compare it; bytes
// past the last whole 8-byte word stay zero.
void MakeDiskImage(const fs::path& path, uint64_t bytes, uint32_t signature, uint64_t seed,
                          unsigned char type) {
    std::mt19937_64 random(seed);
    std::string data(bytes, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(&data[i], &word, 8);
    }
    // Sector 0 is cleared before the MBR fields go in, so its boot code and the other three
    // partition entries are all zero.
    std::memset(&data[0], 0, 512);
    // The disk signature sits at offset 440, least significant byte first.
    for (int i = 0; i < 4; ++i) data[440 + i] = static_cast<char>(signature >> (8 * i));
    // The partition runs from sector 2048 to the last whole sector: a 64 MiB image has 131072
    // sectors, so count is 129024. bytes must be above 2048 sectors (1 MiB), or count wraps around
    // as an unsigned value.
    const uint32_t start = 2048, count = static_cast<uint32_t>(bytes / 512) - start;
    // First partition entry at offset 446: byte 4 is the type, bytes 8..11 the start sector and
    // 12..15 the sector count, both little-endian.
    unsigned char* slot = reinterpret_cast<unsigned char*>(&data[446]);
    slot[4] = type;
    for (int i = 0; i < 4; ++i) {
        slot[8 + i] = static_cast<unsigned char>(start >> (8 * i));
        slot[12 + i] = static_cast<unsigned char>(count >> (8 * i));
    }
    // The 0x55 0xAA boot signature marks sector 0 as a valid MBR.
    data[510] = 0x55;
    data[511] = static_cast<char>(0xAA);
    WriteFile(path, data);
}

// The fixed system folders go after PATH, so tools in sbin are found even when PATH leaves them
// out; the first executable match wins.
std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current folder.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string& outFile,
                                     Clock::duration limit) {
    // posix_spawn wants non-const char*, so argv is copied and its pointers gathered into a
    // null-terminated array.
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outFile.empty() ? "/dev/null" : outFile;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stderr is made a copy of stdout, so both streams land in the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path such as "/bin/bash".
    const int spawned = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polled every 50 ms without blocking; the raw wait status is returned for WIFEXITED and
        // WEXITSTATUS to decode.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        // At the limit the child is killed and then reaped, so no zombie is left; a failed spawn
        // gives the same nothing.
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Empty when QEMU can be found and busybox sits at one of the two fixed paths; otherwise names the
// first thing missing.
std::string WhyNoMachine() {
    if (!FindProgram("qemu-system-x86_64"))
        return "QEMU is not installed (Debian package qemu-system-x86; scripts/install-deps.sh installs it)";
    if (!fs::exists("/bin/busybox") && !fs::exists("/usr/bin/busybox"))
        return "busybox is not installed (Debian package busybox-static; scripts/install-deps.sh installs it)";
    return "";
}

std::string BuildGuest(const Paths& paths) {
    fs::create_directories(paths.guest);
    const fs::path log = paths.guest / "build.log";
    const auto status = RunProgram({"/bin/bash", (paths.source / "tests/vm/build-guest.sh").string(), paths.guest.string()},
                                   log.string(), 10min);
    // A timeout, a death by signal or a nonzero exit all count as failure, and the build log's
    // text is appended.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return "tests/vm/build-guest.sh failed: " + ReadFile(log).value_or("(no log)");
    return "";
}

// Any earlier run of the same name is removed first, so its files cannot mix into this one;
// results/.vm is made for Start's run.sh.
Machine::Machine(Paths paths, std::string name) : paths_(std::move(paths)), name_(std::move(name)) {
    folder_ = paths_.runs / name_;
    fs::remove_all(folder_);
    fs::create_directories(Results() / ".vm");
}

std::string Machine::Accel() const {
    const auto accel = ReadFile(paths_.guest / "accel");
    // "kvm" only when the accel file starts with "kvm"; a missing file means "tcg".
    return accel && accel->rfind("kvm", 0) == 0 ? "kvm" : "tcg";
}

bool Machine::Start(const std::vector<Disk>& disks, const std::string& script, int memoryMiB,
           const std::string& accel) {
    // The script has to be in the share before boot, since the guest reads it from
    // /results/.vm/run.sh.
    WriteFile(Results() / ".vm/run.sh", script);
    // A fresh private folder holds the QMP socket; Stop removes it.
    char socketDir[] = "/tmp/corvane-qmp-XXXXXX";
    if (!::mkdtemp(socketDir)) return false;
    socketDir_ = socketDir;
    const std::string socket = socketDir_ + "/qmp";
    // An empty accel defers to Accel(). "-cpu host" is only passed under kvm, since TCG cannot
    // expose the host CPU.
    const std::string how = accel.empty() ? Accel() : accel;
    // -no-shutdown keeps QEMU alive after the guest powers off, so Running stays true and
    // AwaitExit relies on the console marker. wait=off lets QEMU boot without a QMP client, which
    // is why connect retries.
    std::vector<std::string> args = {
        *FindProgram("qemu-system-x86_64"), "-nodefaults", "-no-user-config", "-display", "none",
        "-machine", "q35,accel=" + how, "-cpu", how == "kvm" ? "host" : "max", "-m", std::to_string(memoryMiB),
        "-no-shutdown", "-kernel", (paths_.guest / "vmlinuz").string(), "-initrd",
        (paths_.guest / "initramfs.gz").string(), "-append", "console=ttyS0 quiet panic=-1",
        "-serial", "file:" + Console().string(), "-qmp", "unix:" + socket + ",server=on,wait=off",
        "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", "local,path=" + Results().string() + ",mount_tag=results,security_model=none",
        "-device", "qemu-xhci,id=xhci"};
    for (const Disk& disk : disks) {
        std::string drive = "if=none,id=" + disk.id + ",format=raw,cache=none";
        // With a bad sector, blkdebug sits between the drive and the image and fails every read of
        // that sector with errno 5 (EIO); once = off makes it fail each time.
        if (disk.badSector >= 0) {
            const fs::path config = folder_ / (disk.id + "-blkdebug.conf");
            WriteFile(config, "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"" +
                                  std::to_string(disk.badSector) + "\"\nonce = \"off\"\n");
            drive += ",file=blkdebug:" + config.string() + ":" + disk.file.string();
        } else {
            drive += ",file=" + disk.file.string();
        }
        // A throttling option is added only when its value is nonzero.
        if (disk.bytesPerSecond) drive += ",throttling.bps-total=" + std::to_string(disk.bytesPerSecond);
        if (disk.requestsPerSecond) drive += ",throttling.iops-total=" + std::to_string(disk.requestsPerSecond);
        // "-device" is pushed here and its value is appended just below.
        args.insert(args.end(), {"-drive", drive, "-device"});
        if (disk.kind == Disk::Virtio)
            args.push_back("virtio-blk-pci,drive=" + disk.id + ",id=dev-" + disk.id);
        else
            args.push_back("usb-storage,bus=xhci.0,port=" + std::to_string(disk.port) + ",drive=" + disk.id +
                           ",id=dev-" + disk.id + ",removable=" + (disk.kind == Disk::UsbRemovable ? "on" : "off"));
    }
    // Every argument is wrapped in single quotes so the command can be read or rerun from the run
    // folder.
    std::ofstream(folder_ / "qemu-command") << [&] {
        std::string line;
        for (const auto& a : args) line += "'" + a + "' ";
        return line + "\n";
    }();
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string qemuLog = (folder_ / "qemu.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, qemuLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // pid_ is filled by posix_spawn; on failure it is reset to -1 so Running and Stop see no
    // process.
    const int spawned = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    // Start succeeds only once the QMP handshake has completed.
    return connect(socket);
}

bool Machine::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // The exited child is reaped here, and pid_ is cleared so later calls never signal a reused
    // pid; a waitpid error counts as still running.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Rereads the whole console.log every 100 ms.
bool Machine::AwaitConsole(const std::string& text, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (ConsoleText().find(text) != std::string::npos) return true;
        // Checked once more after QEMU exits, because the text may have landed between the last
        // check and the exit.
        if (!Running()) return ConsoleText().find(text) != std::string::npos;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::optional<int> Machine::AwaitExit(Clock::duration limit) {
    if (!AwaitConsole("@@corvane-vm exit ", limit)) return std::nullopt;
    const std::string text = ConsoleText();
    const size_t at = text.find("@@corvane-vm exit ");
    // The number right after the first marker is parsed by atoi: "@@corvane-vm exit 3" gives 3.
    return std::atoi(text.c_str() + at + std::strlen("@@corvane-vm exit "));
}

Qmp Machine::Command(const std::string& name, const std::string& arguments) {
    Qmp result;
    if (qmp_ < 0) return result;
    // name and arguments are placed into the JSON as given; arguments must already be an object's
    // text.
    std::string line = "{\"execute\": \"" + name + "\"";
    if (!arguments.empty()) line += ", \"arguments\": " + arguments;
    line += "}\n";
    // MSG_NOSIGNAL turns a closed socket into a failed send rather than SIGPIPE; any failure gives
    // ok false and an empty reply.
    if (::send(qmp_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return result;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        std::string reply;
        if (!readLine(&reply, end)) break;
        // Events that arrive before the reply are kept in events_ for Events(); a line counts as
        // an event only if it has no "return".
        if (reply.find("\"event\"") != std::string::npos && reply.find("\"return\"") == std::string::npos) {
            events_ += reply + "\n";
            continue;
        }
        // An {"error": ...} reply ends the wait too, but with ok false.
        result.ok = reply.find("\"return\"") != std::string::npos;
        result.reply = reply;
        return result;
    }
    return result;
}

const std::string& Machine::Events() {
    std::string line;
    while (readLine(&line, Clock::now())) events_ += line + "\n";
    return events_;
}

void Machine::Stop() {
    if (pid_ > 0) {
        // QEMU gets 10 s to quit over QMP before SIGKILL. pid_, qmp_ and socketDir_ are all reset,
        // so the destructor's second call does nothing more.
        Command("quit");
        const auto end = Clock::now() + 10s;
        while (Running() && Clock::now() < end) std::this_thread::sleep_for(50ms);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (qmp_ >= 0) ::close(qmp_);
    qmp_ = -1;
    if (!socketDir_.empty()) {
        std::error_code ignored;
        fs::remove_all(socketDir_, ignored);
        socketDir_.clear();
    }
}

std::vector<std::string> Machine::ResultFiles() const {
    std::vector<std::string> names;
    // The iterator throws if results is missing; the constructor creates it. Subfolders are listed
    // too.
    for (const auto& entry : fs::directory_iterator(Results())) {
        const std::string name = entry.path().filename().string();
        if (name != ".vm") names.push_back(name);
    }
    // Sorted, so cases can compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> Machine::Report() const {
    std::map<std::string, std::string> values;
    std::stringstream lines(ReadFile(Results() / "report").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        // The key ends at the first '='. Lines without one are skipped, and a repeated key keeps
        // its last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool Machine::connect(const std::string& socket) {
    const auto end = Clock::now() + 30s;
    // QEMU creates the socket only after it starts, so connection is retried every 50 ms for up to
    // 30 s while it still runs.
    while (Clock::now() < end && Running()) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is cut to fit sun_path; the zeroed address supplies the terminator.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            qmp_ = fd;
            std::string greeting;
            // QMP first sends a greeting line, and no command is accepted until qmp_capabilities
            // ends the negotiation.
            if (!readLine(&greeting, Clock::now() + 30s)) return false;
            return Command("qmp_capabilities").ok;
        }
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool Machine::readLine(std::string* line, Clock::time_point end) {
    for (;;) {
        // Complete lines already in buffer_ are served first, so several lines from one recv
        // survive across calls; a partial line waits there.
        const size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            *line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{qmp_, POLLIN, 0};
        // Time left below zero is clamped to 0, which makes poll a check that does not wait; a
        // timeout, a closed socket or an error gives false.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(qmp_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Braces inside strings are skipped, and a backslash skips the character after it. From [{"a":
// {"b": 1}}, {"c": "}"}] it returns {"a": {"b": 1}} and {"c": "}"}; an unclosed last object is
// dropped.
std::vector<std::string> ListObjects(const std::string& list) {
    std::vector<std::string> objects;
    int depth = 0;
    size_t start = 0;
    bool inString = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' && depth++ == 0) start = i;
        else if (c == '}' && --depth == 0) objects.push_back(list.substr(start, i + 1 - start));
    }
    return objects;
}

// The reply's first '[' opens the return list. An entry is matched on "device": "<id>" with QEMU's
// exact spacing, and the flags are found by text anywhere inside that entry.
std::optional<DriveState> QueryDrive(Machine& machine, const std::string& id) {
    const Qmp reply = machine.Command("query-block");
    if (!reply.ok) return std::nullopt;
    const size_t list = reply.reply.find('[');
    if (list == std::string::npos) return std::nullopt;
    for (const std::string& entry : ListObjects(reply.reply.substr(list))) {
        if (entry.find("\"device\": \"" + id + "\"") == std::string::npos) continue;
        DriveState state;
        state.inserted = entry.find("\"inserted\"") != std::string::npos;
        state.trayOpen = entry.find("\"tray_open\": true") != std::string::npos;
        state.locked = entry.find("\"locked\": true") != std::string::npos;
        return state;
    }
    return std::nullopt;
}

}  // namespace vmrig
