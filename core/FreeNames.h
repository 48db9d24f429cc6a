// The free names of one run's destination folder. A folder keeps its own name when that is free,
// or else takes the first free one of name_000, name_001, ... (name_1000 follows name_999).
//
// The run asks for many folders of one name in a row, so the search remembers, for each name,
// how many candidates from the start it has found taken, and the next search for that name
// begins behind them instead of testing all of them again. The answer is still the first free
// candidate, unless another program frees a name meanwhile; a name the run itself frees, by
// moving a folder out of the destination, is told with mayHaveLeft().
#pragma once

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <unordered_map>
#include <utility>

class FreeNames
{
public:
    // True when a folder stands at the candidate name in the destination.
    using IsTaken = std::function<bool(const QString& candidate)>;

    explicit FreeNames(IsTaken isTaken) : m_isTaken(std::move(isTaken)) {}

    // Candidate `counter` of a name: 0 is the name itself, n > 0 is name_ and n - 1 with at
    // least three digits.
    static QString candidate(const QString& name, int counter);

    // The first candidate of name from `counter` on that is not taken, skipping what earlier
    // searches found taken; counter is set to its number.
    QString firstFree(const QString& name, int& counter);
    // Candidate `counter` of name is taken: found so while claiming it, or claimed by the run.
    void markTaken(const QString& name, int counter);
    // A folder called `leftName` may have left the destination (the run moved it away): if a
    // search remembered that name as taken, it is tested again.
    void mayHaveLeft(const QString& leftName);

private:
    // How many candidates of each name, from 0 on, were all found taken. A standard map, not a
    // QHash: Qt 6.4's QHash ends the program when an insertion finds no memory (its insertion is
    // noexcept), where this one throws std::bad_alloc, which the run reports for the entry.
    std::unordered_map<QString, int> m_takenFromStart;
    IsTaken m_isTaken;
};
