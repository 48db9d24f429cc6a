// Where a file system error happened, as the service knows it: a folder of a walk and a name in
// it, a folder's path and a name, or a path given as text. The service keeps what it has at hand
// when the error happens and makes the text of the path only when someone asks for it, which is
// the edge that turns the error into words (FsError::path(), FsError::describe()).
#pragma once

#include <QString>

#include <memory>

class FsErrorPlace
{
public:
    virtual ~FsErrorPlace() = default;

    // The path of the place, bytes that are not UTF-8 escaped as PathBytes does. Called from any
    // thread, any number of times, after the operation that failed has ended too: what it needs
    // must be held by the place itself, and must not change.
    virtual QString path() const = 0;
};

using FsErrorPlacePtr = std::shared_ptr<const FsErrorPlace>;

// A path given as text.
FsErrorPlacePtr textPlace(QString path);
// The name `name` in the folder given as text: PathText::join(folder, name), made when asked for.
FsErrorPlacePtr textPlace(QString folder, QString name);
