// The run's mode: the text of the mode box, and whether that text means a move. The two words
// are the ones the mode box offers and the settings file keeps; the user may type any other
// text, which copies. The text itself goes into the report lines unchanged, so a typed text is
// shown there too. Whether a run moves is decided here alone, once per entry, from that text.
#pragma once

#include <QString>

#include <utility>

class RunMode
{
public:
    static inline const QString moveWord = QStringLiteral("移動");
    static inline const QString copyWord = QStringLiteral("コピー");

    // Not read yet: no text, and no move.
    RunMode() = default;
    // Only "移動" exactly moves, compared character by character; every other text copies.
    explicit RunMode(QString text) : m_text(std::move(text)), m_moves(m_text == moveWord) {}

    // As the user left it, for the report lines.
    const QString& text() const { return m_text; }
    bool moves() const { return m_moves; }

private:
    QString m_text;
    bool m_moves = false;
};
