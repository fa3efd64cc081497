// Backup and restore of a whole card behind a card reader of a card's speed,
// on a real kernel: the machine tests' guest (tests/vm/vm_rig.h) with its USB
// card reader throttled by QEMU, Corvane's jobs (bench_vm_job) beside dd +
// cmp doing the same work, and both beside what the reader allows.
//
//   bench_vm [MiB [pairs [MB/s [udisks]]]]     (default 256 MiB, 3 pairs, 20 MB/s)
//
// With "udisks" the pairs are Corvane as root (the direct open) and Corvane
// as an ordinary user, the card opened through udisks2 (the guest starts
// the system bus, udevd, polkitd with a rule allowing it, and udisksd).
//
// The reader moves MB/s for reads and writes together. A backup reads the
// card twice (the copy, then the comparison), a restore writes it once and
// reads it back once: each needs at least 2 x size / rate, the device limit.
// The runs go in pairs, Corvane then dd + cmp, each ratio taken within its
// pair, and the median of those is reported: the host's pace drifts from
// minute to minute, and a pair sees the same pace on both sides. The image
// lives in the guest's memory, so the card is the only slow side; every
// read of the card comes from the medium (direct I/O, or a dropped cache).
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

    // In the guest: each pair is Corvane's job, then dd + cmp's; backups
    // first, then restores of the image just made. Times to /results/times.
    const std::string job = CORVANE_VM_JOB;
    const std::string script = R"sh(set -e
for i in $(seq 300); do [ -e /sys/block/sda/size ] && [ "$(cat /sys/block/sda/size)" -gt 0 ] && break; sleep 0.1; done
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
since() { awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
for n in $(seq PAIRS); do
  cold; echo "corvane-backup $(JOB backup sda /tmp/image.bin)" >> /results/times
  cold; s=$(date +%s.%N)
  dd if=/dev/sda of=/tmp/copy.bin bs=1M iflag=direct conv=fsync status=none
  cold; cmp /dev/sda /tmp/copy.bin
  echo "dd-backup $(since "$s")" >> /results/times
  cold; echo "corvane-restore $(JOB restore sda /tmp/image.bin)" >> /results/times
  cold; s=$(date +%s.%N)
  dd if=/tmp/copy.bin of=/dev/sda bs=1M oflag=direct conv=fsync status=none
  cold; cmp /tmp/copy.bin /dev/sda
  echo "dd-restore $(since "$s")" >> /results/times
done
cmp /tmp/image.bin /dev/sda
)sh";
    auto replaced = [](std::string text, const std::string& word, const std::string& by) {
        for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), by);
        return text;
    };
    // The same jobs, direct as root and through udisks2 as the desktop's
    // user (tests/vm/guest/cases.sh sets the disk stack up).
    const std::string udisksScript = R"sh(set -e
for i in $(seq 300); do [ -e /sys/block/sda/size ] && [ "$(cat /sys/block/sda/size)" -gt 0 ] && break; sleep 0.1; done
LIB=SOURCE/tests/vm/guest/lib.sh
. "$LIB"; . SOURCE/tests/vm/guest/cases.sh
set +e
start_disk_stack
add_desktop_user
polkit_rule allow
set -e
mkdir -p /tmp/bench && chown 1500:1500 /tmp/bench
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
    const std::string guestScript = replaced(
        replaced(replaced(udisks ? udisksScript : script, "PAIRS", std::to_string(pairs)), "JOB", job), "SOURCE",
        CORVANE_SOURCE_DIR);
    if (!machine.Start({card}, guestScript, static_cast<int>(1024 + 3 * mib))) {
        std::fprintf(stderr, "QEMU did not start\n");
        return 1;
    }
    const auto status = machine.AwaitExit(std::chrono::seconds(120 + pairs * 4 * (60 + 3 * size / (1 << 20))));
    if (status != 0) {
        std::fprintf(stderr, "the guest failed; its console:\n%s\n", machine.ConsoleText().c_str());
        return 1;
    }
    std::map<std::string, std::vector<double>> times;
    std::stringstream lines(ReadFile(machine.Results() / "times").value_or(""));
    for (std::string kind; lines >> kind;) {
        double seconds = 0;
        lines >> seconds;
        times[kind].push_back(seconds);
    }
    const std::string accel = machine.Accel();
    machine.Stop();
    fs::remove_all(machine.Folder());

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double limit = 2.0 * size / (rate * 1e6);
    std::printf("card: %llu MiB behind a USB reader at %.0f MB/s (reads and writes together), %s, %d pairs\n",
                (unsigned long long)mib, rate, accel == "kvm" ? "KVM" : "TCG", pairs);
    std::printf("device limit for either job (two passes over the card): %.2f s\n\n", limit);
    const std::string other = udisks ? "udisks" : "dd";
    const std::string otherName = udisks ? "udisks2" : "dd+cmp";
    if (udisks) std::printf("OpenDevice calls made: %.0f (one per job through udisks2)\n\n", times["opens"].empty() ? -1.0 : times["opens"][0]);
    std::printf("%-10s %14s %14s %16s %18s %18s\n", "job", udisks ? "direct s" : "Corvane s", (otherName + " s").c_str(),
                udisks ? "udisks2/direct" : "Corvane/dd+cmp", udisks ? "direct/limit" : "Corvane/limit",
                (otherName + "/limit").c_str());
    for (const char* kind : {"backup", "restore"}) {
        const auto& ours = times[std::string("corvane-") + kind];
        const auto& theirs = times[other + "-" + kind];
        if (ours.size() != static_cast<size_t>(pairs) || theirs.size() != static_cast<size_t>(pairs)) {
            std::fprintf(stderr, "the guest timed %zu and %zu %s runs of %d\n", ours.size(), theirs.size(), kind, pairs);
            return 1;
        }
        std::vector<double> ratios;
        for (int i = 0; i < pairs; ++i) ratios.push_back(udisks ? theirs[i] / ours[i] : ours[i] / theirs[i]);
        std::printf("%-10s %14.2f %14.2f %16.2f %18.2f %18.2f\n", kind, median(ours), median(theirs), median(ratios),
                    median(ours) / limit, median(theirs) / limit);
    }
    std::printf("\n(%s: median of the per-pair ratios; the others: medians of the times)\n",
                udisks ? "udisks2/direct" : "Corvane/dd+cmp");
    return 0;
}
