# The person's clock, in the guest: presses one key on the X display (as
# xdotool does, through XTest) and times from that key to the next message
# box the program maps (a window named "Message" or "Error"), while it
# watches the card's request counters in /sys/block/<disk>/stat.
#
#   box_clock.py <key> <disk> [poll ms]
#
# Prints one line, in seconds from the key:
#   <box> <first request> <last request> <title> <wall clock of the key> <gaps>
# where gaps lists the pauses of the card of more than 0.15 s between its
# first and last request as "start+length,...", or "-". The box is seen
# through X's own notice of the window's mapping (no polling); the card is
# read every poll ms (20 by default), so its times are good to that.
# Exit status 1 when no box came within 30 minutes.
import ctypes
import select
import sys
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
GAP = 0.15

key, disk = sys.argv[1], sys.argv[2]
poll = (float(sys.argv[3]) if len(sys.argv) > 3 else 20.0) / 1000

x = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", MapEvent), ("pad", ctypes.c_long * 24)]


display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
x.XSelectInput(display, x.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
x.XSync(display, 0)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(key.encode()))
if not code:
    sys.exit("no key " + key)
stat_path = f"/sys/block/{disk}/stat"


def card():
    try:
        with open(stat_path) as f:
            fields = f.read().split()
    except OSError:
        return None
    # Everything but the times the kernel keeps (ticks and waits): the
    # counts of requests and sectors, and what is in flight.
    return tuple(fields[i] for i in (0, 1, 2, 4, 5, 6, 8, 11, 12, 13, 15) if i < len(fields))


before = card()
wall = time.time()
start = time.monotonic()
xtest.XTestFakeKeyEvent(display, code, 1, 0)
xtest.XTestFakeKeyEvent(display, code, 0, 0)
x.XFlush(display)

fd = x.XConnectionNumber(display)
event = Event()
first = last = None
gaps = []
box = title = None
limit = start + 1800
while box is None and time.monotonic() < limit:
    while x.XPending(display):
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != MAP_NOTIFY:
            continue
        name = ctypes.c_char_p()
        if x.XFetchName(display, event.map.window, ctypes.byref(name)) and name.value in (b"Message", b"Error"):
            box, title = time.monotonic() - start, name.value.decode()
            break
    if box is not None:
        break
    now = card()
    if now is not None and now != before:
        t = time.monotonic() - start
        if first is None:
            first = t
        elif t - last > GAP:
            gaps.append(f"{last:.3f}+{t - last:.3f}")
        last = t
        before = now
    select.select([fd], [], [], poll)

if box is None:
    sys.exit(1)
first = -1 if first is None else first
last = -1 if last is None else last
print(f"{box:.3f} {first:.3f} {last:.3f} {title} {wall:.3f} {','.join(gaps) or '-'}")
