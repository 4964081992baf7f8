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
        SELECT p.oid::regprocedure AS sig, p.prokind
          FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
         WHERE n.nspname IN ('pkg_avtor', 'pkg_accept', 'admin', 'internal')
           AND p.proowner <> 'vostrel_owner'::regrole
           AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e')
    LOOP
        EXECUTE format('ALTER %s %s OWNER TO vostrel_owner',
                       CASE r.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END, r.sig);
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

GRANT USAGE ON SCHEMA public, oracle, pkg_avtor, pkg_accept TO vostrel_terminal;

GRANT SELECT ON
    su_tool, su_zayvid, su_zaysost, su_zaypub, su_sysstate, mon_con_ordertype,
    mon_var_bank, mon_var_user, su_system, mon_var_session,
    su_reklama, su_taklif, su_bitim, su_info
  TO vostrel_terminal;

-- The day-opening dialog's own statement.
GRANT UPDATE (vs_day) ON su_system TO vostrel_terminal;

REVOKE ALL ON ALL ROUTINES IN SCHEMA pkg_avtor, pkg_accept, admin, internal FROM PUBLIC;
GRANT EXECUTE ON ALL PROCEDURES IN SCHEMA pkg_avtor, pkg_accept TO vostrel_terminal;
