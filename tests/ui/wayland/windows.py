# The running program's windows as the accessibility bus tells them, one a
# line: <role>|<name>|<width>|<height>|<text of its labels, joined by "/">.
#     windows.py <program>
import sys

import pyatspi


def labels(node, out):
    if node is None:
        return
    if node.getRoleName() == "label" and node.name:
        out.append(node.name.replace("\n", "\\n"))
    for i in range(node.childCount):
        labels(node.getChildAtIndex(i), out)


lines = []
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != sys.argv[1]:
        continue
    for window in app:
        if window is None:
            continue
        box = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        texts = []
        labels(window, texts)
        lines.append(f"{window.getRoleName()}|{window.name}|{box.width}|{box.height}|{'/'.join(texts)}")
print("\n".join(lines))
