-- Announcements of the live market that a committed transaction left to be sent after its
-- commit (50_live.sql): a transaction that sends NOTIFY itself holds the server's one lock
-- on the notification queue from before its commit record is written until the record is
-- on disk, so that concurrent trading transactions would commit one after another instead
-- of sharing disk flushes. Unlogged: sending them writes no WAL and waits for no flush, and
-- what a crash loses are refresh hints only.
SET ROLE vostrel_owner;

CREATE UNLOGGED TABLE IF NOT EXISTS internal.live_outbox (
    at     timestamptz NOT NULL DEFAULT clock_timestamp(),
    kinds  jsonb       NOT NULL,
    banks  integer[]   NOT NULL,
    market boolean     NOT NULL
);

RESET ROLE;
