/*
 * Maps each option to its key in the settings file through one table that load() and save() both
 * walk, so a new option needs its own row there.
 */
#include "live/LiveOptions.h"

#include "app/Settings.h"

namespace live {

namespace {

struct Key
{
    const char* name;
    bool LiveOptions::*flag;
};

const Key Keys[] = {
    {"AUTOUPDATE", &LiveOptions::autoUpdate},
    {"NOTIFY_OFFER", &LiveOptions::notifyOffer},
    {"NOTIFY_DEAL", &LiveOptions::notifyDeal},
    {"NOTIFY_BID", &LiveOptions::notifyBid},
    {"SOUND", &LiveOptions::sound},
};

} // namespace

LiveOptions LiveOptions::load()
{
    LiveOptions options;
    // Only "1", with blanks around it allowed, means on; "true" or "0" reads as off.
    for (const Key& key : Keys)
        options.*key.flag = ReadSetting(Section, QLatin1String(key.name)).trimmed() == QLatin1String("1");
    return options;
}

void LiveOptions::save() const
{
    for (const Key& key : Keys)
        WriteSetting(Section, QLatin1String(key.name), (this->*key.flag) ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace live
