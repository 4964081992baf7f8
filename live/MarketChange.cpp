/*
 * Turns a JSON payload into a MarketChange, widening anything that isn't a readable object to a
 * change for everybody, so that a garbled message costs an extra refresh and not a missed one.
 */
#include "live/MarketChange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace live {

MarketChange MarketChange::parse(const QByteArray& payload)
{
    MarketChange change;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        change.all = true;
        return change;
    }
    const QJsonObject object = doc.object();
    // {"b":[7,"8"],"k":["R","B"],"m":true} gives banks {7}, kinds "RB", market true and all false;
    // fields that are absent or of another type stay empty or false.
    for (const QJsonValue& bank : object.value(QStringLiteral("b")).toArray()) {
        if (bank.isDouble())
            change.banks.insert(bank.toInt());
    }
    for (const QJsonValue& kind : object.value(QStringLiteral("k")).toArray())
        change.kinds += kind.toString();
    change.market = object.value(QStringLiteral("m")).toBool();
    change.all = object.value(QStringLiteral("a")).toBool();
    return change;
}

} // namespace live
