-- Session upkeep that stays cheap with thousands of terminals calling every second.
--
-- The sweep of unused sessions (internal.expire_sessions) runs at most once a second for the
-- whole exchange; the time of the last sweep is kept here.
SET ROLE vostrel_owner;

CREATE TABLE IF NOT EXISTS internal.session_sweep (
    one        boolean     PRIMARY KEY DEFAULT true CHECK (one),
    last_sweep timestamptz NOT NULL DEFAULT '-infinity'
);
INSERT INTO internal.session_sweep DEFAULT VALUES ON CONFLICT DO NOTHING;

-- The sweep reads the few live sessions through this index. No index names last_used, so
-- that recording a session's use (every few seconds per terminal) is a heap-only update
-- with room left on its page.
DROP INDEX IF EXISTS internal.trader_session_live;
CREATE INDEX IF NOT EXISTS trader_session_pending ON internal.trader_session (id)
    WHERE state IN ('token', 'login', 'open');
ALTER TABLE internal.trader_session SET (fillfactor = 70);

-- Where a session was last used from: the connection id the terminal presents with every
-- call ("connection <id>"), or else the server process ("server process <pid>"). A change
-- is a resumption after the terminal reconnected.
ALTER TABLE internal.trader_session ADD COLUMN IF NOT EXISTS link text;
UPDATE internal.trader_session SET link = 'server process ' || backend
 WHERE link IS NULL AND backend IS NOT NULL AND state IN ('token', 'login', 'open');

RESET ROLE;
