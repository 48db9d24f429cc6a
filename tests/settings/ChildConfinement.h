// Set-ups for a forked child (see ForkedChild.h) that would be wrong in the test process:
// each changes the calling process for good. They throw ChildSkip when the machine cannot do it.
#pragma once

#include <QString>

// Runs the rest of the child as the unprivileged user "nobody", so that mode bits apply again.
// A child that is not root already is unprivileged and stays as it is.
void becomeUnprivilegedUser();

// Puts the child into a private mount namespace and mounts a tmpfs with the given options
// ("size=64k", say) on the folder; the mount vanishes with the child. Without root a user
// namespace provides the privilege.
void mountPrivateTmpfs(const QString& folder, const QString& options);
