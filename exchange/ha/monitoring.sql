-- The exchange's monitoring account: reads the server's statistics (pg_monitor) and, through
-- one function owned by the exchange, the few counts below; nothing else of the exchange.
-- Run once per cluster as a superuser on the exchange's database, then give the account a
-- password (\password vostrel_monitor) for the exporter's connection string.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vostrel_monitor') THEN
        CREATE ROLE vostrel_monitor LOGIN;
    END IF;
END $$;
GRANT pg_monitor TO vostrel_monitor;

CREATE SCHEMA IF NOT EXISTS monitoring AUTHORIZATION vostrel_owner;
REVOKE ALL ON SCHEMA monitoring FROM PUBLIC;
GRANT USAGE ON SCHEMA monitoring TO vostrel_monitor;

-- The exchange's own health figures, one row: traders logged in now, bids, offers and deals
-- of the operational day (su_system's, which stays the old date after midnight until the
-- exchange moves it on), failed logins of the last hour, audit rows of the last minute.
CREATE OR REPLACE FUNCTION monitoring.exchange_health(
    OUT active_sessions bigint, OUT bids_today bigint, OUT offers_today bigint, OUT deals_today bigint,
    OUT failed_logins_last_hour bigint, OUT audit_rows_last_minute bigint)
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    WITH d AS (SELECT o.vs_day AS day FROM internal.oper_day() o)
    SELECT (SELECT count(*) FROM public.mon_var_session WHERE se_active = 1),
           (SELECT count(*) FROM public.su_reklama, d WHERE re_day = d.day),
           (SELECT count(*) FROM public.su_taklif, d WHERE ta_day = d.day),
           (SELECT count(*) FROM public.su_bitim, d WHERE bi_day = d.day),
           (SELECT count(*) FROM internal.audit_log
             WHERE action = 'PKG_AVTOR.LOGIN' AND outcome <> 'ok' AND at > now() - interval '1 hour'),
           (SELECT count(*) FROM internal.audit_log WHERE at > now() - interval '1 minute')
$$;
ALTER FUNCTION monitoring.exchange_health() OWNER TO vostrel_owner;
REVOKE ALL ON FUNCTION monitoring.exchange_health() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION monitoring.exchange_health() TO vostrel_monitor;
