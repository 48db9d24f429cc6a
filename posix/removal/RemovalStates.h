// The states of one entry's removal after a move across filesystems, and the one function that
// says what follows each: CopiedRemoval runs an entry through them, its tests check them.
//
//   Listed --as copied--> Judged --set aside, the same--> SetAside --removed--> Removed
//     |                     |                               |
//     | not as copied       | not the same                  | not empty        | refused
//     |                     v                               v                  v
//     |                NotAsJudged             NotEmpty, HoldsWhatStays     Refused
//     |                     |                               |                  |
//     |                     |    given back, or kept hidden |                  | given back
//     v                     v                               v                  v
//   Stays <-----------------+-------------------------------+                Failed
//
//   Gone when judged, set aside or removed -> Gone. Held aside by another -> OthersToRemove.
//   Refused anywhere else (the stat, the rename aside, the rename back) -> Failed.
//
// Listed: the walk found it and took its lstat, to be judged against the copy's record (a folder
// is judged when the walk reaches it, and set aside once the walk has emptied it). SetAside: it
// is under a hidden name of ours (SetAside.h) and is still what was judged, so the unlink takes
// exactly it; a save that lands on the free name meanwhile stays beside it. Whatever is under the
// hidden name and does not go is given its name back; when the name was taken meanwhile it stays
// under the hidden name, which is then where it is counted. Neither an entry removed by someone
// else (Gone) nor one that another removal holds under its own hidden name, for that removal to
// unlink (OthersToRemove), counts as staying.
#pragma once

namespace posix {

enum class RemovalState {
    Listed,         // found and stat'ed by the walk: to be judged
    Judged,         // as the copy read it: to be set aside
    SetAside,       // under the hidden name and still what was judged: to be removed
    NotAsJudged,    // under the hidden name but not what was judged: to be given back, it stays
    NotEmpty,       // a folder set aside that holds what came after the listing: likewise
    HoldsWhatStays, // a folder set aside that holds what was counted as staying: likewise, and
                    // counted through what it holds unless it keeps the hidden name
    Refused,        // the system refused its removal: to be given back, then the refusal told
    // Where an entry's removal ends:
    Removed,        // it is gone, by this removal
    Gone,           // someone else removed it or took it away: nothing of it stays here
    OthersToRemove, // as copied, but held aside by another removal, which unlinks it
    Stays,          // it stays where it is now
    Failed,         // the system refused something: the error is told where the entry is now
};

// What an entry was found to be, by the judgement or by the last action.
enum class RemovalFinding {
    AsCopied,       // judged: as the copy read it
    NotAsCopied,    // judged: changed, added or replaced since the copy read it
    HeldByOther,    // judged: a hidden name of another removal, whose entry it has not changed
    Done,           // the action did what it set out to
    Gone,           // no such entry any more
    NotTheSame,     // what was set aside is not what was judged
    NotEmpty,       // the folder holds entries
    HoldsWhatStays, // the folder holds entries, among them what was counted as staying
    NameTaken,      // giving back: the name was taken meanwhile; it keeps the hidden name
    Refused,        // the system refused the action
};

// What to do on entering the next state.
enum class RemovalAction {
    None,
    SetAside, // rename it to a hidden name, then look at what the hidden name holds
    Remove,   // unlink the hidden name (a folder: remove it if empty)
    GiveBack, // rename it back to its name, never replacing anything
    Count,    // count it as staying, where it is now
    Fail,     // throw the system's latest refusal, where it is now
};

struct RemovalTransition
{
    RemovalState next;
    RemovalAction action;
};

// Whether the removal of an entry in `state` is over.
bool removalEnded(RemovalState state);

// What follows `state` once `found` was found. A finding that cannot follow the state leaves the
// entry as it is: given its name back when it is set aside, and counted as staying.
RemovalTransition nextRemovalState(RemovalState state, RemovalFinding found);

} // namespace posix
