-- The live market's private channels: one per participant, named by a random secret that
-- only the participant's traders' sessions subscribe to (50_live.sql, pkg_avtor.live_listen)
-- and that no account can read, so that no other participant's desk can hear which offers
-- and deals concern the participant. Created at a participant's first subscription.
SET ROLE vostrel_owner;

CREATE TABLE IF NOT EXISTS internal.live_channel (
    bank    integer PRIMARY KEY,
    channel text    NOT NULL UNIQUE CHECK (channel ~ '^vostrel_p_[0-9a-f]{32}$')
);

RESET ROLE;
