// The run's two mode words, as the mode box offers them and the settings file keeps them, and the
// one test of which of them a mode text means: only "移動" exactly moves; every other text,
// "コピー" or whatever the user typed, copies.
#pragma once

#include <QString>

namespace RunMode {

inline const QString moveWord = QStringLiteral("移動");
inline const QString copyWord = QStringLiteral("コピー");

// True when the run moves for this mode text; compared exactly, character by character.
inline bool isMove(const QString& modeText)
{
    return modeText == moveWord;
}

} // namespace RunMode
