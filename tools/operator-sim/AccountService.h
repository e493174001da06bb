#pragma once

#include "SimData.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The account service's actions on an httplib server: auth, call, websession, the problem
// report upload, and the account pages that a web session signs in to. Handlers run on the
// server's worker threads; the mutable state is behind one lock.
class AccountService
{
public:
    // How slowly the answers of one action come: a pause before the answer starts, then the
    // body trickling out at so many bytes a second (0: all at once).
    struct SlowAnswer
    {
        int delayMs = 0;
        int dripBytesPerSecond = 0;
    };

    AccountService(SimData data, const QString& reportsDir, std::FILE* extraLog);

    void install(httplib::Server& server);
    // Slows down the answers of an action ("auth", "call", "websession", "log") from now on.
    void setSlowAnswer(const QByteArray& action, SlowAnswer slow);
    // Ends every pause and trickle at once, so that the server can stop.
    void stop();

private:
    struct Challenge
    {
        QString pin;
        QByteArray challenge;
    };

    void onGet(const httplib::Request& request, httplib::Response& response);
    void answerGet(const httplib::Request& request, httplib::Response& response, const QByteArray& action);
    void onPost(const httplib::Request& request, httplib::Response& response);
    void answerPost(const httplib::Request& request, httplib::Response& response);
    void onPage(const httplib::Request& request, httplib::Response& response);
    void onSetCredit(const httplib::Request& request, httplib::Response& response);
    void onBill(const httplib::Request& request, httplib::Response& response);
    void onSetSlow(const httplib::Request& request, httplib::Response& response);
    void onArrivals(const httplib::Request& request, httplib::Response& response);
    // Counts the request of an action as it arrives and gives the slowness it is to get.
    SlowAnswer arrive(const QByteArray& action);
    void answerSlowly(httplib::Response& response, SlowAnswer slow);
    // False when the service is stopping.
    bool pause(std::chrono::milliseconds time);
    void logRequest(const httplib::Request& request, const httplib::Response& response);
    void logLine(const QByteArray& line);

    std::mutex m_mutex;
    SimData m_data;
    QDir m_reports;
    int m_reportCount = 0;
    QList<Challenge> m_challenges;
    std::FILE* m_extraLog = nullptr;
    QMap<QByteArray, SlowAnswer> m_slow; // guarded by m_mutex
    QMap<QByteArray, int> m_arrivals;    // guarded by m_mutex

    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false; // guarded by m_stopMutex
};
