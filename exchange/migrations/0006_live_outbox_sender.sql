-- The server process that left each announcement in internal.live_outbox, so that the call
-- following a bid action on the same connection sends its own announcement by an index
-- lookup instead of every concurrent follow-up going through the whole table.
SET ROLE vostrel_owner;

ALTER TABLE internal.live_outbox ADD COLUMN IF NOT EXISTS sender integer NOT NULL DEFAULT pg_backend_pid();
CREATE INDEX IF NOT EXISTS live_outbox_sender ON internal.live_outbox (sender);

RESET ROLE;
