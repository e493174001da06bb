/*
 * Builds the plan of a test world in which the SIP server and the simulator must agree about the
 * same accounts. simulatorData() describes what the simulator knows, and plan() adds sound and the
 * SIP accounts with their passwords. The constants of the class feed both sides, so a changed
 * number or PIN stays consistent.
 */
#include "support/OperatorWorld.h"

#include "BuildSettings.h"

#include <QJsonArray>

namespace {

QJsonObject simulatorData()
{
    const QJsonObject account{{"pin", OperatorWorld::pin},
                              {"sipUser", OperatorWorld::customer},
                              {"passwordPiece", "tajne1"},
                              {"domain", "127.0.0.1"},
                              {"realm", KamailioServer::realm},
                              {"credit", 152.5},
                              {"language", "cz"},
                              {"contacts", QJsonArray{QJsonObject{{"dial", OperatorWorld::farEnd},
                                                                  {"second", "Kancelář"},
                                                                  {"display", "Žofie Nováková"}}}}};
    // This account exists only here: plan() gives the SIP server no user 420910000003, so the PIN
    // is known to the simulator but the SIP login has nothing to match.
    const QJsonObject stranger{{"pin", OperatorWorld::strangerPin},
                               {"sipUser", "420910000003"},
                               {"passwordPiece", "x"},
                               {"domain", "127.0.0.1"},
                               {"realm", KamailioServer::realm},
                               {"credit", 1},
                               {"language", "cz"},
                               {"contacts", QJsonArray{}}};
    // The far end, 420910000002, has 12 digits and starts with 420, so it fits the priced entry.
    // The refused number fits that pattern too and has an entry of its own with the refusal.
    const QJsonArray numbers{QJsonObject{{"prefix", "420"},
                                         {"minLength", 12},
                                         {"maxLength", 12},
                                         {"pricePerMinute", 2.4},
                                         {"firstInterval", 60},
                                         {"nextInterval", 1},
                                         {"text", "Česko"}},
                             QJsonObject{{"number", OperatorWorld::refusedNumber},
                                         {"refusal", "ErrorSpatneCislo"},
                                         {"role", "refused"}}};
    return QJsonObject{{"accounts", QJsonArray{account, stranger}}, {"numbers", numbers}};
}

} // namespace

TestWorld::Plan OperatorWorld::plan(const QString& simulator)
{
    // The simulator data holds only the middle piece of the password; the SIP server needs the
    // whole. "tajne1" must stay equal to the customer's passwordPiece above, or the two sides
    // disagree.
    const QString customerPassword = QString::fromUtf8(BuildSettings::sipPasswordPrefix) +
                                     QStringLiteral("tajne1") +
                                     QString::fromUtf8(BuildSettings::sipPasswordSuffix);
    return Plan()
        .sound()
        .sip({{QString::fromLatin1(customer), customerPassword},
              {QString::fromLatin1(farEnd), QString::fromLatin1(farEndPassword)},
              {QString::fromLatin1(reference), QString::fromLatin1(referencePassword)}})
        .simulator(simulator, simulatorData());
}
