#pragma once

#include <QString>

// One contact of the customer's account; dialText is what gets called.
struct Contact
{
    QString dialText;
    QString secondText;
    QString displayText;
};
