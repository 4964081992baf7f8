-- Live market: every committed change to bids, offers, deals and deal information is
-- announced with NOTIFY, so that terminals that asked for it refresh their boards and tell
-- the dealer about what concerns the bank.
--
-- One notification per transaction and channel: a row trigger of each table gathers what
-- routing needs from every changed row into a transaction-local setting; a deferred
-- constraint trigger sends the gathered routing once, when the transaction commits, and
-- clears it. NOTIFY is delivered only at commit, so a terminal that refreshes on a
-- notification always sees the change; a rolled-back transaction announces nothing.
-- Announcements start when the first participant's terminal subscribes
-- (pkg_avtor.live_listen switches the triggers on, internal.live_arm); until then nobody
-- listens, the triggers are off, and changes of bids and deals pay nothing for them.
--
-- Any account may LISTEN on any channel it can name, so who is concerned by a change never
-- goes on a channel that everybody can name:
--   vostrel_market          public: rows every participant sees changed (published active
--                           preliminary bids, published deal information); no participant
--                           codes: {"k": ["I", "R"], "m": true}
--   a participant's channel a random name (internal.live_channel) that pkg_avtor.live_listen
--                           subscribes a trader's connection to without ever showing it:
--                           the participant's own bids, offers to it or deals changed:
--                           {"k": ["B", "T"], "b": [101]}
--   a regulator's channel   the same, for every participant a change concerns:
--                           {"k": ["B", "T"], "b": [101, 102], "m": true}
-- k  kinds of rows changed: R preliminary bids, T firm bids, B deals, I deal information
-- b  participant codes concerned (the bid's or deal's participants, and the participant
--    whose preliminary bid a published firm bid answers)
-- m  rows that every participant sees changed
-- a  the tables were emptied (TRUNCATE): everybody refreshes
-- Payloads carry routing data only, never amounts, rates or ids.
SET ROLE vostrel_owner;

-- Row-level, before every change of every table: the routing data of the changed row (its
-- old and new versions, whichever the event has), appended to what the transaction has
-- gathered so far as "kind:banks:market;" (e.g. "T:101,102:false;"). Plain expressions on
-- the row: a statement-level trigger's query over its transition tables cost several times
-- as much. A change that fails later takes its entry with it (the setting is rolled back
-- with the change). The trigger's argument is the kind letter of the table. No search path
-- of its own: only the packages (theirs pinned) and the operator write these tables.
CREATE OR REPLACE FUNCTION internal.live_collect() RETURNS trigger
    LANGUAGE plpgsql AS $$
DECLARE
    v_to   integer;
    v_bank integer;
    v_raw  text;
BEGIN
    -- One expression per table (each costs its set-up in every transaction that uses it);
    -- NEW is null at a DELETE and OLD at an INSERT, and concat_ws skips nulls.
    CASE TG_ARGV[0]
    WHEN 'R' THEN
        -- Its participant; the public market while it is published and active.
        v_raw := set_config('vostrel.live_pending',
                            coalesce(current_setting('vostrel.live_pending', true), '')
                            || 'R:' || concat_ws(',', NEW.re_bank, nullif(OLD.re_bank, NEW.re_bank)) || ':'
                            || (coalesce(NEW.re_pub = 1 AND NEW.re_sost IN (1, 2), false)
                                OR coalesce(OLD.re_pub = 1 AND OLD.re_sost IN (1, 2), false))
                            || ';', true);
    WHEN 'T' THEN
        -- Its participant and, while it is published, the participant whose preliminary bid
        -- it answers ("bids to me").
        v_to := CASE WHEN OLD.ta_pub = 1 THEN OLD.ta_reklama WHEN NEW.ta_pub = 1 THEN NEW.ta_reklama END;
        IF v_to IS NOT NULL THEN
            SELECT r.re_bank INTO v_bank FROM public.su_reklama r WHERE r.re_id = v_to;
        END IF;
        v_raw := set_config('vostrel.live_pending',
                            coalesce(current_setting('vostrel.live_pending', true), '')
                            || 'T:' || concat_ws(',', NEW.ta_bank, nullif(OLD.ta_bank, NEW.ta_bank), v_bank)
                            || ':false;', true);
    WHEN 'B' THEN
        -- Its two participants.
        v_raw := set_config('vostrel.live_pending',
                            coalesce(current_setting('vostrel.live_pending', true), '')
                            || 'B:' || concat_ws(',', NEW.bi_sbank, NEW.bi_bbank, OLD.bi_sbank, OLD.bi_bbank)
                            || ':false;', true);
    WHEN 'I' THEN
        -- The public market while it is published.
        v_raw := set_config('vostrel.live_pending',
                            coalesce(current_setting('vostrel.live_pending', true), '')
                            || 'I::' || (coalesce(NEW.in_pub = 1, false) OR coalesce(OLD.in_pub = 1, false))
                            || ';', true);
    END CASE;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $$;

-- What a transaction gathered ("kind:banks:market;" entries, internal.live_collect): the
-- kinds of rows changed (sorted), the participants concerned (sorted) and whether the
-- public market changed.
CREATE OR REPLACE FUNCTION internal.live_pending(p_raw text, OUT kinds jsonb, OUT banks integer[],
                                                 OUT market boolean)
    LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    -- A transaction gathers a few entries: loops of plain expressions read them at a
    -- fraction of what a query over them costs at every commit.
    v_entry text;
    v_field text[];
    v_bank  integer;
    v_at    integer;
    v_kinds text := '';
BEGIN
    banks := '{}';
    market := false;
    FOREACH v_entry IN ARRAY string_to_array(rtrim(p_raw, ';'), ';') LOOP
        v_field := string_to_array(v_entry, ':');
        IF strpos(v_kinds, v_field[1]) = 0 THEN
            v_kinds := v_kinds || v_field[1];
        END IF;
        FOREACH v_bank IN ARRAY string_to_array(v_field[2], ',')::integer[] LOOP
            IF NOT v_bank = ANY (banks) THEN
                -- Kept in order: in before the first larger code.
                v_at := 1;
                WHILE v_at <= cardinality(banks) AND banks[v_at] < v_bank LOOP
                    v_at := v_at + 1;
                END LOOP;
                banks := banks[1:v_at - 1] || v_bank || banks[v_at:];
            END IF;
        END LOOP;
        market := market OR v_field[3]::boolean;
    END LOOP;
    -- The kind letters in order (B, I, R, T); NULL when there were none.
    kinds := to_jsonb(nullif(array_remove(ARRAY[CASE WHEN strpos(v_kinds, 'B') > 0 THEN 'B' END,
                                                CASE WHEN strpos(v_kinds, 'I') > 0 THEN 'I' END,
                                                CASE WHEN strpos(v_kinds, 'R') > 0 THEN 'R' END,
                                                CASE WHEN strpos(v_kinds, 'T') > 0 THEN 'T' END], NULL),
                             '{}'));
END $$;

-- Sends one transaction's routing: the public market on the public channel, each concerned
-- participant's part on its own channel, all of it on the regulators' channels. Channels
-- that nobody ever subscribed to do not exist and get nothing. Returns how many
-- notifications it sent.
DROP FUNCTION IF EXISTS internal.live_send(jsonb, integer[], boolean, boolean);
CREATE OR REPLACE FUNCTION internal.live_send(p_kinds jsonb, p_banks integer[], p_market boolean,
                                              p_all boolean)
    RETURNS integer
    LANGUAGE plpgsql AS $$
DECLARE
    v_n integer;
BEGIN
    -- One statement: a notification per row.
    SELECT count(pg_notify(x.channel, x.payload::text)) INTO v_n
      FROM (SELECT 'vostrel_market' AS channel,
                   CASE WHEN p_all THEN jsonb_build_object('k', p_kinds, 'm', true, 'a', true)
                        ELSE jsonb_build_object('k', p_kinds, 'm', true) END AS payload
             WHERE p_market OR p_all
            UNION ALL
            SELECT c.channel,
                   CASE WHEN g.ba_id IS NOT NULL
                        THEN jsonb_build_object('k', p_kinds, 'b', to_jsonb(p_banks), 'm', p_market OR p_all)
                        ELSE jsonb_build_object('k', p_kinds, 'b', jsonb_build_array(c.bank)) END
              FROM internal.live_channel c LEFT JOIN internal.regulator g ON g.ba_id = c.bank
             WHERE c.bank = ANY (p_banks) OR (g.ba_id IS NOT NULL AND (cardinality(p_banks) > 0 OR p_all))) x;
    RETURN v_n;
END $$;

-- Deferred to commit: sends what the transaction gathered, once; later rows find it sent.
-- It runs at commit as the account that committed, after the package's own rights are gone.
-- A transaction whose setting vostrel.live_after is 'send' (the terminal's bid actions, which
-- call pkg_avtor.live_announce right after their commit in the same round trip) leaves it in
-- internal.live_outbox instead, so that its commit does not wait for the notification
-- queue's lock while other commits flush; marked with the terminal's connection id
-- (vostrel.link), by which the follow-up finds it.
CREATE OR REPLACE FUNCTION internal.live_flush() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_raw     text := nullif(current_setting('vostrel.live_pending', true), '');
    p         record;
    v_cleared text;
BEGIN
    IF v_raw IS NOT NULL THEN
        v_cleared := set_config('vostrel.live_pending', '', true);
        -- Nobody listens while no participant has a channel (the operator removed them
        -- since the triggers were switched on, internal.live_arm).
        IF NOT EXISTS (SELECT FROM internal.live_channel) THEN
            RETURN NULL;
        END IF;
        p := internal.live_pending(v_raw);
        IF current_setting('vostrel.live_after', true) = 'send' THEN
            INSERT INTO internal.live_outbox (kinds, banks, market, link)
            VALUES (p.kinds, p.banks, p.market, internal.link_id(current_setting('vostrel.link', true)));
        ELSE
            PERFORM internal.live_send(p.kinds, p.banks, p.market, false);
        END IF;
    END IF;
    RETURN NULL;
END $$;

-- Sends the announcements that committed transactions left in internal.live_outbox; returns
-- how many. P_LINK: only those that actions on this terminal connection left (the call right
-- after a bid action), found through their index; else P_OWN: only those this server process
-- left; else anyone's. Two callers at once send each one once.
DROP FUNCTION IF EXISTS internal.live_announce();
DROP FUNCTION IF EXISTS internal.live_announce(boolean);
CREATE OR REPLACE FUNCTION internal.live_announce(p_own boolean DEFAULT false, p_link text DEFAULT NULL)
    RETURNS integer
    LANGUAGE plpgsql AS $$
DECLARE
    v_n integer;
BEGIN
    -- A statement per case rather than one with "NOT p_own OR ...": each keeps one plan for
    -- the connection's life, where the one statement was planned afresh at every call.
    IF p_link IS NOT NULL THEN
        WITH d AS (DELETE FROM internal.live_outbox o WHERE o.link = p_link COLLATE "C"
                   RETURNING o.kinds, o.banks, o.market)
        SELECT count(internal.live_send(d.kinds, d.banks, d.market, false)) INTO v_n FROM d;
    ELSIF p_own THEN
        WITH d AS (DELETE FROM internal.live_outbox o WHERE o.sender = pg_backend_pid()
                   RETURNING o.kinds, o.banks, o.market)
        SELECT count(internal.live_send(d.kinds, d.banks, d.market, false)) INTO v_n FROM d;
    ELSE
        WITH d AS (DELETE FROM internal.live_outbox o
                    WHERE o.ctid = ANY (ARRAY(SELECT x.ctid FROM internal.live_outbox x FOR UPDATE SKIP LOCKED))
                   RETURNING o.kinds, o.banks, o.market)
        SELECT count(internal.live_send(d.kinds, d.banks, d.market, false)) INTO v_n FROM d;
    END IF;
    RETURN v_n;
END $$;

-- The terminal's call right after a bid action's commit, as a transaction of its own: sends
-- what the actions on the terminal's connection P_LINK (its connection id, as it presents
-- it with every call) left waiting, whichever server process runs it (a pooler may hand it
-- to another than the action's). Its transaction writes nothing durable, so its commit holds
-- the notification queue's lock only for a moment. P_SENT: how many were sent. An id not in
-- the form of the terminal's stands for no connection: what this server process left goes.
CREATE OR REPLACE PROCEDURE pkg_avtor.live_announce(p_link text, OUT p_sent integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    p_sent := internal.live_announce(true, internal.link_id(p_link));
END $$;

-- The same for a terminal that does not name its connection: what this server process left.
-- What another server process left goes with the exchange's upkeep a second later.
CREATE OR REPLACE PROCEDURE pkg_avtor.live_announce(OUT p_sent integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    p_sent := internal.live_announce(true);
END $$;

-- Announcements that nobody sent within a second (a desk that left its own unsent, a
-- follow-up that never came) go with the exchange's upkeep once a second
-- (internal.expire_sessions, on a status call).
DROP FUNCTION IF EXISTS internal.live_announce_late();

-- Emptied tables (operators, tests): everybody refreshes. Identical payloads of one
-- transaction and channel are delivered once.
CREATE OR REPLACE FUNCTION internal.live_truncated() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    PERFORM internal.live_send('[]', '{}', true, true);
    RETURN NULL;
END $$;

-- The row triggers that gather and send announcements are on while any participant has a
-- channel and off while none has: until a participant's terminal first subscribes, a change
-- of bids and deals pays nothing for the live market. Switching takes a short lock on each of
-- the four tables (waiting for the calls that write them), once in the exchange's life, at
-- the first subscription; the changes committed after it are announced. Returns whether the
-- triggers are on.
CREATE OR REPLACE FUNCTION internal.live_arm() RETURNS boolean
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_on     boolean := EXISTS (SELECT FROM internal.live_channel);
    v_action text := CASE WHEN v_on THEN 'ENABLE' ELSE 'DISABLE' END;
    t        text;
BEGIN
    IF v_on IS DISTINCT FROM (SELECT g.tgenabled <> 'D' FROM pg_trigger g
                               WHERE g.tgrelid = 'public.su_reklama'::regclass AND g.tgname = 'su_reklama_live') THEN
        FOREACH t IN ARRAY ARRAY['su_reklama', 'su_taklif', 'su_bitim', 'su_info'] LOOP
            EXECUTE format('ALTER TABLE public.%1$I %2$s TRIGGER %3$I, %2$s TRIGGER %4$I',
                           t, v_action, t || '_live', t || '_live_flush');
        END LOOP;
    END IF;
    RETURN v_on;
END $$;

-- Subscribes the calling connection to the public channel and to the channel of the
-- participant whose trader's session credential it presents (created at the participant's
-- first subscription). The channel's name is never returned: it stays a secret of the
-- exchange. A credential that is unknown, ended or expired is refused as by every call
-- (VS401). P_CHANNELS: the number of channels the connection now listens on.
CREATE OR REPLACE PROCEDURE pkg_avtor.live_listen(p_session_key text, OUT p_channels integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    s         internal.trader_session;
    v_channel text;
BEGIN
    PERFORM set_config('vostrel.session', coalesce(p_session_key, ''), true);
    s := internal.caller();
    INSERT INTO internal.live_channel (bank, channel)
    VALUES (s.bank, 'vostrel_p_' || replace(gen_random_uuid()::text, '-', ''))
    ON CONFLICT (bank) DO NOTHING;
    IF FOUND THEN
        -- A participant's first subscription: the first of the exchange switches the
        -- announcements on.
        PERFORM internal.live_arm();
    END IF;
    SELECT c.channel INTO STRICT v_channel FROM internal.live_channel c WHERE c.bank = s.bank;
    EXECUTE 'LISTEN vostrel_market';
    EXECUTE format('LISTEN %I', v_channel);
    p_channels := 2;
END $$;

DO $$
DECLARE
    t record;
BEGIN
    FOR t IN SELECT * FROM (VALUES ('su_reklama', 'R'), ('su_taklif', 'T'), ('su_bitim', 'B'), ('su_info', 'I'))
                           AS x (name, kind) LOOP
        -- The statement-level triggers of earlier releases, one per event.
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_ins ON public.%1$s', t.name);
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_upd ON public.%1$s', t.name);
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_del ON public.%1$s', t.name);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live BEFORE INSERT OR UPDATE OR DELETE ON public.%1$s '
                       'FOR EACH ROW EXECUTE FUNCTION internal.live_collect(%2$L)', t.name, t.kind);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_trunc AFTER TRUNCATE ON public.%1$s '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_truncated()', t.name);
        -- Constraint triggers cannot be replaced in place.
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_flush ON public.%1$s', t.name);
        EXECUTE format('CREATE CONSTRAINT TRIGGER %1$s_live_flush '
                       'AFTER INSERT OR UPDATE OR DELETE ON public.%1$s '
                       'DEFERRABLE INITIALLY DEFERRED '
                       'FOR EACH ROW EXECUTE FUNCTION internal.live_flush()', t.name);
    END LOOP;
    PERFORM internal.live_arm();
END $$;

DROP FUNCTION IF EXISTS internal.live_gather(text, integer[], boolean);
REVOKE ALL ON FUNCTION internal.live_pending(text), internal.live_collect(),
                       internal.live_send(jsonb, integer[], boolean, boolean), internal.live_flush(),
                       internal.live_truncated(), internal.live_announce(boolean, text), internal.live_arm()
    FROM PUBLIC;
GRANT EXECUTE ON PROCEDURE pkg_avtor.live_listen(text), pkg_avtor.live_announce(),
                           pkg_avtor.live_announce(text) TO vostrel_desk;

RESET ROLE;
