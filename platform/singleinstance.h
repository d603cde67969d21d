#pragma once
#include <QString>

// A system-wide named guard: the first process that takes a name holds it until it
// ends, however it ends (an flock on a lock file, released by the kernel).
class SingleInstance
{
public:
    explicit SingleInstance(const QString &name);
    ~SingleInstance();

    // True when another process holds the name.
    bool alreadyExists() const { return m_exists; }

    static QString lockPath(const QString &name);

private:
    int m_fd = -1;
    bool m_exists = false;
};
