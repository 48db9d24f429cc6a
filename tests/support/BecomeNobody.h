// Gives up root for the rest of a forked child (see ChildProcess.h), so that mode bits apply
// again: root reads, writes and removes whatever the bits say.
#pragma once

#include <QtGlobal>

// The user and group the child becomes: nobody and nogroup. Fixtures that the child must own
// are handed to these ids.
constexpr uint nobodyUid = 65534;
constexpr uint nogroupGid = 65534;

// Runs the rest of the calling process as nobody:nogroup without supplementary groups. A process
// that is not root already is unprivileged and stays as it is. Throws ChildSkip when root cannot
// give up its privileges here. Only for a child of runInChild: the change is for good.
void becomeNobody();
