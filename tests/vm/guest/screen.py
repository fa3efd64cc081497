# What the running corvane shows, as the desktop's accessibility bus tells
# it (the view a screen reader has): every window of the program, each
# widget on a line of its own, indented by depth,
#     <role>|<name>|<text>|<state>
# where state holds "focused" and "disabled" when they apply.
# With --focus it prints only where the main window's focus is, as
# "<role> <n>": the n-th control of that role in the window ("push button
# 5"), or "none".
# Run with the guest's system python3 while corvane runs with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the same session bus.
import sys

import pyatspi


def walk(node, depth, out):
    try:
        role, name = node.getRoleName(), node.name or ""
    except Exception:
        return
    text = ""
    try:
        t = node.queryText()
        text = t.getText(0, -1)
    except Exception:
        pass
    flags = []
    try:
        states = node.getState()
        if states.contains(pyatspi.STATE_FOCUSED):
            flags.append("focused")
        if not states.contains(pyatspi.STATE_ENABLED):
            flags.append("disabled")
    except Exception:
        pass
    flat = lambda s: s.replace("\n", "\\n").replace("|", "/")
    out.append("  " * depth + f"{role}|{flat(name)}|{flat(text)}|{' '.join(flags)}")
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def focus(app):
    for window in app:
        if window is None or window.name != "Corvane":
            continue
        seen = {}
        for control in window:
            if control is None:
                continue
            role = control.getRoleName()
            seen[role] = seen.get(role, 0) + 1
            if control.getState().contains(pyatspi.STATE_FOCUSED):
                return f"{role} {seen[role]}"
    return "none"


args = [a for a in sys.argv[1:] if not a.startswith("--")]
program = args[0] if args else "corvane"
lines = []
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == program:
        if "--focus" in sys.argv:
            lines.append(focus(app))
        else:
            walk(app, 0, lines)
print("\n".join(lines))
sys.exit(0 if lines else 1)
