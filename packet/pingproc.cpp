#include "packet/pingproc.h"

#include "packet/ping_inst.h"
#include "platform/echoservice.h"

#include <QDebug>
#include <QThread>
#include <stdexcept>

PingProc::PingProc(QString address, int tries)
{
    m_thread = new QThread;
    qRegisterMetaType<PingReport>("PingReport");
    auto echo = std::make_unique<EchoService>();
    if (!echo->isOpen()) {
        const long code = echo->openError();
        delete m_thread;
        m_thread = nullptr;
        throw std::runtime_error(QString::asprintf("IcmpCreatefile returned error: %ld\n", code).toStdString());
    }
    bindInstance(new Ping_Inst(address, tries, std::move(echo)));
}

PingProc::~PingProc()
{
    qDebug() << static_cast<void *>(this) << "del--------------";
    if (!m_thread)
        return;
    if (m_started) {
        // A check still in its tries gives up within a poll slice; the worker
        // is deleted through the thread's finished signal before wait() returns,
        // so no report can reach this object after it is gone.
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
    } else {
        delete m_instance;
    }
    delete m_thread;
}

void PingProc::bindInstance(Ping_Inst *instance)
{
    if (m_thread->isRunning())
        throw std::runtime_error("You Can't bing Ping Instance to a running thread!");
    if (m_instance && m_instance != instance && !m_started)
        delete m_instance;
    m_instance = instance;
    if (!m_instance)
        return;
    connect(m_instance, &Ping_Inst::ReportPending, this, &PingProc::onReport, Qt::DirectConnection);
    connect(m_thread, &QThread::started, m_instance, &Ping_Inst::doEcho, Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, m_instance, &QObject::deleteLater);
}

void PingProc::start()
{
    if (!m_instance)
        throw std::runtime_error("You should Bind Ping Instance first");
    if (m_started)
        return;  // a check runs once
    m_instance->moveToThread(m_thread);
    m_started = true;
    m_thread->start();
}

void PingProc::onReport(PingReport Rep)
{
    emit EchoReport(Rep.echoText());
}
