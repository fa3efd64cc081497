// Backup and restore of a whole card behind a card reader of a card's speed,
// on a real kernel: the machine tests' guest (tests/vm/vm_rig.h) with its USB
// card reader throttled by QEMU, Corvane's jobs (bench_vm_job) beside dd +
// cmp doing the same work, and both beside what the reader allows.
//
//   bench_vm [MiB [pairs [MB/s [requests/s | udisks [person | trace]]]]]
//            (default 256 MiB, 3 pairs, 20 MB/s, no charge per request)
//
// With "person" every pair also has the person's measure: the real corvane
// on the guest's X server, started as the machine tests start it, the
// image's name typed and the job started by keys, timed from the key that
// starts the job (the backup's button, the Yes of the restore's question)
// to the end-of-job box (bench/vm/box_clock.py: the key sent through XTest,
// the box seen as X maps it). Beside it, the card's first and last request
// as the kernel counts them (read every 20 ms): the launch's work before
// the first, the end's after the last, and the card's pauses between. The
// icon themes sit on a tmpfs in the guest, as on a desktop's own disk. With
// "trace" only the person's jobs run, under strace -f -tt -T, whose logs
// stay in the run's folder.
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

namespace {

// One of the person's jobs, as box_clock.py timed it: seconds from the key
// to the box, to the card's first and last request; the pauses between.
struct Clocked {
    double box = 0, first = -1, last = -1, wall = 0;
    std::string title, gaps;
};

// The seconds of the card's pauses, "start+length,...".
double PausedSeconds(const std::string& gaps) {
    double total = 0;
    std::stringstream list(gaps);
    for (std::string gap; std::getline(list, gap, ',');) {
        const size_t plus = gap.find('+');
        if (plus != std::string::npos) total += std::atof(gap.c_str() + plus + 1);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double rate = argc > 3 ? std::atof(argv[3]) : 20;
    const bool udisks = argc > 4 && std::string(argv[4]) == "udisks";
    const uint64_t requests = argc > 4 && !udisks ? std::strtoull(argv[4], nullptr, 10) : 0;
    const std::string mode = argc > 5 && !udisks ? argv[5] : "";
    const bool trace = mode == "trace", person = mode == "person" || trace;
    if (!mode.empty() && !person) {
        std::fprintf(stderr, "usage: bench_vm [MiB [pairs [MB/s [requests/s | udisks [person | trace]]]]]\n");
        return 2;
    }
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
person() { :; }
PERSON
for n in $(seq PAIRS); do
  person backup
  if [ -z "TRACE" ]; then
    cold; t=$(JOB backup sda /tmp/bench/image.bin); echo "corvane-backup $t" >> /results/times
    ddbackup 1M; ddbackup 51200
  fi
  person restore
  [ -n "TRACE" ] && continue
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
    // The person's jobs: corvane as tests/vm/guest/cases.sh drives it, one
    // start for each job, the image's name typed, the focus taken to the
    // button, then the clock. A backup writes a new image name each time, so
    // nothing asks before it starts. Every box up to the eject notice is
    // answered; the first tells whether the job succeeded. The card the job
    // ejected is loaded again (its tray closed) for the next run. Lines of
    // "person-<job> box first last title wall gaps" to /results/times.
    const std::string personSteps = R"sh(
CORVANE='PROGRAM'
LIB=SOURCE/tests/vm/guest/lib.sh
CARD_PORT=1
. "$LIB"; . SOURCE/tests/vm/guest/cases.sh
# The icon themes on a tmpfs, as a desktop's own disk has them: Qt looks
# for a box's icon in every folder of the theme (some 3,000 names, none of
# them there), and each failed lookup crosses the rig's share of the host's
# root, seconds in all under emulation.
for d in /usr/share/icons /usr/share/pixmaps; do
  mkdir -p "/tmp/local$d" && mount -t tmpfs tmpfs "/tmp/local$d" && cp -a "$d/." "/tmp/local$d/" &&
    mount --bind "/tmp/local$d" "$d"
done
start_x
reinsert() {
  eject -t /dev/sda 2>/dev/null
  for i in $(seq 300); do
    dd if=/dev/sda of=/dev/null bs=512 count=1 iflag=direct status=none 2>/dev/null
    [ "$(cat /sys/block/sda/size)" -gt 0 ] && return 0
    sleep 0.1
  done
  die "the card did not come back after its eject"
}
person() {
  set +e
  local key=space line first
  [ "$1" = backup ] && rm -f /tmp/bench/image.bin
  [ -n "TRACE" ] && CORVANE_EXEC="strace -f -tt -T -o /results/strace-$1-$n.txt $CORVANE"
  start_corvane
  type_file_name /tmp/bench/image.bin
  if [ "$1" = backup ]; then
    tab_to "$BACKUP"
  else
    press "$RESTORE"
    await_box 120 || die "no question before the restore"
    xdotool windowfocus --sync "$BOX"
    key=Return
  fi
  cold
  line=$(/usr/bin/python3 SOURCE/bench/vm/box_clock.py "$key" sda) || die "no box after the $1's key"
  boxes_until_eject "person-$1-$n" 120 || die "the $1 never asked for the card's eject"
  first=/results/screens/person-$1-$n-1.txt
  if grep -q "eject the CF card" "$first"; then
    echo "person-$1 $line" >> /results/times
  else
    echo "person-$1-failed $line" >> /results/times
    echo "guest: the person's $1 failed: $(cat "$first")"
  fi
  quit_corvane
  reinsert
  set -e
}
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
    guestScript = replaced(guestScript, "PERSON", person ? personSteps : "");
    // Traced, only the person's jobs run.
    guestScript = replaced(guestScript, "TRACE", trace ? "yes" : "");
    for (const auto& [word, by] : {std::pair<std::string, std::string>{"PAIRS", std::to_string(pairs)},
                                   {"PROGRAM", CORVANE_PROGRAM},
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
    std::map<std::string, std::vector<Clocked>> clocked;
    std::stringstream lines(ReadFile(machine.Results() / "times").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        double seconds = 0, peak = 0;
        if (!(fields >> kind >> seconds)) continue;
        times[kind].push_back(seconds);
        if (kind.rfind("person-", 0) == 0) {
            Clocked c;
            c.box = seconds;
            fields >> c.first >> c.last >> c.title >> c.wall >> c.gaps;
            clocked[kind].push_back(c);
        } else if (fields >> peak) {
            peaks[kind].push_back(peak);
        }
    }
    const std::string accel = machine.Accel();
    machine.Stop();
    // A traced run's logs are what it is for: they stay.
    if (!trace) fs::remove_all(machine.Folder());

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double byteLimit = 2.0 * size / (rate * 1e6);
    if (trace) {
        std::printf("traced person's jobs (strace -f -tt -T), %llu MiB card; logs in %s/results\n",
                    (unsigned long long)mib, machine.Folder().c_str());
        std::printf("%-8s %8s %10s %10s %8s %18s  %s\n", "job", "box s", "first s", "last s", "box", "key (epoch s)",
                    "card's pauses (start+length)");
        for (const char* kind : {"backup", "restore"})
            for (const Clocked& c : clocked[std::string("person-") + kind])
                std::printf("%-8s %8.3f %10.3f %10.3f %8s %18.3f  %s\n", kind, c.box, c.first, c.last,
                            c.title.c_str(), c.wall, c.gaps.c_str());
        return 0;
    }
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
    if (!person) return 0;

    // The person's measure beside the headless job and dd + cmp, each over
    // the limit of its own pair.
    std::printf("\nthe person's measure: corvane on X, from the key to the end-of-job box\n");
    std::printf("%-8s %9s %14s %18s %10s %12s %10s %10s %10s %9s\n", "job", "person s", "person/limit",
                "(lowest-highest)", "job/limit", "dd 1M/limit", "launch s", "card s", "paused s", "end s");
    bool failed = false;
    for (const char* kind : {"backup", "restore"}) {
        const std::string name = std::string("person-") + kind;
        const auto& runs = clocked[name];
        const auto& ours = times[std::string("corvane-") + kind];
        const auto& big = times[std::string("dd1M-") + kind];
        if (!times[name + "-failed"].empty()) {
            std::fprintf(stderr, "%zu of the person's %s runs ended with a failure box\n",
                         times[name + "-failed"].size(), kind);
            failed = true;
        }
        if (runs.size() != static_cast<size_t>(pairs)) {
            std::fprintf(stderr, "the guest timed %zu of the person's %s runs of %d\n", runs.size(), kind, pairs);
            return 1;
        }
        std::vector<double> seconds, toLimit, jobToLimit, ddToLimit, launch, busy, paused, end;
        for (size_t i = 0; i < runs.size(); ++i) {
            const Clocked& c = runs[i];
            seconds.push_back(c.box);
            toLimit.push_back(c.box / limits[i]);
            jobToLimit.push_back(ours[i] / limits[i]);
            ddToLimit.push_back(big[i] / limits[i]);
            launch.push_back(c.first);
            busy.push_back(c.last - c.first);
            paused.push_back(PausedSeconds(c.gaps));
            end.push_back(c.box - c.last);
        }
        std::printf("%-8s %9.2f %14.2f %18s %10.2f %12.2f %10.2f %10.2f %10.2f %9.2f\n", kind, median(seconds),
                    median(toLimit),
                    (std::to_string(*std::min_element(toLimit.begin(), toLimit.end())).substr(0, 4) + "-" +
                     std::to_string(*std::max_element(toLimit.begin(), toLimit.end())).substr(0, 4))
                        .c_str(),
                    median(jobToLimit), median(ddToLimit), median(launch), median(busy), median(paused),
                    median(end));
    }
    std::printf("\n(ratios: medians of the per-pair ratios; launch: key to the card's first request; card: first"
                " to last request; paused: the card's pauses over 0.15 s between them; end: last request to the"
                " box; the box is seen when X maps it, the card every 20 ms)\n");
    std::printf("\neach pair, key to box / headless job / limit, seconds; the card's pauses (start+length):\n");
    for (size_t i = 0; i < static_cast<size_t>(pairs); ++i)
        for (const char* kind : {"backup", "restore"}) {
            const Clocked& c = clocked[std::string("person-") + kind][i];
            std::printf("  %zu %-8s %7.2f %7.2f %7.2f  launch %.2f end %.2f  %s\n", i + 1, kind, c.box,
                        times[std::string("corvane-") + kind][i], limits[i], c.first, c.box - c.last,
                        c.gaps.c_str());
        }
    return failed ? 1 : 0;
}
