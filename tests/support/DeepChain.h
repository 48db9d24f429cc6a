// Chains of nested folders deeper than any path may be long (PATH_MAX), made and removed one
// level at a time through descriptors, for the tests of walks that must reach every depth.
#pragma once

#include <QByteArray>

// Makes a chain of `levels` folders, each named `name`, below root, with a file "bottom.txt"
// holding `content` at the bottom. Returns the chain's path below root, or an empty array on
// failure.
QByteArray makeDeepChain(const QByteArray& root, const QByteArray& name, int levels,
                         const QByteArray& content);
// Removes such a chain (and its bottom file) below root again, as far as it exists.
void removeDeepChain(const QByteArray& root, const QByteArray& name, int levels);
