// Texts that more than one part of the program shows or compares: the two mode words, and the
// two messages that both a source drop and the run give when their checks fail.
#pragma once

#include <QString>

namespace CheckTexts {

// The mode that moves; every other mode text copies.
inline const QString moveMode = QStringLiteral("移動");
inline const QString copyMode = QStringLiteral("コピー");

inline const QString destinationMissing = QStringLiteral("移動先フォルダが存在しません");
inline const QString sizeInvalid = QStringLiteral("容量設定が不正です");

} // namespace CheckTexts
