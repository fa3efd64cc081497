// Backup and restore of a whole card behind a card reader of a card's speed,
// on a real kernel: the machine tests' guest (tests/vm/vm_rig.h) with its USB
// card reader throttled by QEMU, Corvane's jobs (bench_vm_job) beside dd +
// cmp doing the same work, and both beside what the reader allows.
//
//   bench_vm [MiB [pairs [MB/s [requests/s | udisks]]]]
//            (default 256 MiB, 3 pairs, 20 MB/s, no charge per request)
//
// With "udisks" the pairs are Corvane as root (the direct open) and Corvane
// as an ordinary user, the card opened through udisks2 (the guest starts
// the system bus, udevd, polkitd with a rule allowing it, and udisksd).
//
// The reader moves MB/s for reads and writes together; with requests/s it
// also charges for every request, as a real USB reader and a card's
// controller do. A backup reads the card twice (the copy, then the
// comparison), a restore writes it once and reads it back once: each needs
// at least two passes over the card, the device limit. It is measured in
// every pair, one read pass and one write pass by dd at 1 MiB, and shown
// beside what the byte rate alone allows (2 x size / rate).
// The runs go in pairs, Corvane then dd + cmp at 1 MiB and at 51,200 bytes,
// each ratio taken within its pair, and the median of those is reported:
// the host's pace drifts from minute to minute, and a pair sees the same
// pace on both sides. The image lives in the guest's memory, so the card
// is the only slow side; every read of the card comes from the medium
// (direct I/O, or a dropped cache). Corvane's peak resident memory is the
// job process's own (its whole process, program and libraries included).
#include "tests/vm/vm_rig.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace vmrig;

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double rate = argc > 3 ? std::atof(argv[3]) : 20;
    const bool udisks = argc > 4 && std::string(argv[4]) == "udisks";
    const uint64_t requests = argc > 4 && !udisks ? std::strtoull(argv[4], nullptr, 10) : 0;
    const uint64_t size = mib << 20;

    const std::string why = WhyNoMachine();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const Paths paths{CORVANE_SOURCE_DIR, CORVANE_VM_DIR "/guest", CORVANE_VM_DIR "/runs"};
    if (!fs::exists(paths.guest / "vmlinuz")) {
        std::fprintf(stderr, "building the guest into %s\n", paths.guest.c_str());
        const std::string failed = BuildGuest(paths);
        if (!failed.empty()) {
            std::fprintf(stderr, "%s\n", failed.c_str());
            return 1;
        }
    }
    Machine machine(paths, "bench_vm");
    std::fprintf(stderr, "writing a %llu MiB card\n", (unsigned long long)mib);
    MakeDiskImage(machine.Folder() / "card.raw", size, 0xBE4C0001, 7);
    Disk card{"card", machine.Folder() / "card.raw", Disk::UsbRemovable, 1};
    card.bytesPerSecond = static_cast<uint64_t>(rate * 1e6);
    card.requestsPerSecond = requests;

    // In the guest: each pair is Corvane's job, then dd + cmp's at 1 MiB and
    // at 51,200 bytes; backups first, then restores of the image just made;
    // then the device limit, one read and one write pass at 1 MiB. Lines of
    // "kind seconds [peak KiB]" to /results/times.
    const std::string job = CORVANE_VM_JOB;
    const std::string script = R"sh(set -e
for i in $(seq 300); do [ -e /sys/block/sda/size ] && [ "$(cat /sys/block/sda/size)" -gt 0 ] && break; sleep 0.1; done
mkdir -p /tmp/bench && mount -t tmpfs -o size=ROOMm tmpfs /tmp/bench
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
since() { awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
ddbackup() {
  cold; s=$(date +%s.%N)
  dd if=/dev/sda of=/tmp/bench/copy.bin bs=$1 iflag=direct conv=fsync status=none
  cold; cmp /dev/sda /tmp/bench/copy.bin
  echo "dd$1-backup $(since "$s")" >> /results/times
}
ddrestore() {
  cold; s=$(date +%s.%N)
  dd if=/tmp/bench/copy.bin of=/dev/sda bs=$1 oflag=direct conv=fsync status=none
  cold; cmp /tmp/bench/copy.bin /dev/sda
  echo "dd$1-restore $(since "$s")" >> /results/times
}
for n in $(seq PAIRS); do
  cold; t=$(JOB backup sda /tmp/bench/image.bin); echo "corvane-backup $t" >> /results/times
  ddbackup 1M; ddbackup 51200
  cold; t=$(JOB restore sda /tmp/bench/image.bin); echo "corvane-restore $t" >> /results/times
  ddrestore 1M; ddrestore 51200
  cold; s=$(date +%s.%N)
  dd if=/dev/sda of=/dev/null bs=1M iflag=direct status=none
  echo "limit-read $(since "$s")" >> /results/times
  cold; s=$(date +%s.%N)
  dd if=/tmp/bench/copy.bin of=/dev/sda bs=1M oflag=direct conv=fsync status=none
  echo "limit-write $(since "$s")" >> /results/times
done
cmp /tmp/bench/image.bin /dev/sda
)sh";
    auto replaced = [](std::string text, const std::string& word, const std::string& by) {
        for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), by);
        return text;
    };
    // The same jobs, direct as root and through udisks2 as the desktop's
    // user (tests/vm/guest/cases.sh sets the disk stack up).
    const std::string udisksScript = R"sh(set -e
for i in $(seq 300); do [ -e /sys/block/sda/size ] && [ "$(cat /sys/block/sda/size)" -gt 0 ] && break; sleep 0.1; done
mkdir -p /tmp/bench && mount -t tmpfs -o size=ROOMm tmpfs /tmp/bench
LIB=SOURCE/tests/vm/guest/lib.sh
. "$LIB"; . SOURCE/tests/vm/guest/cases.sh
set +e
start_disk_stack
add_desktop_user
polkit_rule allow
set -e
chown 1500:1500 /tmp/bench
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
user() { setpriv --reuid=1500 --regid=1500 --clear-groups "$@"; }
for n in $(seq PAIRS); do
  cold; echo "corvane-backup $(JOB backup sda /tmp/bench/image.bin)" >> /results/times
  cold; echo "udisks-backup $(user JOB backup sda /tmp/bench/image.bin)" >> /results/times
  cold; echo "corvane-restore $(JOB restore sda /tmp/bench/image.bin)" >> /results/times
  cold; echo "udisks-restore $(user JOB restore sda /tmp/bench/image.bin)" >> /results/times
done
cmp /tmp/bench/image.bin /dev/sda
echo "opens $(grep -c member=OpenDevice /tmp/udisks-calls.log)" >> /results/times
)sh";
    // The files live on a tmpfs of their own, with room for the image, its
    // new file and dd's copy at once (the guest's root has 512 MiB in all).
    std::string guestScript = udisks ? udisksScript : script;
    for (const auto& [word, by] : {std::pair<std::string, std::string>{"PAIRS", std::to_string(pairs)},
                                   {"JOB", job},
                                   {"ROOM", std::to_string(3 * mib + 16)},
                                   {"SOURCE", CORVANE_SOURCE_DIR}})
        guestScript = replaced(guestScript, word, by);
    if (!machine.Start({card}, guestScript, static_cast<int>(1024 + 4 * mib))) {
        std::fprintf(stderr, "QEMU did not start\n");
        return 1;
    }
    const auto status = machine.AwaitExit(std::chrono::seconds(120 + pairs * 4 * (60 + 3 * size / (1 << 20))));
    if (status != 0) {
        std::fprintf(stderr, "the guest failed; its console:\n%s\n", machine.ConsoleText().c_str());
        return 1;
    }
    std::map<std::string, std::vector<double>> times, peaks;
    std::stringstream lines(ReadFile(machine.Results() / "times").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        double seconds = 0, peak = 0;
        if (!(fields >> kind >> seconds)) continue;
        times[kind].push_back(seconds);
        if (fields >> peak) peaks[kind].push_back(peak);
    }
    const std::string accel = machine.Accel();
    machine.Stop();
    fs::remove_all(machine.Folder());

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double byteLimit = 2.0 * size / (rate * 1e6);
    if (udisks) {
        std::printf("card: %llu MiB behind a USB reader at %.0f MB/s (reads and writes together), %s, %d pairs\n",
                    (unsigned long long)mib, rate, accel == "kvm" ? "KVM" : "TCG", pairs);
        std::printf("device limit for either job (two passes over the card): %.2f s\n\n", byteLimit);
        std::printf("OpenDevice calls made: %.0f (one per job through udisks2)\n\n",
                    times["opens"].empty() ? -1.0 : times["opens"][0]);
        std::printf("%-10s %14s %14s %16s %18s %18s\n", "job", "direct s", "udisks2 s", "udisks2/direct",
                    "direct/limit", "udisks2/limit");
        for (const char* kind : {"backup", "restore"}) {
            const auto& ours = times[std::string("corvane-") + kind];
            const auto& theirs = times[std::string("udisks-") + kind];
            if (ours.size() != static_cast<size_t>(pairs) || theirs.size() != static_cast<size_t>(pairs)) {
                std::fprintf(stderr, "the guest timed %zu and %zu %s runs of %d\n", ours.size(), theirs.size(), kind,
                             pairs);
                return 1;
            }
            std::vector<double> ratios;
            for (int i = 0; i < pairs; ++i) ratios.push_back(theirs[i] / ours[i]);
            std::printf("%-10s %14.2f %14.2f %16.2f %18.2f %18.2f\n", kind, median(ours), median(theirs),
                        median(ratios), median(ours) / byteLimit, median(theirs) / byteLimit);
        }
        std::printf("\n(udisks2/direct: median of the per-pair ratios; the others: medians of the times)\n");
        return 0;
    }
    std::vector<double> limits;
    for (size_t i = 0; i < times["limit-read"].size() && i < times["limit-write"].size(); ++i)
        limits.push_back(times["limit-read"][i] + times["limit-write"][i]);
    if (limits.size() != static_cast<size_t>(pairs)) {
        std::fprintf(stderr, "the guest timed %zu device limits of %d\n", limits.size(), pairs);
        return 1;
    }
    const double limit = median(limits);
    std::printf("card: %llu MiB behind a USB reader at %.0f MB/s", (unsigned long long)mib, rate);
    if (requests) std::printf(" and %llu requests/s", (unsigned long long)requests);
    std::printf(" (reads and writes together), %s, %d pairs\n", accel == "kvm" ? "KVM" : "TCG", pairs);
    std::printf("device limit for either job, one read and one write pass by dd at 1 MiB: %.2f s"
                " (the byte rate alone: %.2f s)\n\n",
                limit, byteLimit);
    std::printf("%-8s %10s %10s %10s %12s %14s %14s %14s %10s\n", "job", "Corvane s", "dd+cmp 1M", "dd+cmp 51200",
                "Corvane/limit", "Corvane/dd 1M", "dd 1M/limit", "dd 51200/limit", "peak MiB");
    for (const char* kind : {"backup", "restore"}) {
        const auto& ours = times[std::string("corvane-") + kind];
        const auto& big = times[std::string("dd1M-") + kind];
        const auto& small = times[std::string("dd51200-") + kind];
        const auto& peak = peaks[std::string("corvane-") + kind];
        const auto n = static_cast<size_t>(pairs);
        if (ours.size() != n || big.size() != n || small.size() != n) {
            std::fprintf(stderr, "the guest timed %zu, %zu and %zu %s runs of %d\n", ours.size(), big.size(),
                         small.size(), kind, pairs);
            return 1;
        }
        std::vector<double> toLimit, toDd;
        for (size_t i = 0; i < n; ++i) {
            toLimit.push_back(ours[i] / limits[i]);
            toDd.push_back(ours[i] / big[i]);
        }
        std::printf("%-8s %10.2f %10.2f %10.2f %12.2f %14.2f %14.2f %14.2f %10.1f\n", kind, median(ours),
                    median(big), median(small), median(toLimit), median(toDd), median(big) / limit,
                    median(small) / limit, peak.empty() ? 0.0 : *std::max_element(peak.begin(), peak.end()) / 1024);
    }
    std::printf("\n(Corvane/limit and Corvane/dd 1M: medians of the per-pair ratios; the times: medians;"
                " peak: the largest of the job process's peaks)\n");
    return 0;
}
