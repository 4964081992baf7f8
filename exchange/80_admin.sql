-- The operator's administration interface: participants, traders, passwords, tokens and
-- the operational day. Run by a superuser (script/db psql); nobody else may execute it.
-- Passwords are hashed here (bcrypt) and never stored or logged in the clear.
SET ROLE vostrel_owner;

-- A user name the terminal can send: it trims blanks and takes at most 20 characters.
CREATE OR REPLACE FUNCTION internal.check_login(p_login text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog AS $$
BEGIN
    IF p_login IS NULL OR btrim(p_login) = '' THEN
        RAISE EXCEPTION 'Имя пользователя не задано';
    END IF;
    IF p_login <> btrim(p_login) THEN
        RAISE EXCEPTION 'Имя пользователя не может начинаться или заканчиваться пробелом';
    END IF;
    IF length(p_login) > 20 THEN
        RAISE EXCEPTION 'Имя пользователя длиннее 20 символов';
    END IF;
    RETURN p_login;
END $$;

-- A password the terminal can send (it trims blanks and takes at most 10 characters),
-- hashed with bcrypt.
CREATE OR REPLACE FUNCTION internal.hash_password(p_password text) RETURNS text
    LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, public AS $$
DECLARE
    v_cost integer;
BEGIN
    IF p_password IS NULL OR length(p_password) < 6 THEN
        RAISE EXCEPTION 'Пароль должен содержать не менее 6 символов';
    END IF;
    IF length(p_password) > 10 THEN
        RAISE EXCEPTION 'Пароль длиннее 10 символов: в терминале его нельзя ввести';
    END IF;
    IF p_password <> btrim(p_password) THEN
        RAISE EXCEPTION 'Пароль не может начинаться или заканчиваться пробелом';
    END IF;
    SELECT bcrypt_cost INTO v_cost FROM internal.exchange_config;
    RETURN crypt(p_password, gen_salt('bf', v_cost));
END $$;

CREATE OR REPLACE FUNCTION internal.user_by_login(p_login text) RETURNS integer
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog AS $$
DECLARE
    v_id integer;
BEGIN
    SELECT u.us_id INTO v_id FROM public.mon_var_user u WHERE lower(u.us_login) = lower(btrim(p_login));
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Пользователь "%" не найден', p_login;
    END IF;
    RETURN v_id;
END $$;

-- Makes a login role one of the desks' accounts: a member of vostrel_desk, acting for
-- participant p_bank, or for every participant when p_bank is NULL (the demo's shared
-- account). Runs as the calling superuser, like the administration functions that call it.
-- The account plans without sequential scans where an index serves (enable_seqscan off):
-- the board's statements look up a name in a code table (participants, instruments, states)
-- in a subquery for every row shown, and the planner, costing one page read against two,
-- scans the whole small table each time where the index lookup is several times faster.
CREATE OR REPLACE FUNCTION internal.enrol_desk_account(p_role name, p_bank integer) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
BEGIN
    EXECUTE format('GRANT vostrel_desk TO %I', p_role);
    EXECUTE format('ALTER ROLE %I SET enable_seqscan = off', p_role);
    INSERT INTO internal.desk_account (rolname, bank, shared) VALUES (p_role, p_bank, p_bank IS NULL)
    ON CONFLICT (rolname) DO UPDATE SET bank = EXCLUDED.bank, shared = EXCLUDED.shared;
    PERFORM internal.desk_policies(p_role);
END $$;

-- The token flag of a trader (1 = must present the token); a required token needs its
-- registered serial.
CREATE OR REPLACE FUNCTION internal.token_flag(p_required boolean, p_serial text) RETURNS integer
    LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog AS $$
BEGIN
    IF coalesce(p_required, false) AND coalesce(p_serial, '') = '' THEN
        RAISE EXCEPTION 'Для входа с токеном нужен зарегистрированный серийный номер токена';
    END IF;
    RETURN CASE WHEN coalesce(p_required, false) THEN 1 ELSE 0 END;
END $$;

-- Lifts a lock after failed logins: the trader's own counter and the counters of the user
-- name from every account.
CREATE OR REPLACE FUNCTION internal.lift_lock(p_id integer, p_login text) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    UPDATE internal.user_secret SET failed_attempts = 0, locked_until = NULL WHERE us_id = p_id;
    DELETE FROM internal.login_failure WHERE login_key = lower(btrim(p_login));
END $$;

-- Adds a participant and its database account "vostrel_bank_<code>": a login role that is
-- a member of vostrel_desk (the terminal's rights), may hold at most p_connection_limit
-- connections, and has no password until admin.set_account_password gives one. The
-- participant's deployment file holds this account and nothing of any other participant's.
-- Runs as the calling superuser: creating a role needs that right, and the owner of the
-- exchange does not have it.
CREATE OR REPLACE FUNCTION admin.create_participant(p_id integer, p_name text,
                                                    p_connection_limit integer DEFAULT 20)
    RETURNS integer
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_role name := 'vostrel_bank_' || p_id;
BEGIN
    IF p_id IS NULL OR p_id <= 0 THEN
        RAISE EXCEPTION 'Код участника должен быть положительным числом';
    END IF;
    IF p_name IS NULL OR btrim(p_name) = '' THEN
        RAISE EXCEPTION 'Наименование участника не задано';
    END IF;
    IF p_connection_limit IS NULL OR p_connection_limit < 1 THEN
        RAISE EXCEPTION 'Предел числа подключений должен быть положительным числом';
    END IF;
    IF EXISTS (SELECT FROM public.mon_var_bank b WHERE b.ba_id = p_id) THEN
        RAISE EXCEPTION 'Участник с кодом % уже существует', p_id;
    END IF;
    INSERT INTO public.mon_var_bank (ba_id, ba_name) VALUES (p_id, btrim(p_name));
    -- Roles belong to the cluster: another exchange database of it may have made it.
    IF NOT EXISTS (SELECT FROM pg_roles r WHERE r.rolname = v_role) THEN
        EXECUTE format('CREATE ROLE %I LOGIN INHERIT NOCREATEDB NOCREATEROLE', v_role);
    END IF;
    EXECUTE format('ALTER ROLE %I CONNECTION LIMIT %s', v_role, p_connection_limit);
    EXECUTE format('ALTER ROLE %I SET search_path = public, oracle', v_role);
    PERFORM internal.enrol_desk_account(v_role, p_id);
    PERFORM internal.audit('ADMIN.CREATE_PARTICIPANT', NULL, 'ok', format('%s %s %s', p_id, btrim(p_name), v_role));
    RETURN p_id;
END $$;

-- The password of a participant's database account (SCRAM; the server hashes it).
CREATE OR REPLACE FUNCTION admin.set_account_password(p_id integer, p_password text) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_role name;
BEGIN
    SELECT a.rolname INTO v_role FROM internal.desk_account a WHERE a.bank = p_id;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'У участника с кодом % нет учётной записи базы данных', p_id;
    END IF;
    IF p_password IS NULL OR length(p_password) < 16 THEN
        RAISE EXCEPTION 'Пароль учётной записи должен содержать не менее 16 символов';
    END IF;
    SET LOCAL password_encryption = 'scram-sha-256';
    EXECUTE format('ALTER ROLE %I PASSWORD %L', v_role, p_password);
    PERFORM internal.audit('ADMIN.SET_ACCOUNT_PASSWORD', NULL, 'ok', v_role);
END $$;

-- DEMO ONLY: lets one database account act for every participant and read every row, as
-- the local demo's terminals do. Never on an exchange that real traders use.
CREATE OR REPLACE FUNCTION admin.allow_shared_account(p_role name) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles r WHERE r.rolname = p_role AND r.rolcanlogin) THEN
        RAISE EXCEPTION 'Учётная запись % не найдена', p_role;
    END IF;
    PERFORM internal.enrol_desk_account(p_role, NULL);
    PERFORM internal.audit('ADMIN.ALLOW_SHARED_ACCOUNT', NULL, 'ok', p_role);
END $$;

-- Whether the participant is a regulator (reads everything, sets the operational day).
CREATE OR REPLACE FUNCTION admin.set_regulator(p_id integer, p_regulator boolean) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM public.mon_var_bank b WHERE b.ba_id = p_id) THEN
        RAISE EXCEPTION 'Участник с кодом % не найден', p_id;
    END IF;
    IF coalesce(p_regulator, false) THEN
        INSERT INTO internal.regulator (ba_id) VALUES (p_id) ON CONFLICT DO NOTHING;
    ELSE
        DELETE FROM internal.regulator WHERE ba_id = p_id;
    END IF;
    -- Its accounts read every row, or only their own again.
    PERFORM internal.desk_policies(a.rolname) FROM internal.desk_account a WHERE a.bank = p_id;
    PERFORM internal.audit('ADMIN.SET_REGULATOR', NULL, 'ok', format('%s %s', p_id, p_regulator));
END $$;

-- Registers a trader. p_password may be NULL: the trader then cannot log in until
-- admin.set_password (or script/db set-password, which asks for it) sets one.
CREATE OR REPLACE FUNCTION admin.create_trader(
    p_login text, p_fam text, p_ism text, p_shar text, p_bank integer, p_password text,
    p_token_required boolean DEFAULT false, p_token_serial text DEFAULT NULL)
    RETURNS integer
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer;
    v_token integer;
BEGIN
    PERFORM internal.check_login(p_login);
    IF EXISTS (SELECT FROM public.mon_var_user u WHERE lower(u.us_login) = lower(p_login)) THEN
        RAISE EXCEPTION 'Пользователь "%" уже существует', p_login;
    END IF;
    IF p_fam IS NULL OR btrim(p_fam) = '' THEN
        RAISE EXCEPTION 'Фамилия трейдера не задана';
    END IF;
    IF NOT EXISTS (SELECT FROM public.mon_var_bank b WHERE b.ba_id = p_bank) THEN
        RAISE EXCEPTION 'Участник с кодом % не найден', p_bank;
    END IF;
    v_token := internal.token_flag(p_token_required, p_token_serial);

    INSERT INTO public.mon_var_user (us_fam, us_ism, us_shar, us_bank, us_login, us_blocked, us_token)
    VALUES (btrim(p_fam), btrim(p_ism), btrim(p_shar), p_bank, p_login, 0, v_token)
    RETURNING us_id INTO v_id;
    -- The serial is kept exactly as given: the terminal compares it unchanged.
    -- Without a password the trader cannot log in until admin.set_password gives one.
    INSERT INTO internal.user_secret (us_id, password_hash, token_serial)
    VALUES (v_id, CASE WHEN p_password IS NOT NULL THEN internal.hash_password(p_password) END,
            nullif(p_token_serial, ''));
    PERFORM internal.audit('ADMIN.CREATE_TRADER', v_id, 'ok', NULL, p_login);
    RETURN v_id;
END $$;

-- Sets a new password; also lifts a lock after failed logins.
CREATE OR REPLACE FUNCTION admin.set_password(p_login text, p_password text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer := internal.user_by_login(p_login);
BEGIN
    INSERT INTO internal.user_secret (us_id, password_hash) VALUES (v_id, internal.hash_password(p_password))
    ON CONFLICT (us_id) DO UPDATE
       SET password_hash = EXCLUDED.password_hash, password_changed = now();
    PERFORM internal.lift_lock(v_id, p_login);
    PERFORM internal.audit('ADMIN.SET_PASSWORD', v_id, 'ok', NULL, p_login);
END $$;

CREATE OR REPLACE FUNCTION admin.set_blocked(p_login text, p_blocked boolean) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer := internal.user_by_login(p_login);
BEGIN
    UPDATE public.mon_var_user SET us_blocked = CASE WHEN coalesce(p_blocked, false) THEN 1 ELSE 0 END
     WHERE us_id = v_id;
    PERFORM internal.audit('ADMIN.SET_BLOCKED', v_id, 'ok', p_blocked::text, p_login);
END $$;

-- Whether the trader must present the hardware token, and its registered serial
-- (kept exactly as given).
CREATE OR REPLACE FUNCTION admin.set_token(p_login text, p_required boolean, p_serial text DEFAULT NULL)
    RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer := internal.user_by_login(p_login);
BEGIN
    UPDATE public.mon_var_user SET us_token = internal.token_flag(p_required, p_serial) WHERE us_id = v_id;
    UPDATE internal.user_secret SET token_serial = nullif(p_serial, '') WHERE us_id = v_id;
    PERFORM internal.audit('ADMIN.SET_TOKEN', v_id, 'ok', p_required::text, p_login);
END $$;

-- Lifts a lock after failed logins before it runs out.
CREATE OR REPLACE FUNCTION admin.unlock(p_login text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer := internal.user_by_login(p_login);
BEGIN
    PERFORM internal.lift_lock(v_id, p_login);
    PERFORM internal.audit('ADMIN.UNLOCK', v_id, 'ok', NULL, p_login);
END $$;

-- Gives a database account its whole budget of failed logins back before its window ends
-- (after the cause of the failures has been dealt with). Returns whether it had spent any.
CREATE OR REPLACE FUNCTION admin.lift_login_throttle(p_account name) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_spent boolean;
BEGIN
    DELETE FROM internal.login_budget WHERE account = p_account;
    v_spent := FOUND;
    PERFORM internal.audit('ADMIN.LIFT_LOGIN_THROTTLE', NULL, CASE WHEN v_spent THEN 'ok' ELSE 'nothing' END,
                           p_account);
    RETURN v_spent;
END $$;

-- Opens the trading day: sets the operational day and the state "open" (2).
CREATE OR REPLACE FUNCTION admin.open_day(p_day date) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    IF p_day IS NULL THEN
        RAISE EXCEPTION 'Дата операционного дня не задана';
    END IF;
    UPDATE public.su_system SET vs_day = p_day, vs_state = 2;
    IF NOT FOUND THEN
        INSERT INTO public.su_system (vs_day, vs_state) VALUES (p_day, 2);
    END IF;
    PERFORM internal.audit('ADMIN.OPEN_DAY', NULL, 'ok', to_char(p_day, 'DD.MM.YYYY'));
END $$;

-- Closes the trading day (state 1); the operational day stays as it was.
CREATE OR REPLACE FUNCTION admin.close_day() RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    UPDATE public.su_system SET vs_state = 1;
    PERFORM internal.audit('ADMIN.CLOSE_DAY', NULL, 'ok', NULL);
END $$;

-- The fat-finger guard of an instrument: bids may differ from its reference rate by at most
-- p_percent per cent (NULL = no band). The reference is p_reference, or, when that is NULL,
-- the rate of the instrument's last deal.
CREATE OR REPLACE FUNCTION admin.set_rate_band(p_tool integer, p_percent numeric, p_reference numeric DEFAULT NULL)
    RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    IF p_percent IS NOT NULL AND NOT (p_percent > 0 AND p_percent < 100) THEN
        RAISE EXCEPTION 'Допустимое отклонение курса задаётся в процентах: больше 0 и меньше 100';
    END IF;
    IF p_reference IS NOT NULL AND NOT p_reference > 0 THEN
        RAISE EXCEPTION 'Опорный курс должен быть положительным числом';
    END IF;
    UPDATE public.su_tool SET to_kurs_band = p_percent, to_ref_kurs = p_reference WHERE to_id = p_tool;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Инструмент с кодом % не найден', p_tool;
    END IF;
    PERFORM internal.audit('ADMIN.SET_RATE_BAND', NULL, 'ok',
                           format('TO_ID=%s BAND=%s REF=%s', p_tool, coalesce(p_percent::text, '-'),
                                  coalesce(p_reference::text, '-')));
END $$;

-- Ends every open session of a trader at once: the credentials stop working (the trader's
-- terminals return to their login dialog at their next call) and the server sessions close.
-- Returns how many sessions were ended.
CREATE OR REPLACE FUNCTION admin.end_sessions(p_login text) RETURNS integer
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_id integer := internal.user_by_login(p_login);
    r    record;
    v_n  integer := 0;
BEGIN
    FOR r IN
        UPDATE internal.trader_session SET state = 'closed', ended = clock_timestamp()
         WHERE us_id = v_id AND state IN ('token', 'login', 'open')
        RETURNING id, se_id
    LOOP
        UPDATE public.mon_var_session SET se_active = 0, se_out = greatest(localtimestamp(0), se_in)
         WHERE se_id = r.se_id AND se_user = v_id AND se_active = 1;
        v_n := v_n + 1;
    END LOOP;
    PERFORM internal.audit('ADMIN.END_SESSIONS', v_id, 'ok', format('%s sessions', v_n), p_login);
    RETURN v_n;
END $$;

-- Ends the sessions unused for longer than session_ttl_seconds now, rather than at the next
-- terminal's status refresh. Returns how many.
CREATE OR REPLACE FUNCTION admin.expire_sessions() RETURNS integer
    LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
    SELECT internal.expire_sessions(true);
$$;

-- Traders' sessions, newest first (never the credentials: only their hashes are kept).
CREATE OR REPLACE VIEW admin.sessions AS
    SELECT s.id, u.us_login AS login, s.bank, s.account, s.state, s.created, s.last_used, s.se_id, s.ended
      FROM internal.trader_session s LEFT JOIN public.mon_var_user u ON u.us_id = s.us_id
     ORDER BY s.id DESC;

-- The login attempts and other recorded actions, newest first.
CREATE OR REPLACE VIEW admin.audit_log AS
    SELECT id, at, action, login, us_id, outcome, detail
      FROM internal.audit_log
     ORDER BY id DESC;
