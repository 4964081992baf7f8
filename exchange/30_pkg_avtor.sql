-- Package PKG_AVTOR: login, client version check, registered token serial, and the
-- trader's server session. Every procedure runs as vostrel_owner with a fixed search_path;
-- the terminal role may execute them and reaches nothing under them.
--
-- The terminal calls them as "CALL PKG_AVTOR.LOGIN($1, $2, NULL, NULL, NULL, NULL)" with its
-- inputs as untyped text, so there are no overloads, and number inputs are numeric (the
-- terminal sends them as floating-point numbers, "3" or "3.0").
--
-- Refusals are results (P_ERRCODE <> 0), never exceptions.
SET ROLE vostrel_owner;

-- LOGIN result codes: 0 accepted, 1 refused. Every refusal (unknown name, wrong password,
-- a trader of another participant than the calling account's, blocked, locked) gets the
-- same code and text and takes about as long (one bcrypt hash each); the reason goes only
-- to the audit trail.
--
-- The attempt is booked (failure counter, audit row) and committed before the verdict is
-- given: LOGIN commits inside, so it refuses to run in a transaction block (BEGIN ...) and
-- a caller cannot roll the bookkeeping back. It runs as the caller (procedures that commit
-- cannot be SECURITY DEFINER) and does nothing itself but call the two functions below,
-- which run as the owner: login_attempt books the attempt and hands back a random ticket;
-- login_verdict gives the verdict of a ticket only once the attempt has been committed.
--
-- Failed attempts are counted per user name as typed (lower case, trimmed) and per calling
-- account, for unknown names as for known ones: after max_failed_logins failures in a row
-- the name is refused for lockout_minutes from that account, even with the right password.
-- Each account also has a budget of account_failed_logins failures (whatever the names) per
-- account_window_minutes: once it is spent, every login from that account is refused at
-- once, without a password check and with one audit row per window, until the window ends.
-- The budget is checked before the password and charged after it, so attempts running in
-- parallel may overdraw it by at most the account's connection limit. A refused SESSION_KEY
-- is charged to it too.
-- Tickets are kept in internal.login_ticket (migrations/).

-- The calling account's budget of failed logins. Whether it is spent in the current window;
-- a spent budget counts the attempt refused for it, and its first such refusal in a
-- window is audited as p_action's (the later ones only counted).
CREATE OR REPLACE FUNCTION internal.login_budget_spent(p_action text, p_login text) RETURNS boolean
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    cfg       internal.exchange_config;
    v_refused integer;
BEGIN
    SELECT * INTO cfg FROM internal.exchange_config;
    UPDATE internal.login_budget b SET refused = b.refused + 1
     WHERE b.account = session_user
       AND b.window_start > clock_timestamp() - make_interval(mins => cfg.account_window_minutes)
       AND b.failed >= cfg.account_failed_logins
    RETURNING b.refused INTO v_refused;
    IF v_refused = 1 THEN
        PERFORM internal.audit(p_action, NULL, 'account_throttled',
                               format('account %s: %s failed logins within %s minutes', session_user,
                                      cfg.account_failed_logins, cfg.account_window_minutes),
                               p_login);
    END IF;
    RETURN v_refused IS NOT NULL;
END $$;

-- Charges a failure to the calling account's budget; a window that has run out starts a
-- new one.
CREATE OR REPLACE FUNCTION internal.login_budget_charge() RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_window timestamptz := clock_timestamp()
                            - make_interval(mins => (SELECT c.account_window_minutes FROM internal.exchange_config c));
BEGIN
    INSERT INTO internal.login_budget AS b (account, window_start, failed)
    VALUES (session_user, clock_timestamp(), 1)
    ON CONFLICT (account) DO UPDATE
       SET failed = CASE WHEN b.window_start > v_window THEN b.failed + 1 ELSE 1 END,
           refused = CASE WHEN b.window_start > v_window THEN b.refused ELSE 0 END,
           window_start = CASE WHEN b.window_start > v_window THEN b.window_start ELSE clock_timestamp() END;
END $$;

CREATE OR REPLACE FUNCTION pkg_avtor.login_attempt(p_username text, p_password text) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    c_action   constant text := 'PKG_AVTOR.LOGIN';
    c_refused  constant text := 'Неверное имя пользователя или пароль';
    cfg        internal.exchange_config;
    usr        public.mon_var_user;
    sec        internal.user_secret;
    f          internal.login_failure;
    v_login    text := btrim(coalesce(p_username, ''));
    v_logged   text := left(v_login, 64);     -- as recorded in the audit trail
    v_key      text := lower(left(v_login, 64));
    v_hash     text;
    v_reason   text;
    v_ticket   text := encode(gen_random_bytes(16), 'hex');
BEGIN
    SELECT * INTO cfg FROM internal.exchange_config;

    -- The account's budget of failures is spent: refused before anything else, so that the
    -- exchange neither hashes the password nor writes more than one audit row for it.
    IF internal.login_budget_spent(c_action, v_logged) THEN
        INSERT INTO internal.login_ticket (ticket, xid, usercode, token_ver, errcode, errmess)
        VALUES (v_ticket, pg_current_xact_id(), 0, 0, 1, c_refused);
        RETURN v_ticket;
    END IF;

    -- The failure row serialises parallel attempts on one name from one account, so that
    -- guesses in parallel cannot slip past the counter.
    INSERT INTO internal.login_failure (login_key, account) VALUES (v_key, session_user)
    ON CONFLICT DO NOTHING;
    SELECT * INTO f FROM internal.login_failure x
     WHERE x.login_key = v_key AND x.account = session_user FOR UPDATE;

    SELECT * INTO usr FROM public.mon_var_user u WHERE lower(u.us_login) = lower(v_login);
    IF FOUND THEN
        SELECT * INTO sec FROM internal.user_secret s WHERE s.us_id = usr.us_id;
    END IF;
    -- One hash for every answer, so that none comes sooner than another. A trader without
    -- a password (or an unknown name) is checked against a hash of nothing.
    v_hash := coalesce(sec.password_hash, crypt('', gen_salt('bf', cfg.bcrypt_cost)));

    IF f.locked_until IS NOT NULL AND f.locked_until > clock_timestamp() THEN
        PERFORM crypt(coalesce(p_password, ''), v_hash);
        v_reason := 'locked';
    ELSIF usr.us_id IS NULL THEN
        PERFORM crypt(coalesce(p_password, ''), v_hash);
        v_reason := 'unknown_user';
    ELSIF sec.password_hash IS NULL THEN
        PERFORM crypt(coalesce(p_password, ''), v_hash);
        v_reason := 'no_credentials';
    ELSIF NOT coalesce(p_password IS NOT NULL AND crypt(p_password, v_hash) = v_hash, false) THEN
        v_reason := 'bad_password';
    ELSIF NOT internal.desk_acts_for(usr.us_bank) THEN
        v_reason := 'foreign_account';
    ELSIF usr.us_blocked <> 0 THEN
        v_reason := 'blocked';
    ELSE
        v_reason := 'ok';
    END IF;

    IF v_reason = 'ok' THEN
        UPDATE internal.login_failure SET failed = 0, locked_until = NULL
         WHERE login_key = v_key AND account = session_user;
        UPDATE internal.user_secret SET last_login = clock_timestamp() WHERE us_id = usr.us_id;
        -- The pending session of this login, bound to the key the terminal sent with it.
        IF length(internal.presented_key()) >= 32 THEN
            INSERT INTO internal.trader_session (key_hash, us_id, bank, account, state)
            VALUES (internal.key_hash(internal.presented_key()), usr.us_id, usr.us_bank, session_user,
                    CASE WHEN usr.us_token <> 0 THEN 'token' ELSE 'login' END)
            ON CONFLICT (key_hash) DO NOTHING;
        END IF;
        INSERT INTO internal.login_ticket (ticket, xid, usercode, token_ver, errcode, errmess)
        VALUES (v_ticket, pg_current_xact_id(), usr.us_id, usr.us_token, 0, 'Вход выполнен');
        PERFORM internal.audit(c_action, usr.us_id, 'ok', NULL, v_logged);
    ELSE
        IF v_reason <> 'locked' AND f.failed + 1 >= cfg.max_failed_logins THEN
            UPDATE internal.login_failure
               SET failed = 0, locked_until = clock_timestamp() + make_interval(mins => cfg.lockout_minutes)
             WHERE login_key = v_key AND account = session_user;
            v_reason := v_reason || '_locked';
        ELSIF v_reason <> 'locked' THEN
            UPDATE internal.login_failure SET failed = failed + 1, locked_until = NULL
             WHERE login_key = v_key AND account = session_user;
        END IF;
        PERFORM internal.login_budget_charge();
        INSERT INTO internal.login_ticket (ticket, xid, usercode, token_ver, errcode, errmess)
        VALUES (v_ticket, pg_current_xact_id(), 0, 0, 1, c_refused);
        PERFORM internal.audit(c_action, usr.us_id, v_reason, c_refused, v_logged);
    END IF;
    RETURN v_ticket;
END $$;

-- The verdict of a committed attempt, once; nothing for an attempt of the caller's own
-- open transaction (or one rolled back), nor for an unknown or stale ticket.
CREATE OR REPLACE FUNCTION pkg_avtor.login_verdict(
    p_ticket text,
    OUT p_usercode integer,
    OUT p_token_ver integer,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    t internal.login_ticket;
BEGIN
    DELETE FROM internal.login_ticket x WHERE x.ticket = p_ticket RETURNING * INTO t;
    IF NOT FOUND OR pg_xact_status(t.xid) IS DISTINCT FROM 'committed'
       OR t.at < clock_timestamp() - interval '1 minute' THEN
        RAISE EXCEPTION 'Вход не выполнен: попытка входа не завершена'
            USING ERRCODE = 'invalid_transaction_state';
    END IF;
    -- Tickets nobody came back for.
    DELETE FROM internal.login_ticket x WHERE x.at < clock_timestamp() - interval '1 minute';
    p_usercode := t.usercode;
    p_token_ver := t.token_ver;
    p_errcode := t.errcode;
    p_errmess := t.errmess;
END $$;

CREATE OR REPLACE PROCEDURE pkg_avtor.login(
    p_username text,
    p_password text,
    OUT p_usercode integer,
    OUT p_token_ver integer,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql AS $$
DECLARE
    v_ticket text;
BEGIN
    v_ticket := pkg_avtor.login_attempt(p_username, p_password);
    -- Fails with "invalid transaction termination" inside a transaction block.
    COMMIT;
    SELECT v.p_usercode, v.p_token_ver, v.p_errcode, v.p_errmess
      INTO p_usercode, p_token_ver, p_errcode, p_errmess
      FROM pkg_avtor.login_verdict(v_ticket) v;
END $$;

-- APP_VER result codes: 0 this version may be used, 1 the version is too old.
CREATE OR REPLACE PROCEDURE pkg_avtor.app_ver(
    p_app_ver numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_min integer;
BEGIN
    SELECT min_app_version INTO v_min FROM internal.exchange_config;
    IF p_app_ver IS NULL OR p_app_ver < v_min THEN
        p_errcode := 1;
        p_errmess := format('Версия программы %s устарела. Установите версию %s или новее.',
                            coalesce(trim_scale(p_app_ver)::text, '(не указана)'), v_min);
    ELSE
        p_errcode := 0;
        p_errmess := 'Версия программы поддерживается';
    END IF;
END $$;

-- Refuses (SQLSTATE VS403) a trader code that is not the caller's own: the trader of the
-- session whose credential the call presents. The refusal rolls back with the call, so it
-- is recorded in the server's log rather than the audit table.
CREATE OR REPLACE FUNCTION internal.own_trader(p_usercode numeric, p_action text)
    RETURNS internal.trader_session
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    s internal.trader_session := internal.caller();
BEGIN
    IF internal.to_id(p_usercode) IS DISTINCT FROM s.us_id THEN
        RAISE LOG 'vostrel audit: % refused trader code % to the session of trader % (account %)',
            p_action, p_usercode, s.us_id, session_user;
        RAISE EXCEPTION 'Трейдер с кодом % — не пользователь этого сеанса работы.',
            coalesce(trim_scale(p_usercode)::text, '(не указан)')
            USING ERRCODE = 'VS403';
    END IF;
    RETURN s;
END $$;

-- The hardware token check of a login. The terminal sends the serial it read from the
-- token; the server compares it with the registered one and gives it back when they are
-- equal, NULL otherwise (the registered serial is never handed out). A token user's login
-- may open a session only after this check.
DROP PROCEDURE IF EXISTS pkg_avtor.token_sn(numeric);
CREATE OR REPLACE PROCEDURE pkg_avtor.token_sn(
    p_usercode numeric,
    INOUT p_token_serial_number text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    s         internal.trader_session;
    v_serial  text;
    v_sent    text := p_token_serial_number;
BEGIN
    p_token_serial_number := NULL;
    SELECT * INTO s FROM internal.trader_session x
     WHERE x.key_hash = internal.key_hash(internal.presented_key()) AND x.state IN ('token', 'login');
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Вход не выполнен или устарел. Войдите в систему заново.' USING ERRCODE = 'VS401';
    END IF;
    IF internal.to_id(p_usercode) IS DISTINCT FROM s.us_id THEN
        RAISE LOG 'vostrel audit: PKG_AVTOR.TOKEN_SN refused trader code % to the login of trader % (account %)',
            p_usercode, s.us_id, session_user;
        RAISE EXCEPTION 'Трейдер с кодом % — не пользователь этого входа.',
            coalesce(trim_scale(p_usercode)::text, '(не указан)') USING ERRCODE = 'VS403';
    END IF;
    SELECT x.token_serial INTO v_serial FROM internal.user_secret x WHERE x.us_id = s.us_id;
    IF v_serial IS NOT NULL AND v_sent IS NOT NULL AND v_sent = v_serial THEN
        UPDATE internal.trader_session SET state = 'login', last_used = clock_timestamp() WHERE id = s.id;
        p_token_serial_number := v_serial;
        PERFORM internal.audit('PKG_AVTOR.TOKEN_SN', s.us_id, 'ok', NULL);
    ELSE
        -- A wrong token ends the login: the next attempt starts with LOGIN again.
        UPDATE internal.trader_session SET state = 'closed', ended = clock_timestamp() WHERE id = s.id;
        PERFORM internal.audit('PKG_AVTOR.TOKEN_SN', s.us_id, 'token_mismatch', left(v_sent, 40));
    END IF;
END $$;

-- The last call of a login: turns the pending session of the login key presented into an
-- open session and hands out its credential (32 random bytes as hex), which the terminal
-- presents from now on instead of the key. P_REGULATOR 1: the trader is a regulator's.
-- Result codes: 0 done, 1 no finished login for this key and trader (unknown, expired,
-- token not checked), with the message to show; such a refusal counts as a failed login of
-- the calling account.
CREATE OR REPLACE PROCEDURE pkg_avtor.session_key(
    p_usercode numeric,
    OUT p_session_key text,
    OUT p_regulator integer,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    s     internal.trader_session;
    v_ttl integer;
BEGIN
    PERFORM internal.expire_sessions();
    SELECT c.session_ttl_seconds INTO v_ttl FROM internal.exchange_config c;
    SELECT * INTO s FROM internal.trader_session x
     WHERE x.key_hash = internal.key_hash(internal.presented_key()) AND x.state = 'login'
       AND x.us_id = internal.to_id(p_usercode) AND x.account = session_user
       AND x.created >= clock_timestamp() - make_interval(secs => v_ttl)
       FOR UPDATE;
    IF NOT FOUND THEN
        p_errcode := 1;
        p_errmess := 'Вход не выполнен или устарел. Войдите в систему заново.';
        -- Charged to the account's budget of failed logins like a refused LOGIN, so that
        -- refusals here cannot fill the audit trail either.
        IF NOT internal.login_budget_spent('PKG_AVTOR.SESSION_KEY', NULL) THEN
            PERFORM internal.login_budget_charge();
            PERFORM internal.audit('PKG_AVTOR.SESSION_KEY', internal.to_id(p_usercode), 'refused', p_errmess);
        END IF;
        RETURN;
    END IF;
    p_session_key := encode(gen_random_bytes(32), 'hex');
    UPDATE internal.trader_session
       SET key_hash = internal.key_hash(p_session_key), state = 'open',
           last_used = clock_timestamp(), backend = pg_backend_pid(), link = internal.presented_link()
     WHERE id = s.id;
    p_regulator := CASE WHEN EXISTS (SELECT FROM internal.regulator r WHERE r.ba_id = s.bank) THEN 1 ELSE 0 END;
    p_errcode := 0;
    p_errmess := 'Сеанс работы открыт';
    PERFORM internal.audit('SESSION.OPEN', s.us_id, 'ok', format('session %s, account %s', s.id, session_user));
END $$;

-- Opens the trader's server session on the operational day.
CREATE OR REPLACE PROCEDURE pkg_avtor.goin(
    p_usercode numeric,
    OUT p_session_id integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_user integer := internal.to_id(p_usercode);
    v_day  date;
    s      internal.trader_session;
BEGIN
    IF NOT EXISTS (SELECT FROM public.mon_var_user u WHERE u.us_id = v_user) THEN
        RAISE EXCEPTION 'Пользователь с кодом % не зарегистрирован', coalesce(trim_scale(p_usercode)::text, '(не указан)')
            USING ERRCODE = 'no_data_found';
    END IF;
    s := internal.own_trader(p_usercode, 'PKG_AVTOR.GOIN');
    PERFORM internal.expire_sessions();
    SELECT d.vs_day INTO v_day FROM internal.oper_day() d;
    IF v_day IS NULL THEN
        RAISE EXCEPTION 'Операционный день не задан' USING ERRCODE = 'no_data_found';
    END IF;
    -- The server session ends with the credential (GOOUT, expiry, an operator): one per
    -- credential, a second GOIN replaces the first.
    UPDATE public.mon_var_session SET se_active = 0, se_out = greatest(localtimestamp(0), se_in)
     WHERE se_id = (SELECT x.se_id FROM internal.trader_session x WHERE x.id = s.id) AND se_user = s.us_id
       AND se_active = 1;
    INSERT INTO public.mon_var_session (se_user, se_day, se_active, se_in)
    VALUES (v_user, v_day, 1, localtimestamp(0))
    RETURNING se_id INTO p_session_id;
    UPDATE internal.trader_session SET se_id = p_session_id WHERE id = s.id;
END $$;

-- Closes the trader's server session. Closing a session that is unknown or already
-- closed changes nothing.
CREATE OR REPLACE PROCEDURE pkg_avtor.goout(
    p_session_id numeric)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    s      internal.trader_session := internal.caller();
    v_user integer;
BEGIN
    SELECT e.se_user INTO v_user FROM public.mon_var_session e WHERE e.se_id = internal.to_id(p_session_id);
    IF FOUND THEN
        PERFORM internal.own_trader(v_user, 'PKG_AVTOR.GOOUT');
    END IF;
    UPDATE public.mon_var_session
       SET se_active = 0, se_out = greatest(localtimestamp(0), se_in)
     WHERE se_id = internal.to_id(p_session_id) AND se_active = 1;
    -- Leaving ends the credential at once.
    UPDATE internal.trader_session SET state = 'closed', ended = clock_timestamp() WHERE id = s.id;
    PERFORM internal.audit('SESSION.CLOSE', s.us_id, 'ok', format('session %s', s.id));
END $$;

-- The trader's participant, name, the operational day, the server's time of day and the
-- system state, for the main window's status line.
CREATE OR REPLACE PROCEDURE pkg_avtor.about_user(
    p_usercode numeric,
    OUT p_client_code integer,
    OUT p_client_name text,
    OUT p_user_name text,
    OUT p_day text,
    OUT p_time text,
    OUT p_state text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_sweep boolean;
BEGIN
    -- Everything shown, in one statement (each statement of a call has its own set-up),
    -- handed out only once the session check below has passed.
    SELECT u.us_bank, concat_ws(' ', u.us_fam, nullif(u.us_ism, ''), nullif(u.us_shar, '')),
           (SELECT b.ba_name FROM public.mon_var_bank b WHERE b.ba_id = u.us_bank),
           to_char(d.vs_day, 'DD.MM.YYYY'),
           coalesce((SELECT s.ss_name FROM public.su_sysstate s WHERE s.ss_id = d.vs_state), d.vs_state::text),
           (SELECT w.last_sweep FROM internal.session_sweep w) <= clock_timestamp() - interval '1 second'
      INTO p_client_code, p_user_name, p_client_name, p_day, p_state, v_sweep
      FROM public.mon_var_user u
      LEFT JOIN (SELECT y.vs_day, y.vs_state FROM public.su_system y LIMIT 1) d ON true
     WHERE u.us_id = internal.to_id(p_usercode);
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Пользователь с кодом % не зарегистрирован', coalesce(trim_scale(p_usercode)::text, '(не указан)')
            USING ERRCODE = 'no_data_found';
    END IF;
    PERFORM internal.own_trader(p_usercode, 'PKG_AVTOR.ABOUT_USER');
    -- Every terminal asks this every second: the exchange's upkeep (the sweep of unused
    -- sessions, the live market's announcements left unsent) rides on it, once a second.
    IF v_sweep THEN
        PERFORM internal.expire_sessions();
    END IF;
    p_time := to_char(clock_timestamp(), 'HH24:MI:SS');
END $$;
