#pragma once

#include <QString>

namespace live {

// The dealer's live-market choices, kept in the settings file under a section of their own
// ([LIVE]); every one is off until chosen, so that a terminal that never chose behaves as
// the board always did: refreshed only when shown, on "Обновить" and after an action.
struct LiveOptions
{
    bool autoUpdate = false;  // AUTOUPDATE: boards refresh themselves on a change
    bool notifyOffer = false; // NOTIFY_OFFER: a firm offer addressed to my participant
    bool notifyDeal = false;  // NOTIFY_DEAL: a deal of my participant
    bool notifyBid = false;   // NOTIFY_BID: my firm bid filled or cancelled by the other side
    bool sound = false;       // SOUND: a short sound with a notice

    bool anyNotice() const { return notifyOffer || notifyDeal || notifyBid; }
    // The listener runs only while something needs it.
    bool needsListener() const { return autoUpdate || anyNotice(); }

    static inline const QString Section = QStringLiteral("LIVE");
    static LiveOptions load();
    // Throws std::runtime_error when the settings file cannot be written.
    void save() const;
};

} // namespace live
