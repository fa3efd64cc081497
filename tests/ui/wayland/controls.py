# The controls of the running program's windows as a screen reader reads
# them, one a line: <role>|<name>|<description>|<names of the labels that
# label it, joined by "/">.
#     controls.py <program>
import sys

import pyatspi


def flat(text):
    return (text or "").replace("\n", "\\n").replace("|", "/")


def walk(node, out):
    if node is None:
        return
    labels = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    labels.append(flat(relation.getTarget(i).name))
    except Exception:
        pass
    out.append(f"{node.getRoleName()}|{flat(node.name)}|{flat(node.description)}|{'/'.join(labels)}")
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out)


lines = []
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == sys.argv[1]:
        for window in app:
            walk(window, lines)
print("\n".join(lines))
