# Presses the push button of the given name in the running program's main
# window through the accessibility bus, as a screen reader's user does.
#     press.py <program> <button name>
import sys

import pyatspi


def find(node, role, name):
    if node is None:
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), role, name)
        if found is not None:
            return found
    return None


program, name = sys.argv[1], sys.argv[2]
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == program:
        button = find(app, "push button", name)
        if button is not None:
            action = button.queryAction()
            for i in range(action.nActions):
                if action.getName(i) == "Press":
                    action.doAction(i)
                    sys.exit(0)
print(f"no push button {name!r} that can be pressed in {program}", file=sys.stderr)
sys.exit(1)
