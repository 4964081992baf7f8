-- Failed logins per calling database account within a time window: one participant's desk
-- may make at most account_failed_logins failed login attempts (any names, known or not)
-- per account_window_minutes; beyond that every login from that account is refused
-- without a password check until the window ends, so a desk cannot have the exchange hash
-- passwords and write audit rows without limit.
ALTER TABLE internal.exchange_config
    ADD COLUMN IF NOT EXISTS account_failed_logins integer NOT NULL DEFAULT 50
        CHECK (account_failed_logins > 0),
    ADD COLUMN IF NOT EXISTS account_window_minutes integer NOT NULL DEFAULT 15
        CHECK (account_window_minutes > 0);

-- The current window of each account: when it began, the failed attempts in it, and the
-- attempts refused in it for the exhausted budget.
CREATE TABLE IF NOT EXISTS internal.login_budget (
    account      name        PRIMARY KEY,
    window_start timestamptz NOT NULL,
    failed       integer     NOT NULL DEFAULT 0 CHECK (failed >= 0),
    refused      integer     NOT NULL DEFAULT 0 CHECK (refused >= 0)
);
