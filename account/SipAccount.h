#pragma once

#include <QString>

// The SIP account the account service gives the customer.
struct SipAccount
{
    QString domain;      // SIP domain and registrar; host part of every dialled URI
    QString realm;       // digest realm of the credentials
    QString userName;    // SIP user name, the customer's own number
    QString password;    // full SIP password
    QString shownNumber; // "*" and the user name, shown as the own number
};
