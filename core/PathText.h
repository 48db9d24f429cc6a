// How paths are written: the one place that knows the separator, how a trailing one is dropped
// and how a name is joined onto a folder (the root "/" stays "/", and "/" + "a" is "/a").
#pragma once

#include <QString>

namespace PathText {

inline constexpr QChar separator = QLatin1Char('/');

// Drops one trailing separator, unless the path is the root itself.
QString withoutTrailingSeparator(const QString& path);
// The path followed by exactly one separator ("/" stays "/").
QString withTrailingSeparator(const QString& path);
// folder, separator, name; no doubled separator after the root.
QString join(const QString& folder, const QString& name);
// True when the path can name a folder of its own: it holds no NUL, where the system would stop
// reading it (so "a\0b" would reach "a"), and no "." or ".." component, which reaches a folder by
// way of another ("photos/.." is the folder above photos, and ".." is not its name). Empty
// components ("a//b") and a trailing separator are plain.
bool isPlain(const QString& path);

} // namespace PathText
