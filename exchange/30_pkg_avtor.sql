-- Package PKG_AVTOR: login, client version check, registered token serial, and the
-- trader's server session. Every procedure runs as vostrel_owner with a fixed search_path;
-- the terminal role may execute them and reaches nothing under them.
--
-- The terminal calls them as "CALL PKG_AVTOR.LOGIN($1, $2, NULL, NULL, NULL, NULL)" with its
-- inputs as untyped text, so there are no overloads, and number inputs are numeric (the
-- terminal sends them as floating-point numbers, "3" or "3.0").
--
-- Refusals are results (P_ERRCODE <> 0), never exceptions: the statement then succeeds and
-- commits, and with it the failure counter and the audit row.
SET ROLE vostrel_owner;

-- LOGIN result codes: 0 accepted, 1 wrong user name or password, 2 user blocked,
-- 3 locked for a while after repeated failures.
CREATE OR REPLACE PROCEDURE pkg_avtor.login(
    p_username text,
    p_password text,
    OUT p_usercode integer,
    OUT p_token_ver integer,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    c_action   constant text := 'PKG_AVTOR.LOGIN';
    c_refused  constant text := 'Неверное имя пользователя или пароль';
    cfg        internal.exchange_config;
    usr        public.mon_var_user;
    sec        internal.user_secret;
    v_login    text := btrim(coalesce(p_username, ''));
    v_logged   text := left(v_login, 64);     -- as recorded in the audit trail
    v_ok       boolean;
BEGIN
    p_usercode := 0;
    p_token_ver := 0;
    SELECT * INTO cfg FROM internal.exchange_config;

    SELECT * INTO usr FROM public.mon_var_user u WHERE lower(u.us_login) = lower(v_login);
    IF NOT FOUND THEN
        -- Hash anyway, so that the answer takes as long as for a wrong password.
        PERFORM crypt(coalesce(p_password, ''), gen_salt('bf', cfg.bcrypt_cost));
        p_errcode := 1;
        p_errmess := c_refused;
        PERFORM internal.audit(c_action, NULL, 'unknown_user', p_errmess, v_logged);
        RETURN;
    END IF;

    -- The row lock serialises parallel attempts on one user, so that guesses in parallel
    -- cannot slip past the failure counter.
    SELECT * INTO sec FROM internal.user_secret s WHERE s.us_id = usr.us_id FOR UPDATE;
    IF NOT FOUND THEN
        -- A trader without credentials cannot log in; answered like a wrong password.
        -- Hash anyway, so that the answer takes as long as for a wrong password.
        PERFORM crypt(coalesce(p_password, ''), gen_salt('bf', cfg.bcrypt_cost));
        p_errcode := 1;
        p_errmess := c_refused;
        PERFORM internal.audit(c_action, usr.us_id, 'no_credentials', p_errmess, v_logged);
        RETURN;
    END IF;

    IF sec.locked_until IS NOT NULL AND sec.locked_until > clock_timestamp() THEN
        p_errcode := 3;
        p_errmess := format('Вход временно заблокирован после %s неудачных попыток. '
                            'Повторите попытку после %s.',
                            cfg.max_failed_logins, to_char(sec.locked_until, 'HH24:MI'));
        PERFORM internal.audit(c_action, usr.us_id, 'locked', p_errmess, v_logged);
        RETURN;
    END IF;

    -- A trader whose password is not set yet has no hash and never matches.
    v_ok := coalesce(p_password IS NOT NULL AND sec.password_hash IS NOT NULL
                     AND crypt(p_password, sec.password_hash) = sec.password_hash, false);

    IF NOT v_ok THEN
        IF sec.failed_attempts + 1 >= cfg.max_failed_logins THEN
            UPDATE internal.user_secret
               SET failed_attempts = 0,
                   locked_until = clock_timestamp() + make_interval(mins => cfg.lockout_minutes)
             WHERE us_id = usr.us_id;
            p_errmess := format('%s. Вход заблокирован на %s минут после %s неудачных попыток подряд.',
                                c_refused, cfg.lockout_minutes, cfg.max_failed_logins);
            PERFORM internal.audit(c_action, usr.us_id, 'bad_password_locked', p_errmess, v_logged);
        ELSE
            UPDATE internal.user_secret
               SET failed_attempts = failed_attempts + 1, locked_until = NULL
             WHERE us_id = usr.us_id;
            p_errmess := c_refused;
            PERFORM internal.audit(c_action, usr.us_id, 'bad_password', p_errmess, v_logged);
        END IF;
        p_errcode := 1;
        RETURN;
    END IF;

    UPDATE internal.user_secret SET failed_attempts = 0, locked_until = NULL
     WHERE us_id = usr.us_id;

    IF usr.us_blocked <> 0 THEN
        p_errcode := 2;
        p_errmess := 'Пользователь заблокирован. Обратитесь к администратору биржи.';
        PERFORM internal.audit(c_action, usr.us_id, 'blocked', p_errmess, v_logged);
        RETURN;
    END IF;

    UPDATE internal.user_secret SET last_login = clock_timestamp() WHERE us_id = usr.us_id;
    p_usercode := usr.us_id;
    p_token_ver := usr.us_token;
    p_errcode := 0;
    p_errmess := 'Вход выполнен';
    PERFORM internal.audit(c_action, usr.us_id, 'ok', NULL, v_logged);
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

-- The token serial registered for the user, exactly as stored; NULL when there is none.
CREATE OR REPLACE PROCEDURE pkg_avtor.token_sn(
    p_usercode numeric,
    OUT p_token_serial_number text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    SELECT s.token_serial INTO p_token_serial_number
      FROM internal.user_secret s
     WHERE s.us_id = internal.to_id(p_usercode);
END $$;

-- Opens the trader's server session on the operational day.
CREATE OR REPLACE PROCEDURE pkg_avtor.goin(
    p_usercode numeric,
    OUT p_session_id integer)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    v_user integer := internal.to_id(p_usercode);
    v_day  date;
BEGIN
    IF NOT EXISTS (SELECT FROM public.mon_var_user u WHERE u.us_id = v_user) THEN
        RAISE EXCEPTION 'Пользователь с кодом % не зарегистрирован', coalesce(trim_scale(p_usercode)::text, '(не указан)')
            USING ERRCODE = 'no_data_found';
    END IF;
    SELECT d.vs_day INTO v_day FROM internal.oper_day() d;
    IF v_day IS NULL THEN
        RAISE EXCEPTION 'Операционный день не задан' USING ERRCODE = 'no_data_found';
    END IF;
    INSERT INTO public.mon_var_session (se_user, se_day, se_active, se_in)
    VALUES (v_user, v_day, 1, localtimestamp(0))
    RETURNING se_id INTO p_session_id;
END $$;

-- Closes the trader's server session. Closing a session that is unknown or already
-- closed changes nothing.
CREATE OR REPLACE PROCEDURE pkg_avtor.goout(
    p_session_id numeric)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    UPDATE public.mon_var_session
       SET se_active = 0, se_out = greatest(localtimestamp(0), se_in)
     WHERE se_id = internal.to_id(p_session_id) AND se_active = 1;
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
    usr   public.mon_var_user;
    v_day date;
    v_st  integer;
BEGIN
    SELECT * INTO usr FROM public.mon_var_user u WHERE u.us_id = internal.to_id(p_usercode);
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Пользователь с кодом % не зарегистрирован', coalesce(trim_scale(p_usercode)::text, '(не указан)')
            USING ERRCODE = 'no_data_found';
    END IF;
    SELECT d.vs_day, d.vs_state INTO v_day, v_st FROM internal.oper_day() d;

    p_client_code := usr.us_bank;
    SELECT b.ba_name INTO p_client_name FROM public.mon_var_bank b WHERE b.ba_id = usr.us_bank;
    p_user_name := concat_ws(' ', usr.us_fam, nullif(usr.us_ism, ''), nullif(usr.us_shar, ''));
    p_day := to_char(v_day, 'DD.MM.YYYY');
    p_time := to_char(clock_timestamp(), 'HH24:MI:SS');
    SELECT coalesce(max(s.ss_name), v_st::text) INTO p_state
      FROM public.su_sysstate s WHERE s.ss_id = v_st;
END $$;
