// The one table of what follows each state of an entry's removal.
#include "removal/RemovalStates.h"

namespace posix {

namespace {

using S = RemovalState;
using F = RemovalFinding;
using A = RemovalAction;

// One row answers one question: an entry in `state` whose judgement or last action gave `found`
// goes on as `then` says. The action in `then` is the one for the state being entered, and its
// outcome is the finding for the next lookup.
struct Row
{
    RemovalState state;
    RemovalFinding found;
    RemovalTransition then;
};

// A file that is still as copied takes three rows: Listed with AsCopied gives Judged and the
// rename aside, Judged with Done gives SetAside and the unlink, SetAside with Done gives Removed.
// Each pair of state and finding stands here once, so the order of rows does not matter.
constexpr Row transitions[] = {
    {S::Listed, F::AsCopied, {S::Judged, A::SetAside}},
    {S::Listed, F::NotAsCopied, {S::Stays, A::Count}},
    {S::Listed, F::HeldByOther, {S::OthersToRemove, A::None}},
    {S::Listed, F::Gone, {S::Gone, A::None}},
    {S::Listed, F::Refused, {S::Failed, A::Fail}},

    {S::Judged, F::Done, {S::SetAside, A::Remove}},
    {S::Judged, F::NotTheSame, {S::NotAsJudged, A::GiveBack}},
    {S::Judged, F::Gone, {S::Gone, A::None}},
    {S::Judged, F::Refused, {S::Failed, A::Fail}},

    {S::SetAside, F::Done, {S::Removed, A::None}},
    {S::SetAside, F::Gone, {S::Gone, A::None}},
    {S::SetAside, F::NotEmpty, {S::NotEmpty, A::GiveBack}},
    {S::SetAside, F::HoldsWhatStays, {S::HoldsWhatStays, A::GiveBack}},
    {S::SetAside, F::Refused, {S::Refused, A::GiveBack}},

    {S::NotAsJudged, F::Done, {S::Stays, A::Count}},
    {S::NotAsJudged, F::NameTaken, {S::Stays, A::Count}},
    {S::NotAsJudged, F::Refused, {S::Failed, A::Fail}},

    {S::NotEmpty, F::Done, {S::Stays, A::Count}},
    {S::NotEmpty, F::NameTaken, {S::Stays, A::Count}},
    {S::NotEmpty, F::Refused, {S::Failed, A::Fail}},

    // What stays inside was counted where it stays; under the hidden name it moved.
    {S::HoldsWhatStays, F::Done, {S::Stays, A::None}},
    {S::HoldsWhatStays, F::NameTaken, {S::Stays, A::Count}},
    {S::HoldsWhatStays, F::Refused, {S::Failed, A::Fail}},

    // Given back or not, the refusal of its removal is told.
    {S::Refused, F::Done, {S::Failed, A::Fail}},
    {S::Refused, F::NameTaken, {S::Failed, A::Fail}},
    {S::Refused, F::Refused, {S::Failed, A::Fail}},
};

} // namespace

bool removalEnded(RemovalState state)
{
    return state == S::Removed || state == S::Gone || state == S::OthersToRemove ||
           state == S::Stays || state == S::Failed;
}

RemovalTransition nextRemovalState(RemovalState state, RemovalFinding found)
{
    // Ended states have no rows; answering them here keeps them from the fallback below, which
    // would turn Removed into Stays and count it.
    if (removalEnded(state))
        return {state, A::None};
    for (const Row& row : transitions)
        if (row.state == state && row.found == found)
            return row.then;
    // For pairs without a row. Only SetAside needs the rename back first: with NameTaken, say, it
    // becomes NotAsJudged, and a Done from giving back then leads to Stays and Count.
    return state == S::SetAside ? RemovalTransition{S::NotAsJudged, A::GiveBack}
                                : RemovalTransition{S::Stays, A::Count};
}

} // namespace posix
