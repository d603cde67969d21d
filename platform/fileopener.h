#pragma once
#include <QString>

// Opens a local file with the desktop's associated program. Fails when the file is
// missing or no program is associated with its type, as the Windows shell does.
class FileOpener
{
public:
    static bool open(const QString &path);
};
