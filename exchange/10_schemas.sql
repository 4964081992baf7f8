-- Schemas of the exchange. Run as a superuser.
RESET ROLE;

-- Tables the terminal reads live in public; the owner creates them there.
GRANT CREATE, USAGE ON SCHEMA public TO vostrel_owner;

-- One schema per server package, so that "CALL PKG_AVTOR.LOGIN(...)" resolves to
-- pkg_avtor.login.
CREATE SCHEMA IF NOT EXISTS pkg_avtor AUTHORIZATION vostrel_owner;
CREATE SCHEMA IF NOT EXISTS pkg_accept AUTHORIZATION vostrel_owner;
-- Secrets, configuration and the audit trail: never readable by the terminal role.
CREATE SCHEMA IF NOT EXISTS internal AUTHORIZATION vostrel_owner;
-- The operator's administration functions.
CREATE SCHEMA IF NOT EXISTS admin AUTHORIZATION vostrel_owner;

REVOKE ALL ON SCHEMA internal, admin FROM PUBLIC;

-- Routines the owner creates later are not executable by PUBLIC; the terminal role gets
-- EXECUTE on the package procedures only (here for later files, and again in 90_grants.sql).
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner REVOKE EXECUTE ON ROUTINES FROM PUBLIC;
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner IN SCHEMA pkg_avtor
    GRANT EXECUTE ON ROUTINES TO vostrel_desk;
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner IN SCHEMA pkg_accept
    GRANT EXECUTE ON ROUTINES TO vostrel_desk;
