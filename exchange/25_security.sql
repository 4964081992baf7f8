-- Who is calling: the database account a terminal connects with names its participant
-- (bank); row-level security lets a desk read the public market and what is its own, and
-- the packages act only for the connected account's participant. Regulators are the
-- exchange's configuration. Run as a superuser.
RESET ROLE;

-- Functions that the row-level security policies call; the desks may execute them and
-- reach nothing else in this schema.
REVOKE ALL ON SCHEMA rls FROM PUBLIC;
GRANT USAGE ON SCHEMA rls TO vostrel_desk;

SET ROLE vostrel_owner;

-- The tables of accounts, regulators, failed logins and sessions: migrations/.

-- The small helpers below run in every call of every package. They are SQL functions
-- without a SET clause so that the planner inlines them into the calling statement: a SQL
-- function with a SET clause is parsed and planned anew in every call. They are not
-- callable by the desks, run only inside the packages (whose search path is pinned) and
-- qualify every name they use.

CREATE OR REPLACE FUNCTION internal.key_hash(p_key text) RETURNS bytea
    LANGUAGE sql STABLE AS $$
    SELECT pg_catalog.sha256(pg_catalog.convert_to(p_key, 'UTF8'));
$$;

-- The key or credential the caller's transaction presents; NULL when none.
CREATE OR REPLACE FUNCTION internal.presented_key() RETURNS text
    LANGUAGE sql STABLE AS $$
    SELECT NULLIF(pg_catalog.current_setting('vostrel.session', true), '');
$$;

-- Ends sessions unused for longer than the configured time: the credential stops working
-- and the trader's server session (MON_VAR_SESSION) is closed, so that a terminal that was
-- killed no longer shows as logged in. Pending logins that were never finished go too.
-- Every status call asks for it; the sweep itself runs at most once a second for the whole
-- exchange (internal.session_sweep), in the one call that finds the last sweep a second old
-- and its row free, unless P_NOW. A credential past its time is refused on use anyway
-- (internal.caller), so the sweep only settles what others see. The sweep also sends the
-- live market's announcements left unsent (internal.live_announce).
DROP FUNCTION IF EXISTS internal.expire_sessions();
CREATE OR REPLACE FUNCTION internal.expire_sessions(p_now boolean DEFAULT false) RETURNS integer
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_ttl integer;
    r     record;
    v_n   integer := 0;
BEGIN
    IF NOT p_now THEN
        IF (SELECT w.last_sweep FROM internal.session_sweep w) > clock_timestamp() - interval '1 second' THEN
            RETURN 0;
        END IF;
        PERFORM FROM internal.session_sweep w
         WHERE w.last_sweep <= clock_timestamp() - interval '1 second'
           FOR UPDATE SKIP LOCKED;
        IF NOT FOUND THEN
            RETURN 0;
        END IF;
    END IF;
    UPDATE internal.session_sweep SET last_sweep = clock_timestamp();
    SELECT c.session_ttl_seconds INTO v_ttl FROM internal.exchange_config c;
    FOR r IN
        UPDATE internal.trader_session s SET state = 'expired', ended = clock_timestamp()
         WHERE s.id IN (SELECT x.id FROM internal.trader_session x
                         WHERE x.state IN ('token', 'login', 'open')
                           AND x.last_used < clock_timestamp() - make_interval(secs => v_ttl)
                         FOR UPDATE SKIP LOCKED)
        RETURNING s.us_id, s.se_id, s.id
    LOOP
        UPDATE public.mon_var_session SET se_active = 0, se_out = greatest(localtimestamp(0), se_in)
         WHERE se_id = r.se_id AND se_user = r.us_id AND se_active = 1;
        PERFORM internal.audit('SESSION.EXPIRE', r.us_id, 'ok', format('session %s', r.id));
        v_n := v_n + 1;
    END LOOP;
    -- The live market's announcements that nobody sent within a second (a desk that left
    -- its own unsent, a follow-up that never came) go with the sweep.
    IF EXISTS (SELECT FROM internal.live_outbox o WHERE o.at < clock_timestamp() - interval '1 second') THEN
        PERFORM internal.live_announce();
    END IF;
    RETURN v_n;
END $$;

-- Whether p is made of lower-case hexadecimal digits alone (true for ''): its bytes
-- trimmed of the digits leave nothing. Told byte by byte, which costs a fraction of a test
-- character by character in the database's multibyte encoding (a character of several
-- bytes has none among the digits' bytes), and of a pattern's.
CREATE OR REPLACE FUNCTION internal.hex_digits(p text) RETURNS boolean
    LANGUAGE sql STABLE AS $$
    SELECT pg_catalog.ltrim(pg_catalog.textsend(p), '\x30313233343536373839616263646566'::pg_catalog.bytea)
           OPERATOR(pg_catalog.=) ''::pg_catalog.bytea;
$$;

-- A connection id in the form the terminal sends it (setting vostrel.link: 1 to 64
-- lower-case hex digits, new at each connect), else NULL. One expression, so that callers
-- inline it.
CREATE OR REPLACE FUNCTION internal.link_id(p text) RETURNS text
    LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN pg_catalog.octet_length(p) OPERATOR(pg_catalog.<=) 64
                     AND p OPERATOR(pg_catalog.<>) '' AND internal.hex_digits(p)
                THEN p END;
$$;

-- Where the calling transaction comes from, for the record of a session's use: the
-- connection id that the terminal presents with every call (internal.link_id), else the
-- server process.
CREATE OR REPLACE FUNCTION internal.presented_link() RETURNS text
    LANGUAGE sql STABLE AS $$
    SELECT COALESCE('connection ' OPERATOR(pg_catalog.||)
                        internal.link_id(pg_catalog.current_setting('vostrel.link', true)),
                    'server process ' OPERATOR(pg_catalog.||) pg_catalog.pg_backend_pid());
$$;

-- The open session whose credential the caller presents. An unknown, ended or expired
-- credential is refused with SQLSTATE VS401 (the terminal then returns to its login
-- dialog). Use is recorded at most every few seconds, so that calls of one session (or
-- behind a pooler) do not queue on its row; and at once when the call comes from another
-- connection than the last recorded (internal.presented_link), which is audited as a
-- resumption: the terminal reconnected. Without a connection id from the terminal the
-- server process stands for the connection, compared at the next record only (behind a
-- pooler it changes from call to call).
CREATE OR REPLACE FUNCTION internal.caller() RETURNS internal.trader_session
    LANGUAGE plpgsql AS $$
DECLARE
    s      internal.trader_session;
    v_link text := internal.presented_link();
BEGIN
    -- An open session used within the configured time (read in a subquery, which costs less
    -- than a join), and a credential works only from an account of its own participant.
    SELECT x.* INTO s FROM internal.trader_session x
     WHERE x.key_hash = internal.key_hash(internal.presented_key()) AND x.state = 'open'
       AND x.last_used >= clock_timestamp() - (SELECT make_interval(secs => c.session_ttl_seconds)
                                                 FROM internal.exchange_config c)
       AND internal.desk_acts_for(x.bank);
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Сеанс работы завершён или истёк. Войдите в систему заново.'
            USING ERRCODE = 'VS401';
    END IF;
    IF s.last_used < clock_timestamp() - interval '5 seconds'
       OR (v_link LIKE 'connection %' AND s.link IS DISTINCT FROM v_link) THEN
        UPDATE internal.trader_session SET last_used = clock_timestamp(), backend = pg_backend_pid(), link = v_link
         WHERE id = s.id;
        IF s.link IS DISTINCT FROM v_link THEN
            PERFORM internal.audit('SESSION.RESUME', s.us_id, 'ok', format('session %s, %s', s.id, v_link));
        END IF;
    END IF;
    RETURN s;
END $$;

-- Whether the calling account may act for a trader of the participant: its own
-- participant's traders only; the demo's shared account and a superuser for anyone.
CREATE OR REPLACE FUNCTION internal.desk_acts_for(p_bank integer) RETURNS boolean
    LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_acts boolean;
BEGIN
    -- A superuser (operator, tests arranging data) acts for anyone.
    SELECT CASE WHEN a.bank IS NULL THEN a.shared ELSE a.bank = p_bank END
      INTO v_acts FROM internal.desk_account a WHERE a.rolname = session_user;
    IF FOUND THEN
        RETURN v_acts;
    END IF;
    RETURN coalesce((SELECT r.rolsuper FROM pg_roles r WHERE r.rolname = session_user), false);
END $$;

-- Whether the caller may set the operational day: the open session of a regulator's
-- trader, presented from that regulator's account (or the demo's shared account).
CREATE OR REPLACE FUNCTION rls.may_set_day() RETURNS boolean
    LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    RETURN EXISTS (
        SELECT FROM internal.trader_session s, internal.exchange_config c
         WHERE s.key_hash = internal.key_hash(internal.presented_key()) AND s.state = 'open'
           AND s.last_used >= clock_timestamp() - make_interval(secs => c.session_ttl_seconds)
           AND s.bank IN (SELECT r.ba_id FROM internal.regulator r)
           AND internal.desk_acts_for(s.bank));
END $$;
REVOKE ALL ON FUNCTION rls.may_set_day() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION rls.may_set_day() TO vostrel_desk;

------------------------------------------------------------------------------------------
-- Row-level security: what a desk reads. The packages run as the owner and see every row.
------------------------------------------------------------------------------------------

ALTER TABLE public.su_reklama ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.su_taklif ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.su_bitim ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.mon_var_session ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.su_system ENABLE ROW LEVEL SECURITY;

-- Every desk reads the public market: the published preliminary bids of every participant.
-- What else an account reads, its own participant's rows or every row, is in policies of
-- its own (internal.desk_policies), with the participant written in as a constant: the
-- board's statements then need no lookup of the caller in any of them, and plan and run
-- as fast as without row-level security.
DROP POLICY IF EXISTS desk_read ON public.su_reklama;
DROP POLICY IF EXISTS desk_read ON public.su_taklif;
DROP POLICY IF EXISTS desk_read ON public.su_bitim;
DROP POLICY IF EXISTS desk_read ON public.mon_var_session;
DROP FUNCTION IF EXISTS rls.bank();
DROP FUNCTION IF EXISTS rls.all_banks();
DROP FUNCTION IF EXISTS internal.desk();
DROP POLICY IF EXISTS desk_market ON public.su_reklama;
CREATE POLICY desk_market ON public.su_reklama FOR SELECT TO vostrel_desk USING (re_pub = 1);

-- (Re)makes the reading policies of one desk account after its participant or its
-- regulator's standing changed; drops them when the account is no longer a desk's.
--   participant P:  its preliminary bids (besides the market); firm bids of its own and the
--                   published offers on its preliminary bids; deals with P on either side;
--                   the sessions of its traders;
--   a regulator's account or the demo's shared one: every row.
-- Named after the role's oid, which no rename changes.
CREATE OR REPLACE FUNCTION internal.desk_policies(p_role name) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_oid    oid := (SELECT r.oid FROM pg_roles r WHERE r.rolname = p_role);
    v_policy text;
    a        internal.desk_account;
    t        text;
BEGIN
    IF v_oid IS NULL THEN
        RETURN;
    END IF;
    v_policy := 'desk_' || v_oid;
    FOR t IN
        SELECT c.relname FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid
         WHERE p.polname = v_policy AND c.relnamespace = 'public'::regnamespace
    LOOP
        EXECUTE format('DROP POLICY %I ON public.%I', v_policy, t);
    END LOOP;
    SELECT * INTO a FROM internal.desk_account x WHERE x.rolname = p_role;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    IF a.shared OR EXISTS (SELECT FROM internal.regulator r WHERE r.ba_id = a.bank) THEN
        FOREACH t IN ARRAY ARRAY['su_reklama', 'su_taklif', 'su_bitim', 'mon_var_session'] LOOP
            EXECUTE format('CREATE POLICY %I ON public.%I FOR SELECT TO %I USING (true)', v_policy, t, p_role);
        END LOOP;
        RETURN;
    END IF;
    EXECUTE format('CREATE POLICY %I ON public.su_reklama FOR SELECT TO %I USING (re_bank = %s)',
                   v_policy, p_role, a.bank);
    EXECUTE format('CREATE POLICY %I ON public.su_taklif FOR SELECT TO %I'
                   ' USING (ta_bank = %s OR (ta_pub = 1 AND EXISTS (SELECT FROM public.su_reklama r'
                   ' WHERE r.re_id = ta_reklama AND r.re_bank = %s)))',
                   v_policy, p_role, a.bank, a.bank);
    EXECUTE format('CREATE POLICY %I ON public.su_bitim FOR SELECT TO %I USING (bi_sbank = %s OR bi_bbank = %s)',
                   v_policy, p_role, a.bank, a.bank);
    EXECUTE format('CREATE POLICY %I ON public.mon_var_session FOR SELECT TO %I'
                   ' USING (se_user IN (SELECT u.us_id FROM public.mon_var_user u WHERE u.us_bank = %s))',
                   v_policy, p_role, a.bank);
END $$;

-- The accounts enrolled by an earlier release get theirs.
SELECT internal.desk_policies(a.rolname) FROM internal.desk_account a;

-- The operational day: everybody reads it; only a regulator's desk may set it (the
-- day-opening dialog's own statement), and then only the day.
DROP POLICY IF EXISTS desk_read ON public.su_system;
CREATE POLICY desk_read ON public.su_system FOR SELECT TO vostrel_desk USING (true);
DROP POLICY IF EXISTS desk_set_day ON public.su_system;
CREATE POLICY desk_set_day ON public.su_system FOR UPDATE TO vostrel_desk
    USING ((SELECT rls.may_set_day())) WITH CHECK ((SELECT rls.may_set_day()));

-- Every change of the operational day is audited with the old and the new day.
CREATE OR REPLACE FUNCTION internal.su_system_audit() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    IF NEW.vs_day IS DISTINCT FROM OLD.vs_day THEN
        PERFORM internal.audit('SU_SYSTEM.VS_DAY',
                               (SELECT s.us_id FROM internal.trader_session s
                                 WHERE s.key_hash = internal.key_hash(internal.presented_key())),
                               'ok',
                               format('%s -> %s (%s)', to_char(OLD.vs_day, 'DD.MM.YYYY'),
                                      to_char(NEW.vs_day, 'DD.MM.YYYY'), session_user));
    END IF;
    RETURN NEW;
END $$;
CREATE OR REPLACE TRIGGER su_system_audit AFTER UPDATE ON public.su_system
    FOR EACH ROW EXECUTE FUNCTION internal.su_system_audit();

RESET ROLE;
