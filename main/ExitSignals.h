#pragma once

#include "app/FileDescriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// The signals that ask the program to end (SIGTERM from the desktop's logout or a shutdown,
// SIGINT from a terminal, SIGHUP from a closed terminal) brought into the event loop: the handler
// only writes the signal's number into a pipe, whose reading end a socket notifier watches, so
// that the program ends from its event loop like a quit and never works inside a handler.
// One per process; while it exists the three signals no longer end the process by themselves.
class ExitSignals : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    // The signals end the process again as by default.
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // The handlers are in place.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    // On the thread of the event loop, once per signal received, in their order.
    void received(int signalNumber);

private:
    void readSignals();

    FileDescriptor m_readEnd;
    FileDescriptor m_writeEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
