-- The terminal's connection that left each announcement in internal.live_outbox (the
-- connection id it presents with every call, setting vostrel.link), so that the call
-- following a bid action sends what that connection's actions left by an index lookup,
-- whichever server process a pooler hands it to. The server process that left it stays
-- recorded for the follow-up of terminals that do not name their connection. Compared byte by
-- byte (COLLATE "C"): a hex id needs no language's ordering, and the lookup compares it with
-- every entry of the connection's that the index still holds.
SET ROLE vostrel_owner;

ALTER TABLE internal.live_outbox ADD COLUMN IF NOT EXISTS link text COLLATE "C";
CREATE INDEX IF NOT EXISTS live_outbox_link ON internal.live_outbox (link);
DROP INDEX IF EXISTS internal.live_outbox_sender;

RESET ROLE;
