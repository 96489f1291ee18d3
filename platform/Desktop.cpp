/*
 * Takes a file's name from its stored path at each call.
 */
#include "platform/Desktop.h"

#include <QFileInfo>

namespace tovrel {

QString FolderItem::Name() const
{
    return QFileInfo(Path).fileName();
}

} // namespace tovrel
