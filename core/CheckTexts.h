// The two messages that both a source drop and the run give when their checks fail.
#pragma once

#include <QString>

namespace CheckTexts {

inline const QString destinationMissing = QStringLiteral("移動先フォルダが存在しません");
inline const QString sizeInvalid = QStringLiteral("容量設定が不正です");

} // namespace CheckTexts
