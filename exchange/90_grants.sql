-- What the terminal role may do, granted after every package file so that procedures of
-- later packages are covered. Nothing beyond: no writes to bids, deals or sessions (the
-- packages do those), no secrets, no audit trail, no configuration.
RESET ROLE;

-- Everything of the exchange belongs to its owner, whichever role a file ran as.
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN
        SELECT p.oid::regprocedure AS sig
          FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
         WHERE n.nspname IN ('pkg_avtor', 'pkg_accept', 'admin', 'internal')
           AND p.proowner <> 'vostrel_owner'::regrole
           AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e')
    LOOP
        EXECUTE format('ALTER ROUTINE %s OWNER TO vostrel_owner', r.sig);
    END LOOP;
    FOR r IN
        SELECT c.oid::regclass AS rel, c.relkind
          FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
         WHERE n.nspname IN ('public', 'internal', 'admin', 'pkg_avtor', 'pkg_accept')
           AND c.relkind IN ('r', 'v', 'p')
           AND c.relowner <> 'vostrel_owner'::regrole
           AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.objid = c.oid AND d.deptype = 'e')
    LOOP
        EXECUTE format('ALTER TABLE %s OWNER TO vostrel_owner', r.rel);
    END LOOP;
END $$;

GRANT USAGE ON SCHEMA public, oracle, pkg_avtor, pkg_accept TO vostrel_desk;

GRANT SELECT ON
    su_tool, su_zayvid, su_zaysost, su_zaypub, su_sysstate, mon_con_ordertype,
    mon_var_bank, su_system, mon_var_session,
    su_reklama, su_taklif, su_bitim, su_info
  TO vostrel_desk;
-- Traders' names and participants only: user names, blocks and token flags stay with the
-- exchange.
REVOKE ALL ON mon_var_user FROM vostrel_desk;
GRANT SELECT (us_id, us_fam, us_ism, us_shar, us_bank) ON mon_var_user TO vostrel_desk;

-- The day-opening dialog's own statement.
GRANT UPDATE (vs_day) ON su_system TO vostrel_desk;

-- The desks' accounts made by an earlier release get the planner setting of the current one
-- (internal.enrol_desk_account).
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT a.rolname FROM internal.desk_account a JOIN pg_roles g ON g.rolname = a.rolname LOOP
        EXECUTE format('ALTER ROLE %I SET enable_seqscan = off', r.rolname);
    END LOOP;
END $$;

REVOKE ALL ON ALL ROUTINES IN SCHEMA pkg_avtor, pkg_accept, admin, internal FROM PUBLIC;
GRANT EXECUTE ON ALL PROCEDURES IN SCHEMA pkg_avtor, pkg_accept TO vostrel_desk;

-- Nothing of a desk's may outlive its calls or reach other connections: no temporary
-- tables, no large objects, no signals to other server processes (whatever the account).
DO $$
DECLARE
    r record;
BEGIN
    EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
    FOR r IN
        SELECT p.oid::regprocedure AS sig
          FROM pg_proc p
         WHERE p.pronamespace = 'pg_catalog'::regnamespace
           AND (p.proname LIKE 'lo\_%' OR p.proname IN ('pg_terminate_backend', 'pg_cancel_backend'))
    LOOP
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', r.sig);
    END LOOP;
END $$;

-- The packages keep the exchange's clock and zone whatever the caller's session says (the
-- zone the database had when the exchange was installed: install.sh takes it from
-- VOSTREL_EXCHANGE_TIMEZONE or the server's own setting), and wait for a lock no longer
-- than a short time-out.
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN
        SELECT p.oid::regprocedure AS sig, n.nspname
          FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
         WHERE n.nspname IN ('pkg_avtor', 'pkg_accept', 'admin', 'internal')
           AND p.prosecdef
    LOOP
        EXECUTE format('ALTER ROUTINE %s SET TimeZone = %L', r.sig, current_setting('TimeZone'));
        IF r.nspname IN ('pkg_avtor', 'pkg_accept') THEN
            EXECUTE format('ALTER ROUTINE %s SET lock_timeout = %L', r.sig, '2s');
            -- Planned with sequential scans, whatever the desks' accounts plan their own
            -- statements with (internal.enrol_desk_account).
            EXECUTE format('ALTER ROUTINE %s SET enable_seqscan = on', r.sig);
        END IF;
    END LOOP;
END $$;
