-- Live market: every committed change to bids, offers, deals and deal information is
-- announced with NOTIFY, so that terminals that asked for it refresh their boards and tell
-- the dealer about what concerns the bank.
--
-- One notification per transaction and channel: statement-level triggers read the changed
-- rows from their transition tables and gather what routing needs into a transaction-local
-- setting; a deferred constraint trigger sends the gathered routing once, when the
-- transaction commits, and clears it. NOTIFY is delivered only at commit, so a terminal that
-- refreshes on a notification always sees the change; a rolled-back transaction announces
-- nothing.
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

-- Adds one statement's routing data to what the transaction has gathered so far.
CREATE OR REPLACE FUNCTION internal.live_gather(p_kind text, p_banks integer[], p_market boolean)
    RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_old jsonb := coalesce(nullif(current_setting('vostrel.live_pending', true), '')::jsonb,
                            '{"k": [], "b": [], "m": false}');
BEGIN
    PERFORM set_config('vostrel.live_pending',
                       jsonb_build_object(
                           'k', (SELECT to_jsonb(array_agg(DISTINCT k ORDER BY k))
                                   FROM (SELECT jsonb_array_elements_text(v_old -> 'k') AS k
                                         UNION SELECT p_kind) x),
                           'b', (SELECT coalesce(to_jsonb(array_agg(DISTINCT b ORDER BY b)), '[]')
                                   FROM (SELECT (jsonb_array_elements_text(v_old -> 'b'))::integer AS b
                                         UNION SELECT unnest(p_banks)) x
                                  WHERE b IS NOT NULL),
                           'm', (v_old ->> 'm')::boolean OR coalesce(p_market, false))::text,
                       true);
END $$;

-- Statement-level, for every table and event: the routing data of the statement's changed
-- rows (the transition tables new_rows and old_rows, whichever the event has). The
-- trigger's argument is the kind letter of the table.
CREATE OR REPLACE FUNCTION internal.live_collect() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_rows   text := CASE TG_OP
                         WHEN 'INSERT' THEN 'new_rows'
                         WHEN 'DELETE' THEN 'old_rows'
                         ELSE '(SELECT * FROM new_rows UNION ALL SELECT * FROM old_rows)'
                     END;
    v_banks  integer[];
    v_market boolean;
BEGIN
    -- Each query reads the changed rows as c and gives the participants concerned and
    -- whether the public market changed.
    EXECUTE format(CASE TG_TABLE_NAME
        WHEN 'su_reklama' THEN
            'SELECT array_agg(DISTINCT c.re_bank), bool_or(c.re_pub = 1 AND c.re_sost IN (1, 2)) FROM %1$s c'
        -- A firm bid concerns its own participant and, while it is published, the
        -- participant whose preliminary bid it answers ("bids to me").
        WHEN 'su_taklif' THEN
            'SELECT array_agg(DISTINCT x.b), false
               FROM (SELECT c.ta_bank AS b FROM %1$s c
                     UNION SELECT r.re_bank FROM %1$s c JOIN public.su_reklama r ON r.re_id = c.ta_reklama
                            WHERE c.ta_pub = 1) x'
        WHEN 'su_bitim' THEN
            'SELECT array_agg(DISTINCT x.b), false
               FROM (SELECT c.bi_sbank AS b FROM %1$s c UNION SELECT c.bi_bbank FROM %1$s c) x'
        WHEN 'su_info' THEN
            'SELECT NULL::integer[], bool_or(c.in_pub = 1) FROM %1$s c'
        END, v_rows) INTO v_banks, v_market;
    PERFORM internal.live_gather(TG_ARGV[0], v_banks, v_market);
    RETURN NULL;
END $$;

-- Sends one transaction's routing: the public market on the public channel, each concerned
-- participant's part on its own channel, all of it on the regulators' channels. Channels
-- that nobody ever subscribed to do not exist and get nothing.
CREATE OR REPLACE FUNCTION internal.live_send(p_kinds jsonb, p_banks integer[], p_market boolean,
                                              p_all boolean)
    RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    r record;
BEGIN
    IF p_market OR p_all THEN
        PERFORM pg_notify('vostrel_market',
                          CASE WHEN p_all THEN jsonb_build_object('k', p_kinds, 'm', true, 'a', true)
                               ELSE jsonb_build_object('k', p_kinds, 'm', true) END::text);
    END IF;
    FOR r IN
        SELECT c.channel, c.bank, g.ba_id IS NOT NULL AS regulator
          FROM internal.live_channel c LEFT JOIN internal.regulator g ON g.ba_id = c.bank
         WHERE c.bank = ANY (p_banks) OR (g.ba_id IS NOT NULL AND (cardinality(p_banks) > 0 OR p_all))
    LOOP
        PERFORM pg_notify(r.channel,
                          CASE WHEN r.regulator
                               THEN jsonb_build_object('k', p_kinds, 'b', to_jsonb(p_banks), 'm', p_market OR p_all)
                               ELSE jsonb_build_object('k', p_kinds, 'b', jsonb_build_array(r.bank)) END::text);
    END LOOP;
END $$;

-- Deferred to commit: sends what the transaction gathered, once; later rows find it sent.
-- It runs at commit as the account that committed, after the package's own rights are gone.
-- A transaction whose setting vostrel.live_after is 'send' (the terminal's bid actions, which
-- call pkg_avtor.live_announce right after their commit in the same round trip) leaves it in
-- internal.live_outbox instead, so that its commit does not wait for the notification
-- queue's lock while other commits flush.
CREATE OR REPLACE FUNCTION internal.live_flush() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_pending jsonb := nullif(current_setting('vostrel.live_pending', true), '')::jsonb;
    v_banks   integer[];
BEGIN
    IF v_pending IS NOT NULL THEN
        PERFORM set_config('vostrel.live_pending', '', true);
        v_banks := ARRAY(SELECT jsonb_array_elements_text(v_pending -> 'b')::integer);
        IF current_setting('vostrel.live_after', true) = 'send' THEN
            INSERT INTO internal.live_outbox (kinds, banks, market)
            VALUES (v_pending -> 'k', v_banks, (v_pending ->> 'm')::boolean);
        ELSE
            PERFORM internal.live_send(v_pending -> 'k', v_banks, (v_pending ->> 'm')::boolean, false);
        END IF;
    END IF;
    RETURN NULL;
END $$;

-- Sends the announcements that committed transactions left in internal.live_outbox, any
-- transaction's; returns how many. Two callers at once send each one once.
CREATE OR REPLACE FUNCTION internal.live_announce() RETURNS integer
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    r   record;
    v_n integer := 0;
BEGIN
    FOR r IN
        DELETE FROM internal.live_outbox o
         WHERE o.ctid = ANY (ARRAY(SELECT x.ctid FROM internal.live_outbox x FOR UPDATE SKIP LOCKED))
        RETURNING o.kinds, o.banks, o.market
    LOOP
        PERFORM internal.live_send(r.kinds, r.banks, r.market, false);
        v_n := v_n + 1;
    END LOOP;
    RETURN v_n;
END $$;

-- The terminal's call right after a bid action's commit, as a transaction of its own: sends
-- what is waiting (internal.live_announce). Its transaction writes nothing durable, so its
-- commit holds the notification queue's lock only for a moment. P_SENT: how many were sent.
CREATE OR REPLACE PROCEDURE pkg_avtor.live_announce(OUT p_sent integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    p_sent := internal.live_announce();
END $$;

-- Announcements that nobody sent within a second (a desk that left its own unsent) go with
-- the next status call of any terminal.
CREATE OR REPLACE FUNCTION internal.live_announce_late() RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    IF EXISTS (SELECT FROM internal.live_outbox o WHERE o.at < clock_timestamp() - interval '1 second') THEN
        PERFORM internal.live_announce();
    END IF;
END $$;

-- Emptied tables (operators, tests): everybody refreshes. Identical payloads of one
-- transaction and channel are delivered once.
CREATE OR REPLACE FUNCTION internal.live_truncated() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    PERFORM internal.live_send('[]', '{}', true, true);
    RETURN NULL;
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
        -- A trigger with transition tables serves one event only.
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_ins AFTER INSERT ON public.%1$s '
                       'REFERENCING NEW TABLE AS new_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect(%2$L)', t.name, t.kind);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_upd AFTER UPDATE ON public.%1$s '
                       'REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect(%2$L)', t.name, t.kind);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_del AFTER DELETE ON public.%1$s '
                       'REFERENCING OLD TABLE AS old_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect(%2$L)', t.name, t.kind);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_trunc AFTER TRUNCATE ON public.%1$s '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_truncated()', t.name);
        -- Constraint triggers cannot be replaced in place.
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_flush ON public.%1$s', t.name);
        EXECUTE format('CREATE CONSTRAINT TRIGGER %1$s_live_flush '
                       'AFTER INSERT OR UPDATE OR DELETE ON public.%1$s '
                       'DEFERRABLE INITIALLY DEFERRED '
                       'FOR EACH ROW EXECUTE FUNCTION internal.live_flush()', t.name);
    END LOOP;
END $$;

REVOKE ALL ON FUNCTION internal.live_gather(text, integer[], boolean), internal.live_collect(),
                       internal.live_send(jsonb, integer[], boolean, boolean), internal.live_flush(),
                       internal.live_truncated(), internal.live_announce(), internal.live_announce_late()
    FROM PUBLIC;
GRANT EXECUTE ON PROCEDURE pkg_avtor.live_listen(text), pkg_avtor.live_announce() TO vostrel_desk;

RESET ROLE;
