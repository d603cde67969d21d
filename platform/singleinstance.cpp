#include "platform/singleinstance.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString SingleInstance::lockPath(const QString &name)
{
    // /tmp is shared by every user and network namespace of the machine;
    // QUORVANE_LOCK_DIR moves the guard elsewhere (tests run beside a working copy).
    QString dir = qEnvironmentVariable("QUORVANE_LOCK_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    return dir + "/quorvane-" + name + ".lock";
}

SingleInstance::SingleInstance(const QString &name)
{
    const QByteArray path = QFile::encodeName(lockPath(name));
    m_fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return;  // no lock file possible: let the program run rather than refuse to start
    ::fchmod(m_fd, 0666);  // other users must be able to open it too
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        m_exists = true;
        ::close(m_fd);
        m_fd = -1;
    }
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
