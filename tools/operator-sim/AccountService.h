#pragma once

#include "SimData.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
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
    AccountService(SimData data, QString reportsDir, std::FILE* extraLog);

    void install(httplib::Server& server);

private:
    struct Challenge
    {
        QString pin;
        QByteArray challenge;
    };

    void onGet(const httplib::Request& request, httplib::Response& response);
    void onPost(const httplib::Request& request, httplib::Response& response);
    void onPage(const httplib::Request& request, httplib::Response& response);
    void onSetCredit(const httplib::Request& request, httplib::Response& response);
    void logRequest(const httplib::Request& request, const httplib::Response& response);

    std::mutex m_mutex;
    SimData m_data;
    QDir m_reports;
    int m_reportCount = 0;
    QList<Challenge> m_challenges;
    std::FILE* m_extraLog = nullptr;
};
